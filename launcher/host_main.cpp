// The host's entry point: the process's arguments become the command line
// that WinMain receives, and the run's outcome becomes the exit status.
#include <string.h>

#include "command_line.h"
#include "launcher.h"

int main(int argc, char **argv) {
    HINSTANCE hInstance = PlatformStartup(argc, argv);
    // Quoted by the Windows rules, so that an engine splits them back.
    size_t room = 1;
    for (int i = 1; i < argc; i++)
        room += JoinedRoom(strlen(argv[i])) + 1;
    char *commandLine = new char[room];
    char *end = commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            *end++ = ' ';
        end = JoinArgument(argv[i], end);
    }
    *end = '\0';
    const int16_t result = static_cast<int16_t>(WinMain(hInstance, 0, commandLine, SW_SHOWNORMAL));
    delete[] commandLine;
    PlatformShutdown();
    return LauncherExitStatus(result);
}
