// The host's entry point: the process's arguments become the command line
// that WinMain receives, and the run's outcome becomes the exit status.
#include <string>
#include <vector>

#include "command_line.h"
#include "launcher.h"

int main(int argc, char **argv) {
    HINSTANCE hInstance = PlatformStartup(argc, argv);
    // Quoted by the Windows rules, so that an engine splits them back.
    std::string commandLine =
        JoinCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
    const int16_t result =
        static_cast<int16_t>(WinMain(hInstance, 0, commandLine.data(), SW_SHOWNORMAL));
    PlatformShutdown();
    return LauncherExitStatus(result);
}
