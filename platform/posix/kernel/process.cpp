// Programs and the end of the session. Programs start without a shell: the
// command line is split into arguments and nothing in it is interpreted.
//
// WinExec's results: 33 when the program started, else
//   2  the program was not found
//   3  a folder on its path does not exist
//   5  access refused (no permission to run it)
//   8  out of memory or out of processes
//  11  not a program this host can run
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "faults.h"
#include "windows.h"

extern char **environ;

namespace {

constexpr UINT STARTED = 33;

// Starts `program` with the `count` arguments after it; a name without a
// slash is searched along PATH, any other taken as it stands. 0 or the errno.
int StartProgram(const char *program, const std::string *arguments, size_t count, pid_t *child) {
    if (program[0] == '\0')
        return ENOENT;
    std::vector<char *> argv(count + 2); // ends with a null
    argv[0] = const_cast<char *>(program);
    for (size_t i = 0; i < count; i++)
        argv[i + 1] = const_cast<char *>(arguments[i].c_str());
    return posix_spawnp(child, program, nullptr, nullptr, argv.data(), environ);
}

UINT WinExecError(int error) {
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
        return 8;
    default:
        return 11; /* ENOEXEC and anything else the system refuses */
    }
}

} // namespace

// The program runs on by itself; the layer does not wait for it or collect
// its exit status.
UINT WinExec(LPCSTR commandLine, UINT showCommand) {
    (void)showCommand; // a program of this host picks its own window
    CountCall("WinExec");
    if (commandLine == nullptr)
        return 2;
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty())
        return WinExecError(ENOENT);
    pid_t child;
    int error = StartProgram(words[0].c_str(), words.data() + 1, words.size() - 1, &child);
    return error == 0 ? STARTED : WinExecError(error);
}

// Ending or restarting Windows would end the host's session or the machine:
// the request is reported and refused, and the caller goes on as Windows'
// callers do when an application vetoes the end of the session.
BOOL ExitWindows(DWORD returnCode, UINT reserved) {
    (void)reserved;
    CountCall("ExitWindows");
    const char *request;
    switch (returnCode) {
    case EW_RESTARTWINDOWS:
        request = "restart of Windows";
        break;
    case EW_REBOOTSYSTEM:
        request = "restart of the system";
        break;
    default:
        request = "end of the Windows session";
        break;
    }
    fprintf(stderr, "ExitWindows: %s requested (code 0x%lX); not done on this host\n", request,
            static_cast<unsigned long>(returnCode));
    return FALSE;
}

// Windows would end the session, run the program and start again; here the
// program runs while the caller waits, and the session goes on. TRUE when the
// program ran, whatever its exit status.
BOOL ExitWindowsExec(LPCSTR program, LPCSTR arguments) {
    CountCall("ExitWindowsExec");
    if (program == nullptr)
        return FALSE;
    const std::vector<std::string> words = SplitCommandLine(arguments != nullptr ? arguments : "");
    pid_t child;
    if (StartProgram(program, words.data(), words.size(), &child) != 0)
        return FALSE;
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return FALSE;
    }
    return TRUE;
}
