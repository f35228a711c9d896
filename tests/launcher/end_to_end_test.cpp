// The launcher as a process: installers built here with zlib around the test
// engine, run headless, each with its own TMPDIR.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>

#include "installer_fixture.h"

namespace {

// Put in PayloadHeader.flags whenever PackStream is asked for zip framing, and left out otherwise.
// Flag and framing must be changed together, since the flag tells the launcher how the streams are
// framed.
constexpr uint16_t ZIP_FRAMES = 0x0100;
// In these tests MEDIA_LINE goes with exit status 10 and DLL_LINE with exit status 11, so a case
// that changes its status changes its message too.
const char MEDIA_LINE[] = "Install: Corrupt installation media detected.";
const char DLL_LINE[] = "Install: System DLLs corrupt or missing.";

// A script with a zero byte inside; the launcher adds one more behind it.
const std::vector<uint8_t> SCRIPT = {'s', 'c', 'r', 'i', 'p', 't', 0, 'x', '\n'};

// Two lower-case digits a byte with nothing between, so a zero byte survives in the engine's text
// report. SCRIPT gives 73637269707400780a. The buffer's third char is for the ending zero of
// snprintf.
std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// PNQhhhh.TMP: the prefix, four upper-case hex digits, the extension.
bool IsEngineTempName(const std::string &name) {
    // 3 + 4 + 4 characters. The size is tested first because compare throws when its start lies
    // past the end of a shorter name.
    if (name.size() != 11 || name.compare(0, 3, "PNQ") != 0 || name.compare(7, 4, ".TMP") != 0)
        return false;
    // isdigit needs a value in unsigned char range, hence the cast. PNQ00AF.TMP passes and
    // PNQ00af.TMP does not, as lower-case digits are refused.
    for (size_t i = 3; i < 7; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F'))
            return false;
    return true;
}

class LauncherRun : public InstallerTest {};

// Names the instances of both parameterised suites, so a failure reads as zip or plain and not as
// an index.
std::string FramingName(const ::testing::TestParamInfo<bool> &param) {
    return param.param ? "zip" : "plain";
}

class Framing : public InstallerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Framing, NormalRunHandsTheEngineItsScriptAndCleansUp) {
    PayloadHeader header{};
    header.flags = GetParam() ? ZIP_FRAMES : 0;
    // The eight digits of each spare field differ from one another, so swapped bytes or swapped
    // fields would show in the report.
    header.headerSpare1 = 0x12345678;
    header.headerSpare2 = 0x9ABCDEF0;
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH, header);
    // The second argument holds a space and must come back in quotes in the tail, while the first
    // must come back bare. The result 42 differs from the launcher's own failure statuses 10 and
    // 11.
    const RunResult run = Run(installer, {"/D=C:\\x", "two words"}, {{"TEST_ENGINE_RESULT", "42"}});

    EXPECT_EQ(run.status, 42) << run.stderrText;
    const auto report = EngineReport();
    // The checks below use at(), which throws on a missing key, so an empty report has to end the
    // test here.
    ASSERT_FALSE(report.empty()) << "VornMain did not run: " << run.stderrText;
    // The report shows 10 bytes, the 9 of SCRIPT and the zero added behind them, but scriptSize
    // stays 9: the added zero is not counted.
    EXPECT_EQ(report.at("script"), Hex(SCRIPT) + "00");
    EXPECT_EQ(report.at("scriptSize"), std::to_string(SCRIPT.size()));
    EXPECT_EQ(report.at("tail"), "[/D=C:\\x \"two words\"]");
    EXPECT_EQ(report.at("silent"), "0");
    EXPECT_EQ(report.at("extractStatus"), "0");
    EXPECT_EQ(report.at("abortFlag"), "0");
    EXPECT_EQ(report.at("headerSpare1"), "0x12345678");
    EXPECT_EQ(report.at("headerSpare2"), "0x9ABCDEF0");
    EXPECT_EQ(report.at("hwndMain"), "set");
    EXPECT_EQ(report.at("hInstance"), "set");
    EXPECT_EQ(report.at("hPayload"), "open");
    EXPECT_EQ(report.at("extractProc"), "set");
    EXPECT_EQ(report.at("memoryOut"), "null");
    EXPECT_EQ(report.at("exitRequest"), "1");
    EXPECT_EQ(report.at("runProgram"), "[]");
    // The payload starts right where the launcher's own image ends, so the offset equals the size
    // of the bare launcher.
    EXPECT_EQ(report.at("payloadOffset"), std::to_string(ReadFileBytes(LAUNCHER_PATH).size()));
    // Loaded from the launcher's own temporary file, inside a folder of the
    // process's own in TMPDIR that nobody else may use, and nothing else.
    const std::filesystem::path path = report.at("path");
    EXPECT_TRUE(IsEngineTempName(path.filename().string())) << path;
    const std::filesystem::path folder = report.at("folder");
    EXPECT_EQ(folder.parent_path(), tmpDir);
    EXPECT_EQ(report.at("folderMode"), "0700");
    EXPECT_EQ(report.at("folderOwner"), "self");
    EXPECT_EQ(report.at("tmpdir"), folder.filename().string() + "/");
    // The report's folder values were taken while the engine ran. This looks at the same TMPDIR
    // after the process has ended, when the folder must be gone as well.
    EXPECT_TRUE(TempFiles().empty()) << "temporary file left behind";
    EXPECT_EQ(run.stderrText.find("Install:"), std::string::npos) << run.stderrText;
}

INSTANTIATE_TEST_SUITE_P(PlainAndZip, Framing, ::testing::Bool(), FramingName);

struct ResultCase {
    const char *what;
    const char *engineResult;
    int status;
};

// An exit status carries only 8 bits, so results outside 0 to 255 are pinned to 255. Cutting 256
// or -32768 down to the low byte would give 0, and a failed install would look like success.
TEST_F(LauncherRun, EngineResultBecomesTheExitStatusWithinByteRange) {
    const ResultCase cases[] = {
        {"zero stays zero", "0", 0},
        {"a small result", "7", 7},
        {"the top of the range", "255", 255},
        {"above the range", "256", 255},
        {"negative", "-1", 255},
        {"the most negative", "-32768", 255},
    };
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    for (const auto &c : cases) {
        const RunResult run = Run(installer, {}, {{"TEST_ENGINE_RESULT", c.engineResult}});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.stderrText;
    }
}

struct SwitchCase {
    const char *what;
    std::vector<std::string> args;
    const char *silent;
    const char *tail;
};

// The switch counts only at the very start of the command line, in either case, and only once.
// What follows it becomes the tail, with quotes put back around arguments that are empty or hold a
// space: /S, an empty argument and x give "" x. The single argument "/S b" is quoted, so its line
// begins with a quote and not with the switch.
TEST_F(LauncherRun, SilentSwitchAndCommandTail) {
    const SwitchCase cases[] = {
        {"no arguments", {}, "0", ""},
        {"/S then an argument", {"/S", "abc"}, "1", "abc"},
        {"/s alone", {"/s"}, "1", ""},
        {"/S glued to its argument", {"/Sabc"}, "1", "abc"},
        {"a second /S stays for the engine", {"/S", "/S"}, "1", "/S"},
        {"quoted argument behind /S", {"/S", "a b"}, "1", "\"a b\""},
        {"empty argument behind /S", {"/S", "", "x"}, "1", "\"\" x"},
        {"/X is not the switch", {"/X", "y"}, "0", "/X y"},
        {"a lone slash", {"/"}, "0", "/"},
        {"-S is not the switch", {"-S"}, "0", "-S"},
        {"/S later on the line", {"x", "/S"}, "0", "x /S"},
        {"/S inside a quoted argument", {"/S b"}, "0", "\"/S b\""},
    };
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    for (const auto &c : cases) {
        // The report path is shared by all cases. Without this, a run whose engine never started
        // would be judged by the report of the case before.
        std::filesystem::remove(reportPath);
        const RunResult run = Run(installer, c.args);
        const auto report = EngineReport();
        ASSERT_FALSE(report.empty()) << c.what << ": " << run.stderrText;
        EXPECT_EQ(report.at("silent"), c.silent) << c.what;
        EXPECT_EQ(report.at("tail"), std::string("[") + c.tail + "]") << c.what;
    }
}

// A byte in the middle of a stream's Deflate data, flipped.
std::vector<uint8_t> Damaged(std::vector<uint8_t> stream, bool zip) {
    // The 10 is the length of the stream names used here, SCRIPT.TXT and ENGINE.DLL, which stand
    // between the zip header and the data. A name of another length needs another number. A plain
    // stream has no header but ends in a trailer, which is kept out of the range so that the
    // damage falls on the data.
    const size_t start = zip ? ZIP_LOCAL_HEADER_SIZE + 10 : 0;
    const size_t end = zip ? stream.size() : stream.size() - PLAIN_TRAILER_SIZE;
    // XOR with a non-zero value changes the byte whatever it was, so the stream cannot come out
    // undamaged by chance.
    stream[start + (end - start) / 2] ^= 0x55;
    return stream;
}

class DamagedStream : public InstallerTest, public ::testing::WithParamInterface<bool> {};

// The engine stream is left intact, so the script's damage alone has to stop the run before the
// engine is called.
TEST_P(DamagedStream, DamagedScriptWithIntactEngineReportsCorruptMediaAndCleansUp) {
    const bool zip = GetParam();
    PayloadHeader header{};
    header.flags = zip ? ZIP_FRAMES : 0;
    std::vector<uint8_t> script(20000);
    for (size_t i = 0; i < script.size(); ++i)
        script[i] = static_cast<uint8_t>(i * 7 + i / 13);
    // Headers handed to MakePayload get their scriptSize here in the test. Where BuildInstaller is
    // used the tests leave it out, and the engine still reports the right size.
    header.scriptSize = static_cast<uint32_t>(script.size());
    const auto installer = WriteInstaller(
        MakePayload(header, Damaged(PackStream(script, zip, 9, 0, "SCRIPT.TXT"), zip),
                    PackStream(ReadFileBytes(TEST_ENGINE_PATH), zip, 9, 0, "ENGINE.DLL")));
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const auto named = run.stderrText.find("payload: the script stream is damaged");
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << run.stderrText;
    EXPECT_TRUE(EngineReport().empty()) << "the engine must not run";
    EXPECT_TRUE(TempFiles().empty()) << "the shutdown deletes the temporary file";
}

// The reverse of the test above: the script is good and the engine is damaged. The run is silent,
// which must hide neither the cause nor the message.
TEST_P(DamagedStream, DamagedEngineReportsCorruptMediaAndCleansUp) {
    const bool zip = GetParam();
    PayloadHeader header{};
    header.flags = zip ? ZIP_FRAMES : 0;
    header.scriptSize = static_cast<uint32_t>(SCRIPT.size());
    const auto installer = WriteInstaller(MakePayload(
        header, PackStream(SCRIPT, zip, 9, 0, "SCRIPT.TXT"),
        Damaged(PackStream(ReadFileBytes(TEST_ENGINE_PATH), zip, 9, 0, "ENGINE.DLL"), zip)));
    const RunResult run = Run(installer, {"/S"});
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const auto named = run.stderrText.find("payload: the engine stream is damaged");
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << "shown under /S too";
    EXPECT_TRUE(EngineReport().empty());
    EXPECT_TRUE(TempFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndZip, DamagedStream, ::testing::Bool(), FramingName);

// A header that cannot be read whole: start-up goes on with what was read (0
// for the rest), so an all-zero header gives an empty script and engine and
// a library that does not load. The line before the message names the cut:
// the offset needed, the file's size. A header whose stream lengths were read
// but whose streams are not there is damaged media.
TEST_F(LauncherRun, HeaderThatCannotBeReadWholeGoesOnAndSaysWhy) {
    const std::vector<uint8_t> image = ReadFileBytes(LAUNCHER_PATH);
    const uint32_t end = static_cast<uint32_t>(image.size());
    std::vector<uint8_t> lengths(PAYLOAD_HEADER_SIZE, 0);
    // Only the low bytes of the two little-endian fields are set, giving a 100 byte script packed
    // in 50 bytes. The last case keeps 22 bytes, 18 + 4, so it ends exactly behind scriptPacked
    // and all later fields are lost.
    lengths[14] = 100; // scriptSize
    lengths[18] = 50;  // scriptPacked
    const struct {
        const char *what;
        uint32_t slot;
        std::vector<uint8_t> header; // behind the launcher
        int status;
        const char *message;
    } cases[] = {
        {"nothing behind the launcher", end, {}, 11, DLL_LINE},
        {"the header cut after its flags", end, std::vector<uint8_t>(2), 11, DLL_LINE},
        {"one byte short", end, std::vector<uint8_t>(PAYLOAD_HEADER_SIZE - 1), 11, DLL_LINE},
        {"the slot past the end", end + 1000, std::vector<uint8_t>(PAYLOAD_HEADER_SIZE), 11,
         DLL_LINE},
        {"a slot that no seek reaches", 0x80000000u, std::vector<uint8_t>(PAYLOAD_HEADER_SIZE), 11,
         DLL_LINE},
        {"cut behind the script's lengths", end,
         std::vector<uint8_t>(lengths.begin(), lengths.begin() + 22), 10, MEDIA_LINE},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy of the bare launcher, because the slot is patched
        // inside the image and the header is added behind it.
        std::vector<uint8_t> installer = image;
        ASSERT_TRUE(WritePayloadSlot(installer, c.slot));
        installer.insert(installer.end(), c.header.begin(), c.header.end());
        const auto path = dir / "setup";
        WriteFileBytes(path, installer);
        // The file is run directly, so its owner needs the execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        const RunResult run = Run(path, {"/S"});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.stderrText;
        // The header needs 34 bytes from its offset on. For the slot at end + 1000 the line asks
        // for end + 1034 bytes while the file has only end + 34. The sum is made in 64 bits so
        // that a large slot cannot wrap it.
        const std::string line = "payload: the header at offset " + std::to_string(c.slot) +
                                 " needs " + std::to_string(uint64_t(c.slot) + 34) +
                                 " bytes, the file has " + std::to_string(installer.size());
        const auto named = run.stderrText.find(line);
        EXPECT_NE(named, std::string::npos) << c.what << "\n" << run.stderrText;
        EXPECT_LT(named, run.stderrText.find(c.message)) << c.what << "\n" << run.stderrText;
        // Starting one character on skips the line just found, so a second payload: line fails the
        // case. If the first was not found, npos + 1 wraps to 0 and the whole text is searched.
        EXPECT_EQ(run.stderrText.find("payload:", named + 1), std::string::npos)
            << c.what << ": one cause\n"
            << run.stderrText;
        EXPECT_TRUE(EngineReport().empty()) << c.what;
        EXPECT_TRUE(TempFiles().empty()) << c.what;
    }
}

// A download cut short: the line says what the script and engine need and
// what the file has.
TEST_F(LauncherRun, TruncatedInstallerSaysWhatItLacks) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    std::vector<uint8_t> bytes = ReadFileBytes(installer);
    // The engine stream is the last thing in the file, so the size before the cut is also the
    // number of bytes that script and engine need. The cut takes its 1000 bytes from the end.
    const size_t whole = bytes.size();
    bytes.resize(whole - 1000);
    WriteFileBytes(installer, bytes);
    const RunResult run = Run(installer, {"/S"});
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const std::string line = "payload: the script and engine need " + std::to_string(whole) +
                             " bytes, the file has " + std::to_string(bytes.size());
    const auto named = run.stderrText.find(line);
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << run.stderrText;
    EXPECT_TRUE(TempFiles().empty());
}

// An engine counts as usable only with all five exports. Each library here lacks a single one, so
// a launcher that stopped looking up one of the names would fail exactly one variant. By then the
// library has been extracted, so the file has to be deleted on this path too.
TEST_F(LauncherRun, EngineLackingAnExportIsNeverCalledAndItsFileGoes) {
    const std::pair<const char *, const char *> variants[] = {
        {"VornMain", TEST_ENGINE_NO_VORNMAIN_PATH},
        {"UpdateScreen", TEST_ENGINE_NO_UPDATESCREEN_PATH},
        {"DisplayGraphics", TEST_ENGINE_NO_DISPLAYGRAPHICS_PATH},
        {"DiskPrompt", TEST_ENGINE_NO_DISKPROMPT_PATH},
        {"FileWrite", TEST_ENGINE_NO_FILEWRITE_PATH},
    };
    for (const auto &[missing, library] : variants) {
        const auto installer = BuildInstaller(SCRIPT, library);
        const RunResult run = Run(installer);
        EXPECT_EQ(run.status, 11) << "without " << missing << "\n" << run.stderrText;
        EXPECT_NE(run.stderrText.find(DLL_LINE), std::string::npos) << missing;
        EXPECT_TRUE(EngineReport().empty()) << missing;
        EXPECT_TRUE(TempFiles().empty()) << missing << ": the extracted library stays behind";
    }
}

TEST_F(LauncherRun, LibraryThatDoesNotLoadReportsMissingDllsAndItsFileGoes) {
    // The stream itself is well formed and inflates without error. The failure therefore comes
    // from loading the library, which is status 11 and not the damaged media status 10.
    const std::vector<uint8_t> notALibrary = Bytes("this is not a shared library\n");
    PayloadHeader header{};
    header.scriptSize = static_cast<uint32_t>(SCRIPT.size());
    const auto installer = WriteInstaller(
        MakePayload(header, PackStream(SCRIPT, false), PackStream(notALibrary, false)));
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 11) << run.stderrText;
    EXPECT_NE(run.stderrText.find(DLL_LINE), std::string::npos) << run.stderrText;
    EXPECT_TRUE(TempFiles().empty());
}

// The script is held with one zero byte behind it. For 0xFFFFFFFF that sum would wrap to 0 in 32
// bits, so the size has to be refused before anything is extracted.
TEST_F(LauncherRun, ScriptSizeThatCannotBeHadIsNotExtracted) {
    PayloadHeader header{};
    header.scriptSize = 0xFFFFFFFF; // scriptSize + 1 does not fit 32 bits
    const auto installer = WriteInstaller(MakePayload(
        header, PackStream(SCRIPT, false), PackStream(ReadFileBytes(TEST_ENGINE_PATH), false)));
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 10) << run.stderrText;
    EXPECT_NE(run.stderrText.find(MEDIA_LINE), std::string::npos);
    EXPECT_TRUE(TempFiles().empty()) << "no temporary file is made";
}

// The header claims 4 bytes and the stream holds 9. The place behind the fourth byte belongs to
// the ending zero, so the surplus must not be stored there, and the run ends as corrupt media.
TEST_F(LauncherRun, ScriptLongerThanItsSizeKeepsTheZeroBehindIt) {
    PayloadHeader header{};
    header.scriptSize = 4; // the stream holds more
    const auto installer = WriteInstaller(MakePayload(
        header, PackStream(SCRIPT, false), PackStream(ReadFileBytes(TEST_ENGINE_PATH), false)));
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 10) << run.stderrText;
    EXPECT_NE(run.stderrText.find(MEDIA_LINE), std::string::npos);
    EXPECT_TRUE(EngineReport().empty());
}

// A TMPDIR that cannot hold the folder is named, with the reason, on the
// line before the message; no file is made anywhere.
TEST_F(LauncherRun, UnusableTmpdirIsNamedBeforeTheMessage) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    // Never created by the test. The check at the end makes sure that the launcher did not create
    // it either.
    const auto missing = dir / "no-such-folder";
    const auto plainFile = dir / "plain-file";
    WriteFileBytes(plainFile, Bytes("x"));
    const auto readOnly = dir / "read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    // Root writes a read-only folder anyway unless the installer runs
    // without that power.
    if (geteuid() == 0) {
        // The bounding set limits what a program gains when it is executed, so this takes hold in
        // the installer while the test process keeps its own rights. It cannot be undone for the
        // rest of this process.
        ASSERT_EQ(prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0), 0);
    }
    const struct {
        const char *what;
        std::filesystem::path tmpdir;
        const char *reason;
    } cases[] = {
        {"missing", missing, "No such file or directory"},
        {"a regular file", plainFile, "Not a directory"},
        {"read-only", readOnly, "Permission denied"},
    };
    for (const auto &c : cases) {
        const RunResult run = Run(installer, {}, {{"TMPDIR", c.tmpdir.string()}});
        EXPECT_EQ(run.status, 10) << c.what << "\n" << run.stderrText;
        // The line is built from the call's name, the folder exactly as TMPDIR gave it, and the
        // system's text for the error, so each case must show its own reason.
        const std::string line = "GetTempFileName: " + c.tmpdir.string() + ": " + c.reason;
        const auto named = run.stderrText.find(line);
        EXPECT_NE(named, std::string::npos) << c.what << "\n" << run.stderrText;
        EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << c.what << "\n" << run.stderrText;
        EXPECT_TRUE(EngineReport().empty()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
    EXPECT_TRUE(TempFiles().empty());
}

// A TMPDIR whose writes fail part way: the line names it and the reason.
TEST_F(LauncherRun, TmpdirThatRefusesTheEngineIsNamedBeforeTheMessage) {
    // Built before the limit is lowered, because the installer holds the engine and would itself
    // go past 4 KB.
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    // Files limited to 4 KB: the engine library is larger.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit goes down. The hard limit stays as it was, so the old value can be set
    // again below without special rights.
    small.rlim_cur = 4096;
    // Both the limit and an ignored signal pass to the installer through fork and exec. With the
    // default action SIGXFSZ would kill it at the write, and no message could appear.
    auto *oldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const RunResult run = Run(installer, {"/S"});
    // Put back straight after the run, before any check, so that the test process does not go on
    // under the small limit when a check fails.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const std::string line = "_lwrite: a temporary file in " + tmpDir.string() + ": File too large";
    const auto named = run.stderrText.find(line);
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << run.stderrText;
    EXPECT_TRUE(TempFiles().empty()) << "the part written goes";
}

TEST_F(LauncherRun, FullTmpdirIsNamedBeforeTheMessage) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    // The mount needs rights that an ordinary user lacks, and then the test is skipped. The
    // installer is built beforehand, so the 16 KB are there for the launcher's own files only.
    if (mount("tmpfs", tmpDir.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no tmpfs to fill: " << std::strerror(errno);
    const RunResult run = Run(installer, {"/S"});
    // Has to be read while the tmpfs is still mounted. After umount the path shows the folder
    // underneath, which would look empty whatever the launcher had left.
    const bool empty = std::filesystem::is_empty(tmpDir);
    umount(tmpDir.c_str());
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const std::string line =
        "_lwrite: a temporary file in " + tmpDir.string() + ": No space left on device";
    const auto named = run.stderrText.find(line);
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << run.stderrText;
    EXPECT_TRUE(empty) << "the part written goes";
}

TEST_F(LauncherRun, RelativeTmpdirStillLoadsTheEngineByItsAbsolutePath) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    // The run gets this folder as its working directory, so the relative TMPDIR of tmp means
    // tmpDir. The engine's path must still come out absolute, and the folder must lie in tmpDir.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    const RunResult run = RunIn(dirFd, installer.string(), {}, {{"TMPDIR", "tmp"}});
    close(dirFd);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    const auto report = EngineReport();
    ASSERT_FALSE(report.empty()) << run.stderrText;
    EXPECT_EQ(report.at("path").front(), '/') << report.at("path");
    EXPECT_EQ(std::filesystem::path(report.at("folder")).parent_path(), tmpDir);
    EXPECT_TRUE(TempFiles().empty());
}

// A folder so deep that the installer's own path is longer than MAX_PATH:
// the launcher cannot name its file, so it does not open it. Made and run
// through descriptors, since the path is too long for the system calls.
class DeepFolder {
  public:
    explicit DeepFolder(const std::filesystem::path &base) {
        fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string name(200, 'd');
        // Each name of 200 characters fits the 255 that Linux allows for one name, while 22 levels
        // with their slashes add 22 * 201 = 4422 characters, more than the 4096 allowed for a
        // path.
        for (int level = 0; fd >= 0 && level < 22; ++level) {
            // Stopping here leaves fd at the last folder reached and depth below 22, which the
            // test checks before it goes on.
            if (mkdirat(fd, name.c_str(), 0700) != 0)
                break;
            // Going down relative to the folder above keeps each call's path short. The upper
            // folder is closed at once, so the object holds one descriptor at a time.
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
            ++depth;
        }
    }
    // Gives back the descriptor only. The folders stay on disk until the test calls
    // RemoveDeepFolder.
    ~DeepFolder() {
        if (fd >= 0)
            close(fd);
    }
    // Owned by this object and valid as long as it lives; -1 when the base folder did not open.
    int fd = -1;
    int depth = 0;
};

TEST_F(LauncherRun, LauncherFileThatDoesNotOpenReportsCorruptMedia) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    DeepFolder deep(dir);
    ASSERT_EQ(deep.depth, 22) << "4400 characters of folders";
    const std::vector<uint8_t> bytes = ReadFileBytes(installer);
    const int out = openat(deep.fd, "setup", O_WRONLY | O_CREAT | O_TRUNC, 0700);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Must come before the run: Linux refuses to execute a file that is still open for writing.
    close(out);

    // The installer is named relative to the deep folder, so it can be started although its full
    // path is too long for a system call.
    const RunResult run = RunIn(deep.fd, "./setup", {"/S"});
    EXPECT_EQ(run.status, 10) << run.stderrText;
    EXPECT_NE(run.stderrText.find(MEDIA_LINE), std::string::npos) << "shown under /S too";
    EXPECT_TRUE(TempFiles().empty()) << "nothing is made";
    EXPECT_TRUE(EngineReport().empty());
    // The object still holds the innermost folder open here. Linux allows an open folder to be
    // removed, and the destructor then closes the descriptor.
    RemoveDeepFolder(dir);
}

// A program for the engine to have started: writes its arguments, one a line,
// and says on standard error that it ran.
std::filesystem::path WriteArgvProgram(const std::filesystem::path &dir) {
    const auto path = dir / "argv-program";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be executed afterwards. In the script, "$@" keeps an argument with spaces whole, and
    // the arguments are written before the line on standard error, so whoever sees that line can
    // read a finished file.
    std::ofstream(path) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGV_FILE\"\n"
                           "echo 'argv-program ran' >&2\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A file that does not exist gives an empty string, the same as a program started without
// arguments. The caller therefore checks first that the program ran.
std::string FileText(const std::filesystem::path &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ShutdownCase {
    const char *what;
    const char *exitRequest; // null: left at 1
    bool program;
    const char *runArgs; // null: left empty; "": filled without an ending zero
    bool exitWindowsLine;
    const char *argv; // what the program saw; null: it must not run
};

// The engine returns 3 in every case, and that stays the exit status whatever is asked for
// afterwards. Arguments of one "two three" must reach the program as two, so it writes the lines
// one and two three.
TEST_F(LauncherRun, ExitRequestAndProgramAfterTheEngine) {
    const ShutdownCase cases[] = {
        {"nothing asked", nullptr, false, nullptr, false, nullptr},
        {"restart asked", "0x42", false, nullptr, true, nullptr},
        {"exit request 0 is a request", "0", false, nullptr, true, nullptr},
        {"program without arguments: WinExec", nullptr, true, nullptr, false, ""},
        {"program with arguments: ExitWindowsExec", nullptr, true, "one \"two three\"", false,
         "one\ntwo three\n"},
        {"restart first, then the program", "0x43", true, "x", true, "x\n"},
        {"arguments that do not end in their buffer: nothing runs", nullptr, true, "", false,
         nullptr},
    };
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    const auto program = WriteArgvProgram(dir);
    const auto argvFile = dir / "argv.txt";
    for (const auto &c : cases) {
        // A file left by the case before would otherwise stand in for the output of a program that
        // did not run.
        std::filesystem::remove(argvFile);
        std::map<std::string, std::string> env = {{"ARGV_FILE", argvFile.string()},
                                                  {"TEST_ENGINE_RESULT", "3"}};
        if (c.exitRequest)
            env["TEST_ENGINE_EXIT_REQUEST"] = c.exitRequest;
        if (c.program)
            env["TEST_ENGINE_RUN_PROGRAM"] = program.string();
        // The first character tells real arguments from the empty string, which stands for a
        // buffer filled to its end without a zero. Null sets neither variable.
        if (c.runArgs && c.runArgs[0])
            env["TEST_ENGINE_RUN_ARGS"] = c.runArgs;
        if (c.runArgs && !c.runArgs[0])
            env["TEST_ENGINE_RUN_ARGS_UNTERMINATED"] = "1";
        const RunResult run = Run(installer, {}, env);
        EXPECT_EQ(run.status, 3) << c.what << "\n" << run.stderrText;
        // Any mention counts, ExitWindowsExec included, so a case that only starts a program must
        // leave no such text on standard error.
        const auto exitLine = run.stderrText.find("ExitWindows");
        EXPECT_EQ(exitLine != std::string::npos, c.exitWindowsLine) << c.what << "\n"
                                                                    << run.stderrText;
        const auto ran = run.stderrText.find("argv-program ran");
        if (c.argv) {
            ASSERT_NE(ran, std::string::npos) << c.what << "\n" << run.stderrText;
            EXPECT_EQ(FileText(argvFile), c.argv) << c.what;
            if (c.exitWindowsLine) {
                EXPECT_LT(exitLine, ran) << c.what << ": ExitWindows comes first";
            }
        } else {
            EXPECT_EQ(ran, std::string::npos) << c.what;
        }
        EXPECT_TRUE(TempFiles().empty()) << c.what << ": deleted before the program runs";
    }
}

TEST_F(LauncherRun, WorkedExampleHeaderReachesTheEngine) {
    // The example's fields; its stream lengths are those of its own streams.
    PayloadHeader header{};
    // Neither ZIP_FRAMES nor 0x1000 is among these bits. So the streams are plain and end in the
    // trailers read below, and backgroundStyle is 0.
    header.flags = 0x0A28;
    header.gradientStart[2] = 255;
    header.gradientDelta[2] = -255;
    header.headerSpare1 = 0x178F478E;
    std::vector<uint8_t> script(6766);
    // The index runs from 0 to 7 and never reaches the literal's ending zero. 6766 is 845 * 8 + 6,
    // so the script ends in "instal".
    for (size_t i = 0; i < script.size(); ++i)
        script[i] = static_cast<uint8_t>("install "[i % 8]);
    const auto installer = BuildInstaller(script, TEST_ENGINE_PATH, header);
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    const auto report = EngineReport();
    ASSERT_FALSE(report.empty()) << run.stderrText;
    EXPECT_EQ(report.at("flags"), "0x0A28");
    EXPECT_EQ(report.at("backgroundStyle"), "0");
    EXPECT_EQ(report.at("scriptSize"), "6766");
    EXPECT_EQ(report.at("headerSpare1"), "0x178F478E");
    EXPECT_EQ(report.at("headerSpare2"), "0x00000000");

    // Stream 1 right behind the header, stream 2 right behind stream 1.
    const auto file = ReadFileBytes(installer);
    const uint32_t offset = static_cast<uint32_t>(std::stoul(report.at("payloadOffset")));
    const uint32_t scriptPacked = static_cast<uint32_t>(std::stoul(report.at("scriptPacked")));
    const uint32_t enginePacked = static_cast<uint32_t>(std::stoul(report.at("enginePacked")));
    // Equality means no gap between the parts and nothing behind the engine. The test stops here
    // on a mismatch because the places of both CRCs are worked out from these lengths.
    ASSERT_EQ(file.size(), offset + PAYLOAD_HEADER_SIZE + scriptPacked + enginePacked);
    // Reads the 4 bytes before end as a little-endian number. The top byte is widened to uint32_t
    // first, as shifting it by 24 as an int could reach the sign bit.
    const auto crcAt = [&](size_t end) {
        return static_cast<uint32_t>(file[end - 4] | file[end - 3] << 8 | file[end - 2] << 16 |
                                     static_cast<uint32_t>(file[end - 1]) << 24);
    };
    // The CRC ends exactly where the packed length does, so scriptPacked counts the trailer along
    // with the Deflate data.
    EXPECT_EQ(crcAt(offset + PAYLOAD_HEADER_SIZE + scriptPacked), StreamCrc(script));
    EXPECT_EQ(crcAt(file.size()), StreamCrc(ReadFileBytes(TEST_ENGINE_PATH)));
}

// In a TMPDIR that everyone may write (and no sticky bit), the only thing
// the run makes there is its own folder; the engine never lies under a name
// in TMPDIR that others could replace.
TEST_F(LauncherRun, WorldWritableTmpdirSeesOnlyThePrivateFolder) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    std::filesystem::permissions(tmpDir, std::filesystem::perms::all);
    // Non-blocking, so that the loop below ends once the queue is drained and does not wait for
    // further events.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the installer is built and before it runs, so the queue holds the run's own
    // events. Only TMPDIR itself is watched: the engine's file inside the private folder raises no
    // event here.
    ASSERT_GE(inotify_add_watch(watch, tmpDir.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM),
              0);
    const RunResult run = Run(installer);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char *at = buffer; at < buffer + n;) {
            // Records vary in length: a fixed part, then len bytes of name padded with zeros. Each
            // step must add both, or the next record would be read from the wrong place. With len
            // 0 there is no name to read.
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            const std::string name = event->len ? event->name : "";
            const std::string kind = event->mask & IN_CREATE   ? "create"
                                     : event->mask & IN_DELETE ? "delete"
                                                               : "move";
            events.push_back(kind + (event->mask & IN_ISDIR ? " folder " : " file ") + name);
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    const auto report = EngineReport();
    ASSERT_FALSE(report.empty()) << run.stderrText;
    const std::string folder = std::filesystem::path(report.at("folder")).filename().string();
    // The whole list is compared, order included, so one extra file, rename or second folder in
    // TMPDIR fails the test.
    EXPECT_EQ(events,
              (std::vector<std::string>{"create folder " + folder, "delete folder " + folder}));
    EXPECT_EQ(report.at("folderMode"), "0700");
    EXPECT_EQ(report.at("folderOwner"), "self");
}

TEST_F(LauncherRun, EveryEngineNameTakenInTmpdirChangesNothing) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    char name[16];
    // Takes all 65536 names that four hex digits allow, PNQ0000.TMP to PNQFFFF.TMP. The run still
    // succeeds because the engine's file lies in the private folder, where none of them exists.
    for (unsigned number = 0; number <= 0xFFFF; ++number) {
        std::snprintf(name, sizeof name, "PNQ%04X.TMP", number);
        const int fd = open((tmpDir / name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    const RunResult run = Run(installer, {}, {{"TEST_ENGINE_RESULT", "5"}});
    EXPECT_EQ(run.status, 5) << run.stderrText;
    EXPECT_FALSE(EngineReport().empty()) << run.stderrText;
    EXPECT_EQ(TempFiles().size(), 0x10000u) << "none taken, none added";
}

// However the process ends that it can handle, nothing of it stays in TMPDIR:
// the signals that nobody else handles end it as they would have.
TEST_F(LauncherRun, SignalOrExitInsideTheEngineLeavesNothingInTmpdir) {
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH);
    // An end by signal shows as status -1 with the signal's number, and a normal exit as its
    // status with signal 0. The raised values 2, 15 and 1 are the Linux numbers of the signals
    // named beside them.
    const struct {
        const char *what;
        const char *variable, *value;
        int status, signal;
    } cases[] = {
        {"SIGINT", "TEST_ENGINE_RAISE", "2", -1, SIGINT},
        {"SIGTERM", "TEST_ENGINE_RAISE", "15", -1, SIGTERM},
        {"SIGHUP", "TEST_ENGINE_RAISE", "1", -1, SIGHUP},
        {"exit from the engine", "TEST_ENGINE_EXIT", "4", 4, 0},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(reportPath);
        const RunResult run = Run(installer, {}, {{c.variable, c.value}});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.stderrText;
        EXPECT_EQ(run.signal, c.signal) << c.what;
        EXPECT_FALSE(EngineReport().empty()) << c.what << ": the engine ran";
        // The message, and with it front(), is evaluated only when the check fails, so front() is
        // not called on an empty list.
        EXPECT_TRUE(TempTree().empty()) << c.what << ": " << TempTree().front();
    }
}

// The engine stream may not inflate past 64 MiB: a stream that would fill
// TMPDIR ends as damaged media, and its file goes.
TEST_F(LauncherRun, EngineStreamPastItsBoundIsCorruptMedia) {
    // One byte more than the bound, 67108865 in all. Zeros pack very tightly, so the installer
    // stays small and only the inflated size is out of range.
    const std::vector<uint8_t> endless((64u << 20) + 1, 0);
    PayloadHeader header{};
    header.scriptSize = static_cast<uint32_t>(SCRIPT.size());
    const auto installer = WriteInstaller(
        MakePayload(header, PackStream(SCRIPT, false), PackStream(endless, false, 1)));
    const RunResult run = Run(installer, {"/S"});
    EXPECT_EQ(run.status, 10) << run.stderrText;
    const auto named = run.stderrText.find("payload: the engine inflates past its bound");
    EXPECT_NE(named, std::string::npos) << run.stderrText;
    EXPECT_LT(named, run.stderrText.find(MEDIA_LINE)) << run.stderrText;
    EXPECT_TRUE(TempTree().empty());
}

// The counterpart of the worked example, whose flags lack 0x1000 and give style 0.
TEST_F(LauncherRun, NoGradientFlagStartsWithBackgroundStyleOne) {
    PayloadHeader header{};
    header.flags = 0x1000;
    const auto installer = BuildInstaller(SCRIPT, TEST_ENGINE_PATH, header);
    const RunResult run = Run(installer);
    // Stops the test when the run failed, before at() can throw on an empty report.
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(EngineReport().at("backgroundStyle"), "1");
}

} // namespace
