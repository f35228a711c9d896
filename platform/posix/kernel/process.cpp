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

// Starts the program named by arguments[0]; a name without a slash is
// searched along PATH, any other taken as it stands. 0 or the errno.
int StartProgram(const std::vector<std::string> &arguments, pid_t *child) {
    if (arguments.empty() || arguments[0].empty())
        return ENOENT;
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    return posix_spawnp(child, argv[0], nullptr, nullptr, argv.data(), environ);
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
    pid_t child;
    int error = StartProgram(SplitCommandLine(commandLine), &child);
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
    std::vector<std::string> argv{program};
    if (arguments != nullptr) {
        for (std::string &argument : SplitCommandLine(arguments))
            argv.push_back(std::move(argument));
    }
    pid_t child;
    if (StartProgram(argv, &child) != 0)
        return FALSE;
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return FALSE;
    }
    return TRUE;
}
