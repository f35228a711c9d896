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
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "command_line.h"
#include "faults.h"
#include "windows.h"

extern char **environ;

namespace {

constexpr UINT STARTED = 33;

// The arguments of a command line as a program's argv: `first` slots left
// for the caller, then each argument, then a null. The pointers and the text
// share one block, to free(); null when memory is short. An argument and its
// end take no more room than the characters it came from and a blank.
char **SplitArgv(const char *line, size_t first) {
    const size_t size = strlen(line);
    const size_t slots = first + (size + 1) / 2 + 1;
    char **argv = static_cast<char **>(malloc(slots * sizeof(char *) + size + 1));
    if (argv == nullptr)
        return nullptr;
    char *text = reinterpret_cast<char *>(argv + slots);
    size_t count = first;
    size_t length;
    for (const char *at = line; (at = SplitArgument(at, line + size, text, &length));) {
        text[length] = '\0';
        argv[count++] = text;
        text += length + 1;
    }
    argv[count] = nullptr;
    return argv;
}

// Starts argv[0] with argv; a name without a slash is searched along PATH,
// any other taken as it stands. 0 or the errno.
int StartProgram(char **argv, pid_t *child) {
    if (argv[0] == nullptr || argv[0][0] == '\0')
        return ENOENT;
    return posix_spawnp(child, argv[0], nullptr, nullptr, argv, environ);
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
    char **argv = SplitArgv(commandLine, 0);
    if (argv == nullptr)
        return WinExecError(ENOMEM);
    pid_t child;
    int error = StartProgram(argv, &child);
    free(argv);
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
    char **argv = SplitArgv(arguments != nullptr ? arguments : "", 1);
    if (argv == nullptr)
        return FALSE;
    argv[0] = const_cast<char *>(program);
    pid_t child;
    int error = StartProgram(argv, &child);
    free(argv);
    if (error != 0)
        return FALSE;
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return FALSE;
    }
    return TRUE;
}
