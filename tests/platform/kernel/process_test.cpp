// Programs started without a shell, and the end of the session refused.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "windows.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Arguments = std::vector<std::string>;

// The helper program finds its output file through ARGV_DUMP_OUT, which children inherit. A test
// starts the helper, makes sure it has ended, and then compares DumpedArguments with what it
// expects.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { FaultsReset(); }

    // The arguments the helper program wrote, one per zero-ended piece.
    Arguments DumpedArguments() const {
        // Each piece counts only once its zero byte is found, so "a b\0c\0" gives {"a b", "c"} and
        // a lone "\0" gives one empty argument. Bytes after the last zero are dropped, and an
        // empty file gives no arguments.
        std::string bytes = ReadWholeFile(dumpFile);
        Arguments arguments;
        size_t start = 0;
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }

    // WinExec does not wait: the test collects the child it started.
    static void WaitForTheChild() {
        // Waits for whichever child ends first, so a test must have just one running. Reading the
        // dump file before this returns could find it missing or half written.
        int status;
        ASSERT_GT(waitpid(-1, &status, 0), 0);
    }

    // Members are initialised in the order declared: dumpFile needs folder, and out needs
    // dumpFile. Keep that order.
    ScratchFolder folder;
    std::string dumpFile = folder / "argv";
    ScopedEnv out{"ARGV_DUMP_OUT", dumpFile.c_str()};
};

TEST_F(ProgramTest, WinExecPassesTheArgumentsUninterpreted) {
    // Each of these would do something else through a shell.
    std::string marker = folder / "ran";
    // expected leaves out the program's own name. The marker file appears in several tails because
    // a shell would create it, through touch or through a redirection.
    struct Case {
        const char *description;
        std::string tail;
        Arguments expected;
    } const cases[] = {
        {"spaces in quotes", "\"a b\"  c", {"a b", "c"}},
        {"escaped quotes", "\"say \\\"hi\\\"\" x\\\"y", {"say \"hi\"", "x\"y"}},
        {"semicolon", "one; touch " + marker, {"one;", "touch", marker}},
        {"command substitution", "$(touch " + marker + ")", {"$(touch", marker + ")"}},
        {"backquotes and variables",
         "`touch " + marker + "` $HOME",
         {"`touch", marker + "`", "$HOME"}},
        {"pipes, redirections, globs",
         "| > " + marker + " * && x",
         {"|", ">", marker, "*", "&&", "x"}},
        {"empty quoted argument", "\"\" end", {"", "end"}},
    };
    for (const Case &c : cases) {
        // The previous row's dump goes first, so that a run that writes nothing cannot pass on old
        // arguments.
        unlink(dumpFile.c_str());
        std::string commandLine = std::string(ARGV_DUMP_PATH) + " " + c.tail;
        // Results below 32 are error codes; 33 is the value for a program that was started.
        ASSERT_EQ(WinExec(commandLine.c_str(), SW_SHOW), 33u) << c.description;
        WaitForTheChild();
        EXPECT_EQ(DumpedArguments(), c.expected) << c.description;
        // Checked after the wait, when a touch run by mistake would already have left its file.
        EXPECT_EQ(access(marker.c_str(), F_OK), -1) << c.description << ": nothing interpreted";
    }
}

TEST_F(ProgramTest, WinExecSearchesPathOnlyForABareName) {
    std::string bin = folder / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::filesystem::copy_file(ARGV_DUMP_PATH, bin + "/argv_dump_copy");
    chmod((bin + "/argv_dump_copy").c_str(), 0700);
    // PATH is narrowed to the one folder holding the copy, so the bare name can be found there and
    // nowhere else.
    ScopedEnv path("PATH", bin.c_str());
    ASSERT_EQ(WinExec("argv_dump_copy found", SW_SHOW), 33u);
    WaitForTheChild();
    EXPECT_EQ(DumpedArguments(), Arguments{"found"});
    // The slash makes the name relative to the current folder. The copy is in bin, so the result
    // is 2 even though PATH would lead to it.
    EXPECT_EQ(WinExec("./argv_dump_copy", SW_SHOW), 2u) << "a name with a slash is not searched";
}

TEST_F(ProgramTest, WinExecFailuresGiveCodesBelow32) {
    std::string plain = folder / "plain";
    WriteWholeFile(plain, "echo not run\n");
    // Executable but without a "#!" line, which exec refuses. The C library's execvp would then
    // hand such a file to /bin/sh, and the touch inside would give that away by creating "ran".
    std::string script = folder / "noshebang";
    WriteWholeFile(script, "touch " + (folder / "ran") + "\n");
    chmod(script.c_str(), 0700);
    struct Case {
        const char *description;
        std::string commandLine;
        UINT code;
    } const cases[] = {
        {"missing program", folder / "missing", 2},
        {"empty command line", "", 2},
        {"only blanks", "   ", 2},
        {"one-character words, as many as a line holds", "\x01 \x02 \x03", 2},
        {"missing folder", folder / "nowhere/prog", 2},
        {"a file where a folder should be", plain + "/prog", 3},
        {"not executable", plain, 5},
        {"a folder", folder.path(), 5},
        {"executable text without an interpreter: no shell", script, 11},
    };
    // These rows need no wait, since a refused start must leave no child for the test to collect.
    for (const Case &c : cases)
        EXPECT_EQ(WinExec(c.commandLine.c_str(), SW_SHOW), c.code) << c.description;
    EXPECT_EQ(WinExec(nullptr, SW_SHOW), 2u);
    EXPECT_EQ(access((folder / "ran").c_str(), F_OK), -1);
}

TEST_F(ProgramTest, ExitWindowsRefusesWithOneLine) {
    // The two named codes have wording of their own and other values share the general sentence.
    // The number is printed in upper-case hex without padding, so 0 gives 0x0.
    struct Case {
        DWORD code;
        const char *line;
    } const cases[] = {
        {EW_RESTARTWINDOWS,
         "ExitWindows: restart of Windows requested (code 0x42); not done on this host\n"},
        {EW_REBOOTSYSTEM,
         "ExitWindows: restart of the system requested (code 0x43); not done on this host\n"},
        {0,
         "ExitWindows: end of the Windows session requested (code 0x0); not done on this host\n"},
        {0xDEADBEEF, "ExitWindows: end of the Windows session requested (code 0xDEADBEEF); not "
                     "done on this host\n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        // FALSE tells the caller that the session goes on. The whole text is compared, so a second
        // line would fail as well.
        EXPECT_EQ(ExitWindows(c.code, 0), FALSE) << c.line;
        EXPECT_EQ(GetCapturedStderr(), c.line);
    }
}

TEST_F(ProgramTest, ExitWindowsExecRunsTheProgramAndWaits) {
    // No wait of our own: the arguments are there when the call returns.
    EXPECT_EQ(ExitWindowsExec(ARGV_DUMP_PATH, "/D=\"C:\\Program Files\" $(x);y"), TRUE);
    // Quotes in the middle of a word group its blanks and then vanish, and a backslash before an
    // ordinary character stays. The text therefore splits at one blank only, the one after the
    // closing quote.
    EXPECT_EQ(DumpedArguments(), (Arguments{"/D=C:\\Program Files", "$(x);y"}));

    ScopedEnv failing("ARGV_DUMP_STATUS", "3");
    // TRUE reports that the program could be run, so callers cannot learn its exit status from
    // this result.
    EXPECT_EQ(ExitWindowsExec(ARGV_DUMP_PATH, ""), TRUE) << "it ran, whatever its status";
    // An empty argument text means no arguments, not one empty argument. The dump of the run above
    // held two, so this also shows that the second run replaced it.
    EXPECT_EQ(DumpedArguments(), Arguments{});

    EXPECT_EQ(ExitWindowsExec((folder / "missing").c_str(), "x"), FALSE);
    EXPECT_EQ(ExitWindowsExec(nullptr, "x"), FALSE);
}

// Program and arguments arrive as separate parameters here, so only the arguments are split at
// blanks. WinExec takes both in one line and would end the name at the first blank.
TEST_F(ProgramTest, ExitWindowsExecKeepsTheProgramNameWhole) {
    // A program path with a space is one name, not split.
    std::string spaced = folder / "with space";
    std::filesystem::copy_file(ARGV_DUMP_PATH, spaced);
    chmod(spaced.c_str(), 0700);
    EXPECT_EQ(ExitWindowsExec(spaced.c_str(), "a"), TRUE);
    EXPECT_EQ(DumpedArguments(), Arguments{"a"});
}

} // namespace
