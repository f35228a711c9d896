// WinMain in this process: the command line, the exit status, and the
// failures that need the platform's fault seam. The launcher's own file is
// this test program, with the slot pointing at 34 zero bytes inside it: an
// all-zero header, both streams empty.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "background_fixture.h"
#include "launcher.h"

namespace {

// The switch is taken in either case and needs no space behind it. Spaces after it are skipped but
// a tab is not, so "/S\tabc" leaves "\tabc". A line that does not begin with the switch comes back
// whole, leading space included.
TEST(SilentSwitch, OnlyTheFirstTwoCharactersCount) {
    const struct {
        const char *line;
        int silent;
        const char *tail;
    } cases[] = {
        {"/S  abc", 1, "abc"},   {"/Sabc", 1, "abc"},    {"/s", 1, ""},   {"/S", 1, ""},
        {"/S\tabc", 1, "\tabc"}, {"/S /D=x", 1, "/D=x"}, {"/X", 0, "/X"}, {"/", 0, "/"},
        {"-S", 0, "-S"},         {" /S", 0, " /S"},      {"", 0, ""},     {"s/S", 0, "s/S"},
    };
    for (const auto &c : cases) {
        // The context is global, so without this the silent flag of one case would carry over into
        // the next.
        installContext = InstallContext{};
        std::string line = c.line;
        EXPECT_STREQ(SkipSilentSwitch(line.data()), c.tail) << "[" << c.line << "]";
        EXPECT_EQ(installContext.silent, c.silent) << "[" << c.line << "]";
    }
}

// A launch failure decides the status by itself. Otherwise the engine's result is used, and one
// outside 0 to 255 becomes 255: cut to its low byte, 256 would read as success.
TEST(ExitStatus, LauncherFailuresBeforeTheEngineResult) {
    const struct {
        int failure;
        int16_t result;
        int status;
    } cases[] = {
        {LAUNCH_OK, 0, 0},         {LAUNCH_OK, 255, 255},         {LAUNCH_OK, 256, 255},
        {LAUNCH_OK, -1, 255},      {LAUNCH_CORRUPT_MEDIA, 0, 10}, {LAUNCH_MISSING_DLLS, 0, 11},
        {LAUNCH_NO_WINDOW, 0, 12},
    };
    for (const auto &c : cases) {
        launchFailure = c.failure;
        EXPECT_EQ(LauncherExitStatus(c.result), c.status) << c.failure << " " << c.result;
    }
    // The failure code is global to the process, so the last case must not be left in it.
    launchFailure = LAUNCH_OK;
}

// Where this program holds a whole header's worth of zero bytes.
uint32_t ZeroHeaderOffset() {
    // This path is the running program's own file, the one the launcher code opens as its
    // installer when it runs in this process.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // The first run of zeros that is long enough will do, wherever it lies. The result is an
    // offset in the file, not an address in memory.
    const std::vector<char> zeros(PAYLOAD_HEADER_SIZE, 0);
    const auto at = std::search(image.begin(), image.end(), zeros.begin(), zeros.end());
    EXPECT_NE(at, image.end());
    return static_cast<uint32_t>(at - image.begin());
}

class WinMainTest : public BackgroundTest {
  protected:
    // Tests that loop over faults call this again for each one, so it must cope with what the
    // previous run left behind and not only with a new process.
    void SetUp() override {
        ReleaseRun();
        Reset(640, 480, 8);
        launchFailure = LAUNCH_OK;
        vornMainProc = nullptr;
        fileWriteProc = DefaultFileWrite;
        // Static, so the program file is read and searched once and not for every test.
        static const uint32_t zeroHeader = ZeroHeaderOffset();
        payloadOffsetSlot = zeroHeader;
        // The temporary folder the process started with, before we set TMPDIR.
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        // These are set on the first call only, while TMPDIR is still the caller's; later calls
        // would see our own folder. The text is copied because setenv may invalidate what getenv
        // returned.
        static const char *const originalTmpdir = std::getenv("TMPDIR");
        static const std::string original = originalTmpdir ? originalTmpdir : "";
        restoreTmpdir = originalTmpdir != nullptr ? original.c_str() : nullptr;
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        tmp = base / ("instkit-winmain-" + std::to_string(getpid()));
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        ReleaseRun();
        std::filesystem::remove_all(tmp);
        // A null pointer means TMPDIR was not set at the start, which is put back by unsetting it
        // and not by making it empty.
        if (restoreTmpdir)
            setenv("TMPDIR", restoreTmpdir, 1);
        else
            unsetenv("TMPDIR");
    }
    // What a run keeps until its process ends: the extraction buffers and
    // the script block.
    void ReleaseRun() {
        FreeExtractBuffers();
        // The context keeps only the block's address, so the handle to free is looked up from it.
        // Clearing the pointer afterwards lets SetUp and TearDown both come through here without
        // freeing the block twice.
        if (installContext.scriptData)
            GlobalFree(GlobalHandle(installContext.scriptData));
        installContext.scriptData = nullptr;
    }
    // WinMain returns 0 in these tests even when the launch fails, so the reason has to be read
    // from launchFailure. The command line is a local array because the parameter is writable
    // text.
    int16_t RunWinMain(HINSTANCE previous = 0) {
        char line[] = "/S";
        return static_cast<int16_t>(WinMain(TEST_INSTANCE, previous, line, SW_SHOWNORMAL));
    }
    // Only direct entries of the folder are counted; a folder inside it counts as one whatever it
    // holds.
    size_t TempFileCount() {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp),
                                                 std::filesystem::directory_iterator()));
    }
    // How many blocks the extractor takes at start-up.
    unsigned ExtractorAllocations() {
        // The number is measured as a difference in the call counter, so the tests that use it
        // need no change when the extractor takes more or fewer blocks.
        const unsigned before = TestCallCount("GlobalAlloc");
        EXPECT_EQ(InitExtractBuffers(), 0);
        const unsigned count = TestCallCount("GlobalAlloc") - before;
        FreeExtractBuffers();
        return count;
    }
    std::filesystem::path tmp;
    const char *restoreTmpdir = nullptr;
};

// The run gets through the header, the window and the empty script, and stops at the engine, whose
// library file is empty. Even an empty script has a block, holding just the terminating zero.
TEST_F(WinMainTest, AllZeroHeaderEndsWithMissingDllsAndNoTemporaryFile) {
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(launchFailure, LAUNCH_MISSING_DLLS);
    EXPECT_EQ(installContext.silent, 1);
    EXPECT_EQ(installContext.payloadFlags, 0);
    EXPECT_EQ(installContext.hwndMain, hwndBackground);
    EXPECT_NE(installContext.extractProc, nullptr);
    ASSERT_NE(installContext.scriptData, nullptr);
    EXPECT_EQ(installContext.scriptData[0], 0);
    EXPECT_EQ(installContext.memoryOut, nullptr);
    EXPECT_EQ(memoryOutLimit, nullptr)
        << "an engine's own memory extraction is not bounded by ours";
    EXPECT_EQ(TempFileCount(), 0u) << "the empty library file goes";
    EXPECT_EQ(TestCallCount("FreeLibrary"), 0u) << "nothing was loaded";
}

// A file that ends at the payload's offset: nothing of the header is read,
// every value stays 0 and start-up goes on to a library that does not load.
TEST_F(WinMainTest, FileEndingAtThePayloadGoesOnToMissingDlls) {
    payloadOffsetSlot = static_cast<uint32_t>(std::filesystem::file_size("/proc/self/exe"));
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(launchFailure, LAUNCH_MISSING_DLLS);
    EXPECT_EQ(installContext.scriptSize, 0u);
    EXPECT_EQ(installContext.enginePacked, 0u);
    EXPECT_EQ(TestCallCount("RegisterClass"), 1u);
    EXPECT_EQ(TestCallCount("GetTempFileName"), 1u);
    EXPECT_EQ(TempFileCount(), 0u) << "the empty library file goes";
}

TEST_F(WinMainTest, LaunchErrorBoxRepaintsTheBackgroundAndTheEngineHookBehindIt) {
    Reset(640, 480, 24);
    installContext.payloadFlags = WINDOWMODE_MAXIMIZED;
    // With all deltas zero the gradient is plain blue from top to bottom, so the pixel checked
    // below does not depend on its row.
    SetGradient(0, 0, 255, 0, 0, 0);
    const HWND hwnd = StartWindow();
    // A lambda that captures can't become a function pointer, so the counter is static, and it is
    // zeroed separately for repeated runs of the test.
    static int hookCalls;
    hookCalls = 0;
    displayGraphicsProc = [](HWND, HDC) -> uint16_t { return static_cast<uint16_t>(++hookCalls); };
    // Something covered the window: the box's loop repaints it.
    HDC screen = GetDC(0);
    // Black under the window is what makes the blue pixel at the end proof of a repaint and not a
    // leftover of the first painting.
    PatBlt(screen, 0, 0, 640, 480, BLACKNESS);
    ReleaseDC(0, screen);
    InvalidateRect(hwnd, nullptr, TRUE);
    ShowLaunchError(1);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(TestGetPixel(320, 240), RGB(0, 0, 255));
    // The hook is global and would otherwise be called by later tests' windows.
    displayGraphicsProc = nullptr;
}

TEST_F(WinMainTest, ExtractionBuffersThatCannotBeHad) {
    // With no calls to let through first, the fault hits the very first allocation, which belongs
    // to the extraction buffers.
    TestFailCall(TEST_FAULT_GLOBALALLOC, 0, 1);
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(launchFailure, LAUNCH_CORRUPT_MEDIA);
    EXPECT_EQ(TestCallCount("RegisterClass"), 0u) << "start-up ends there";
    EXPECT_EQ(TempFileCount(), 0u);
}

TEST_F(WinMainTest, ScriptBlockThatCannotBeHad) {
    // Letting the extractor's own allocations pass puts the fault on the next one, the script
    // block. The same number serves for GlobalLock, which relies on the extractor locking once for
    // each block it takes.
    const unsigned skip = ExtractorAllocations();
    for (TestFault fault : {TEST_FAULT_GLOBALALLOC, TEST_FAULT_GLOBALLOCK}) {
        SetUp();
        TestFailCall(fault, skip, 1);
        EXPECT_EQ(RunWinMain(), 0) << fault;
        EXPECT_EQ(launchFailure, LAUNCH_CORRUPT_MEDIA) << fault;
        EXPECT_EQ(installContext.scriptData, nullptr) << fault;
        EXPECT_EQ(TestCallCount("_lcreat"), 0u) << fault << ": no temporary file";
        EXPECT_EQ(TempFileCount(), 0u) << fault;
    }
}

// Without a name there is nothing to create, so the run must stop before any _lcreat.
TEST_F(WinMainTest, NoTemporaryNameOpensNoOtherFile) {
    TestFailCall(TEST_FAULT_GETTEMPFILENAME, 0, 1);
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(launchFailure, LAUNCH_CORRUPT_MEDIA);
    EXPECT_EQ(TestCallCount("_lcreat"), 0u);
    EXPECT_EQ(TempFileCount(), 0u);
}

TEST_F(WinMainTest, TemporaryFileThatDoesNotOpenIsDeleted) {
    // The first _lopen is the launcher's own file, the second the engine's file.
    TestFailCall(TEST_FAULT_LOPEN, 1, 1);
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(launchFailure, LAUNCH_CORRUPT_MEDIA);
    // The engine's file is opened for writing before it is loaded, so this failure must keep
    // LoadLibrary from being called at all.
    EXPECT_EQ(TestCallCount("LoadLibrary"), 0u);
    EXPECT_NE(installContext.scriptData, nullptr) << "the script block stays";
    EXPECT_EQ(TempFileCount(), 0u) << "the temporary file goes";
}

// Either failure must look the same from outside: its own failure code, no window handle in the
// context and no temporary file.
TEST_F(WinMainTest, WindowClassOrWindowThatCannotBeMade) {
    for (TestFault fault : {TEST_FAULT_REGISTERCLASS, TEST_FAULT_CREATEWINDOW}) {
        SetUp();
        TestFailCall(fault, 0, 1);
        EXPECT_EQ(RunWinMain(), 0) << fault;
        EXPECT_EQ(launchFailure, LAUNCH_NO_WINDOW) << fault;
        EXPECT_EQ(TestCallCount("MessageBox"), 0u) << fault << ": no message";
        EXPECT_EQ(installContext.hwndMain, 0) << fault;
        EXPECT_EQ(TempFileCount(), 0u) << fault;
    }
}

TEST_F(WinMainTest, LaterInstanceCreatesFromTheRegisteredClass) {
    // Registering here stands in for the earlier instance. The counter is read afterwards, so that
    // any further registration by WinMain would show.
    ASSERT_NE(RegisterLauncherClass(TEST_INSTANCE), 0);
    const unsigned registered = TestCallCount("RegisterClass");
    EXPECT_EQ(RunWinMain(/*previous=*/TEST_INSTANCE), 0);
    EXPECT_EQ(TestCallCount("RegisterClass"), registered);
    EXPECT_NE(hwndBackground, 0);
    EXPECT_EQ(launchFailure, LAUNCH_MISSING_DLLS);
}

} // namespace
