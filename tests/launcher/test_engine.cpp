// An installer engine for the launcher's tests. It reports what it saw to the
// file named by TEST_ENGINE_REPORT, one "key=value" line each (the folder it
// was loaded from and what TMPDIR holds among them), and does what the other
// TEST_ENGINE_* variables ask. Built once whole and once without
// each export (OMIT_<EXPORT>), to be packed into test installers.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h> // environ

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install_context.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

// The five exports, with the types the launcher calls them by.
ENGINE_EXPORT int16_t VornMain(InstallContext *context, const char *commandTail,
                               uint32_t *exitRequest, char *runProgram, char *runArgs);
ENGINE_EXPORT uint16_t UpdateScreen(uint16_t always1);
ENGINE_EXPORT uint16_t DisplayGraphics(HWND hwnd, HDC hdc);
ENGINE_EXPORT uint16_t DiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize);
ENGINE_EXPORT uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count);

#ifndef OMIT_VORNMAIN
namespace {

const char *Setting(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

void CopySetting(char *to, const char *name) {
    if (std::getenv(name))
        std::snprintf(to, RUN_TEXT_SIZE, "%s", Setting(name));
}

// The path this library was loaded from: the launcher's temporary file.
const char *OwnPath() {
    Dl_info info{};
    static const int anchor = 0;
    return dladdr(&anchor, &info) && info.dli_fname ? info.dli_fname : "";
}

// The folder this library lies in, as the file system names it, and who
// may use it.
void ReportFolder(FILE *out) {
    std::string path = OwnPath();
    std::string folder = path.substr(0, path.rfind('/'));
    char real[PATH_MAX];
    struct stat info {};
    const bool found = realpath(folder.c_str(), real) != nullptr && stat(real, &info) == 0;
    std::fprintf(out, "folder=%s\n", found ? real : "");
    std::fprintf(out, "folderMode=%04o\n", static_cast<unsigned>(info.st_mode & 07777));
    std::fprintf(out, "folderOwner=%s\n", info.st_uid == geteuid() ? "self" : "other");
    // What TMPDIR holds while the engine runs, sorted by the reader.
    std::fprintf(out, "tmpdir=");
    if (DIR *tmp = opendir(Setting("TMPDIR"))) {
        while (dirent *entry = readdir(tmp))
            if (entry->d_name[0] != '.')
                std::fprintf(out, "%s/", entry->d_name);
        closedir(tmp);
    }
    std::fprintf(out, "\n");
}

void Report(const InstallContext *c, const char *commandTail, const uint32_t *exitRequest,
            const char *runProgram) {
    FILE *out = std::fopen(Setting("TEST_ENGINE_REPORT"), "w");
    if (!out)
        return;
    std::fprintf(out, "path=%s\n", OwnPath());
    ReportFolder(out);
    std::fprintf(out, "tail=[%s]\n", commandTail);
    std::fprintf(out, "silent=%u\n", c->silent);
    std::fprintf(out, "flags=0x%04X\n", c->payloadFlags);
    std::fprintf(out, "backgroundStyle=%u\n", c->backgroundStyle);
    std::fprintf(out, "payloadOffset=%u\n", c->payloadOffset);
    std::fprintf(out, "scriptSize=%u\n", c->scriptSize);
    std::fprintf(out, "scriptPacked=%u\n", c->scriptPacked);
    std::fprintf(out, "enginePacked=%u\n", c->enginePacked);
    std::fprintf(out, "headerSpare1=0x%08X\n", c->headerSpare1);
    std::fprintf(out, "headerSpare2=0x%08X\n", c->headerSpare2);
    std::fprintf(out, "extractStatus=%u\n", c->extractStatus);
    std::fprintf(out, "abortFlag=%u\n", c->abortFlag);
    std::fprintf(out, "hwndMain=%s\n", c->hwndMain ? "set" : "0");
    std::fprintf(out, "hInstance=%s\n", c->hInstance ? "set" : "0");
    std::fprintf(out, "hPayload=%s\n", c->hPayload > 2 ? "open" : "bad");
    std::fprintf(out, "extractProc=%s\n", c->extractProc ? "set" : "null");
    std::fprintf(out, "memoryOut=%s\n", c->memoryOut ? "set" : "null");
    std::fprintf(out, "exitRequest=%u\n", *exitRequest);
    std::fprintf(out, "runProgram=[%s]\n", runProgram);
    std::fprintf(out, "script=");
    // The script and the zero the launcher keeps behind it.
    for (uint32_t i = 0; c->scriptData && i <= c->scriptSize; ++i)
        std::fprintf(out, "%02x", c->scriptData[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
}

// With TEST_ENGINE_SCREENSHOT set: paints what is waiting, as an engine's
// loop would, then has TEST_ENGINE_SCREENSHOT_TOOL take a picture of the
// display into that file, and waits for it.
void TakeScreenshot() {
    const char *out = std::getenv("TEST_ENGINE_SCREENSHOT");
    const char *tool = std::getenv("TEST_ENGINE_SCREENSHOT_TOOL");
    if (!out || !tool)
        return;
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    char *argv[] = {const_cast<char *>(tool), const_cast<char *>(out), nullptr};
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
}

} // namespace

ENGINE_EXPORT int16_t VornMain(InstallContext *context, const char *commandTail,
                               uint32_t *exitRequest, char *runProgram, char *runArgs) {
    Report(context, commandTail, exitRequest, runProgram);
    TakeScreenshot();
    // Ways a run can end early: a signal nobody handles, exit from inside.
    if (std::getenv("TEST_ENGINE_RAISE"))
        std::raise(std::atoi(Setting("TEST_ENGINE_RAISE")));
    if (std::getenv("TEST_ENGINE_EXIT"))
        std::exit(std::atoi(Setting("TEST_ENGINE_EXIT")));
    if (std::getenv("TEST_ENGINE_EXIT_REQUEST"))
        *exitRequest =
            static_cast<uint32_t>(std::strtoul(Setting("TEST_ENGINE_EXIT_REQUEST"), nullptr, 0));
    CopySetting(runProgram, "TEST_ENGINE_RUN_PROGRAM");
    CopySetting(runArgs, "TEST_ENGINE_RUN_ARGS");
    if (std::getenv("TEST_ENGINE_RUN_ARGS_UNTERMINATED"))
        std::memset(runArgs, 'a', RUN_TEXT_SIZE);
    return static_cast<int16_t>(std::atoi(Setting("TEST_ENGINE_RESULT")));
}
#endif

#ifndef OMIT_UPDATESCREEN
ENGINE_EXPORT uint16_t UpdateScreen(uint16_t) {
    return 0;
}
#endif
#ifndef OMIT_DISPLAYGRAPHICS
ENGINE_EXPORT uint16_t DisplayGraphics(HWND, HDC) {
    return 0;
}
#endif
#ifndef OMIT_DISKPROMPT
ENGINE_EXPORT uint16_t DiskPrompt(uint32_t, uint16_t) {
    return 1;
}
#endif
#ifndef OMIT_FILEWRITE
ENGINE_EXPORT uint16_t FileWrite(uint32_t, const uint8_t *, uint16_t count) {
    return count;
}
#endif
