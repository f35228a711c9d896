// The settings steering a program that runs as a process: scripted input at
// a paint or a message, screenshots, the screen, and the choice of display.
#include "user_fixture.h"
#include "user_internal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Runs a separate probe program under a controlled environment and compares its exit status,
// standard output and standard error with exact expected text. RunProbe builds the environment,
// starts the probe, waits for it and hands back a ProbeRun read from two temporary files. The
// tests differ mainly in the INSTKIT_ settings they pass. A status of -1 means that the probe did
// not start or did not exit normally.
struct ProbeRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so callers must
// check the contents they expect.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the probe with only the given settings of the layer (and no display).
ProbeRun RunProbe(std::vector<std::string> settings, const char *mode = "window") {
    std::vector<std::string> env;
    // Settings of the developer's own shell must not leak into the probe, so the layer's variables
    // and both display variables are left out of the copy.
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "INSTKIT_", 8) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 &&
            std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            env.push_back(*e);
    // The test's settings go in after the filter, which lets a case bring back a variable such as
    // DISPLAY=:999.
    env.insert(env.end(), settings.begin(), settings.end());
    // These pointers refer to the characters inside env, so env must not grow or change until the
    // probe has been spawned.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    // The environment block has no length; a null pointer ends it.
    envp.push_back(nullptr);

    // The process number keeps test processes that run side by side apart. Runs within one process
    // share the same two names, so they have to follow one another.
    std::string base = ::testing::TempDir() + "user_probe_" + std::to_string(getpid());
    std::string outPath = base + ".out", errPath = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child as descriptors 1 and 2. O_TRUNC drops anything left under
    // the same name by an earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char *argv[] = {const_cast<char *>(USER_PROBE_PATH), const_cast<char *>(mode), nullptr};
    pid_t pid;
    // The status starts at -1, so a failed spawn cannot pass for a clean exit with 0.
    ProbeRun run{-1, "", ""};
    if (posix_spawn(&pid, USER_PROBE_PATH, &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        // Waiting comes before reading: only after the probe has ended are both files complete.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

constexpr const char *kHeadlessStart = "display: headless screen 640x480x8\n";
// The probe writes this when its message loop has nothing left to wait for. Cases that script a
// close which arrives do not expect it.
constexpr const char *kRanDry = "instkit: GetMessage: nothing can arrive (no message, timer, "
                                "window to paint or input); returning WM_QUIT\n";

TEST(ProcessTest, ScriptedInputArrivesAtItsPoint) {
    const struct {
        const char *what;
        std::string input;
        std::string out, err;
    } cases[] = {
        {"nothing scripted: the loop runs dry", "", "message 0401 0000 00000000\npaint 1\nquit 0\n",
         kRanDry},
        {"close after the first paint", "INSTKIT_INPUT=close@paint=1",
         "message 0401 0000 00000000\npaint 1\nsyscommand f060\ndestroy\nquit 0\n", ""},
        {"close after the first message taken, before the paint", "INSTKIT_INPUT=close@message=1",
         "message 0401 0000 00000000\nsyscommand f060\ndestroy\nquit 0\n", ""},
        {"a message of our own, then close",
         "INSTKIT_INPUT=0402:0002:dead0003@paint=1;close@message=3",
         "message 0401 0000 00000000\npaint 1\nmessage 0402 0002 dead0003\nsyscommand f060\n"
         "destroy\nquit 0\n",
         ""},
        {"a point never reached", "INSTKIT_INPUT=close@paint=9",
         "message 0401 0000 00000000\npaint 1\nquit 0\n", kRanDry},
        {"a malformed item is said and skipped", "INSTKIT_INPUT=close@later;close@paint=1",
         "message 0401 0000 00000000\npaint 1\nsyscommand f060\ndestroy\nquit 0\n",
         "instkit: INSTKIT_INPUT=close@later: not WHAT@paint=N or WHAT@message=N; ignored\n"},
    };
    // A point is counted in paints or in messages taken. With close@message=1 the close is queued
    // before the window has painted, and queued messages come ahead of WM_PAINT, so no "paint 1"
    // line is expected.
    for (const auto &c : cases) {
        std::vector<std::string> settings;
        // With nothing scripted the variable is left out altogether; an empty string would be no
        // valid environment entry.
        if (!c.input.empty())
            settings.push_back(c.input);
        ProbeRun run = RunProbe(settings);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, kHeadlessStart + c.out) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

// The BMP of a 640x480 screen: 54 bytes of headers and 480 rows of 1920 bytes.
TEST(ProcessTest, ScreenshotAtAPaintOrAtTheEnd) {
    std::string path = ::testing::TempDir() + "user_probe_shot.bmp";
    const struct {
        const char *what;
        std::vector<std::string> settings;
    } cases[] = {
        {"at the first paint", {"INSTKIT_SCREENSHOT=" + path, "INSTKIT_SCREENSHOT_AT=1"}},
        {"at the end", {"INSTKIT_SCREENSHOT=" + path}},
    };
    for (const auto &c : cases) {
        // Without this, the second case could pass on the file that the first one wrote.
        unlink(path.c_str());
        ProbeRun run = RunProbe(c.settings);
        EXPECT_EQ(run.status, 0) << c.what;
        std::string bmp = ReadFile(path);
        // That is 54 + 921600 = 921654 bytes. The test stops here on a wrong size because substr
        // throws when its start lies past the end of the string.
        ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 3) << c.what;
        EXPECT_EQ(bmp.substr(0, 2), "BM") << c.what;
        // The top row is the last one in the file; the top band is red (B, G, R).
        EXPECT_EQ(bmp.substr(54 + 479 * 1920, 3), std::string("\x00\x00\xff", 3)) << c.what;
    }
    unlink(path.c_str());
}

TEST(ProcessTest, AScreenshotThatCannotBeWrittenIsSaid) {
    ProbeRun run = RunProbe({"INSTKIT_SCREENSHOT=/nonexistent/dir/shot.bmp"});
    EXPECT_EQ(run.status, 0);
    // No input is scripted, so the loop runs dry first and the failed screenshot is reported after
    // it. The exit status stays 0 all the same.
    EXPECT_EQ(run.err, std::string(kRanDry) +
                           "instkit: INSTKIT_SCREENSHOT: cannot write /nonexistent/dir/shot.bmp\n");
}

TEST(ProcessTest, ScreenSetting) {
    const struct {
        const char *value;
        const char *start, *err;
    } cases[] = {
        {"320x200x4", "display: headless screen 320x200x4\n", ""},
        {"800x600x24", "display: headless screen 800x600x24\n", ""},
        {"800x600x7", kHeadlessStart,
         "instkit: INSTKIT_SCREEN=800x600x7: not WIDTHxHEIGHTxBPP (BPP 1, 4, 8, 16 or 24); "
         "ignored\n"},
        {"0x600x8", kHeadlessStart,
         "instkit: INSTKIT_SCREEN=0x600x8: not WIDTHxHEIGHTxBPP (BPP 1, 4, 8, 16 or 24); "
         "ignored\n"},
        {"640x480", kHeadlessStart,
         "instkit: INSTKIT_SCREEN=640x480: not WIDTHxHEIGHTxBPP (BPP 1, 4, 8, 16 or 24); "
         "ignored\n"},
    };
    // A value that is refused leaves the default screen of 640x480x8 in force, which is why those
    // cases expect kHeadlessStart.
    for (const auto &c : cases) {
        // The scripted close ends the probe before its loop runs dry, so standard error holds only
        // what the screen setting caused.
        ProbeRun run =
            RunProbe({std::string("INSTKIT_SCREEN=") + c.value, "INSTKIT_INPUT=close@paint=1"});
        // Takes the first line with its newline. If there is no newline, find gives npos, npos + 1
        // wraps to 0, and the empty result fails the comparison.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.start) << c.value;
        EXPECT_EQ(run.err, c.err) << c.value;
    }
}

// An installer built with SDL2 starts where SDL2 is missing: headless.
TEST(ProcessTest, WithoutSdl2TheLayerRunsHeadless) {
    const struct {
        const char *what;
        std::vector<std::string> settings;
        std::string err;
    } cases[] = {
        {"a window asked for, no library",
         {"INSTKIT_DISPLAY=window", "INSTKIT_SDL2=/nonexistent/libSDL2.so"},
         DisplaySupported()
             ? "instkit: INSTKIT_DISPLAY=window: cannot load /nonexistent/libSDL2.so "
               "(/nonexistent/libSDL2.so: cannot open shared object file: No such file or "
               "directory); running headless\n"
             : "instkit: INSTKIT_DISPLAY=window: built without SDL2; running headless\n"},
        {"a window asked for, no desktop", {"INSTKIT_DISPLAY=window"}, "running headless\n"},
        {"automatic, no desktop", {"INSTKIT_DISPLAY=auto"}, ""},
        {"automatic, a desktop but no library",
         {"DISPLAY=:999", "INSTKIT_SDL2=/nonexistent/libSDL2.so"},
         ""},
        {"headless asked for", {"INSTKIT_DISPLAY=headless", "DISPLAY=:999"}, ""},
        {"a display that is no choice",
         {"INSTKIT_DISPLAY=fancy"},
         "instkit: INSTKIT_DISPLAY=fancy: not auto, headless or window; ignored\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> settings = c.settings;
        settings.push_back("INSTKIT_INPUT=close@paint=1");
        ProbeRun run = RunProbe(settings);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), kHeadlessStart) << c.what;
        // An expected text that is empty or starts with "instkit: " is the whole of standard
        // error. Any other text is only its ending, because the reason before "running headless"
        // depends on how the layer was built and on the machine.
        if (c.err.starts_with("instkit: ") || c.err.empty()) {
            EXPECT_EQ(run.err, c.err) << c.what;
        } else {
            EXPECT_TRUE(run.err.ends_with(c.err)) << c.what << ": " << run.err;
        }
    }
}

} // namespace
