// Temporary names: PREFIXhhhh.TMP in $TMPDIR, made exclusively and owner-only,
// never through a name or link that is already there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "windows.h"

namespace {

class TempNameTest : public ::testing::Test {
  protected:
    void SetUp() override { FaultsReset(); }
    void TearDown() override { FaultsReset(); }

    std::string NameFor(const char *prefix, UINT number) const {
        char digits[8];
        snprintf(digits, sizeof digits, "%04X", number);
        return folder / (std::string(prefix) + digits + ".TMP");
    }

    ScratchFolder folder;
    ScopedEnv tmpdir{"TMPDIR", folder.path().c_str()};
    char buffer[MAX_PATH];
};

mode_t PermissionsOf(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(TempNameTest, NameHasThePrefixAndTheNumberInHex) {
    struct Case {
        const char *prefix;
        const char *expectedPrefix;
    } const cases[] = {
        {"PNQ", "PNQ"}, {"PNQLONG", "PNQ"}, {"A", "A"}, {"", ""}, {nullptr, ""},
    };
    for (const Case &c : cases) {
        UINT number = GetTempFileName(0, c.prefix, 0, buffer);
        ASSERT_NE(number, 0u) << c.expectedPrefix;
        // The folder, the prefix, four upper-case hex digits, ".TMP".
        EXPECT_EQ(buffer, NameFor(c.expectedPrefix, number));
        EXPECT_EQ(PermissionsOf(buffer), 0600u) << buffer;
    }
}

TEST_F(TempNameTest, EachCallMakesANewOwnerOnlyFile) {
    std::set<std::string> names;
    mode_t oldMask = umask(0); // even a permissive umask gives owner-only
    for (int i = 0; i < 200; i++) {
        ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
        EXPECT_TRUE(names.insert(buffer).second) << buffer << " twice";
        EXPECT_EQ(PermissionsOf(buffer), 0600u) << buffer;
    }
    umask(0277); // and a stingy one still lets the owner write it again
    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    umask(oldMask);
    EXPECT_EQ(PermissionsOf(buffer), 0600u);
}

TEST_F(TempNameTest, NeverThroughAnExistingNameOrLink) {
    // Every number but one is taken: by a file, or by a link (to a file or to
    // nowhere) that an exclusive creation must not follow.
    std::string target = folder / "target";
    WriteWholeFile(target, "keep");
    const UINT freeNumber = 0x1234;
    for (unsigned number = 1; number <= 0xFFFF; number++) {
        if (number == freeNumber)
            continue;
        std::string name = NameFor("L", static_cast<UINT>(number));
        int made = number % 3 == 0   ? symlink(target.c_str(), name.c_str())
                   : number % 3 == 1 ? symlink((folder / "nowhere").c_str(), name.c_str())
                                     : (WriteWholeFile(name, "old"), 0);
        ASSERT_EQ(made, 0) << name;
    }
    EXPECT_EQ(GetTempFileName(0, "L", 0, buffer), freeNumber);
    EXPECT_EQ(buffer, NameFor("L", freeNumber));
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_EQ(access((folder / "nowhere").c_str(), F_OK), -1) << "no file made through a link";
    EXPECT_EQ(ReadWholeFile(NameFor("L", 2)), "old");

    EXPECT_EQ(GetTempFileName(0, "L", 0, buffer), 0u) << "all 65535 numbers taken";
    EXPECT_STREQ(buffer, "");
}

TEST_F(TempNameTest, GivenNumberOnlyBuildsTheName) {
    EXPECT_EQ(GetTempFileName(0, "PNQ", 0xBEEF, buffer), 0xBEEFu);
    EXPECT_EQ(buffer, NameFor("PNQ", 0xBEEF));
    EXPECT_EQ(access(buffer, F_OK), -1) << "no file";
}

TEST_F(TempNameTest, TheFolderComesFromTmpdir) {
    const std::string withSlashes = folder.path() + "//";
    struct Case {
        const char *description;
        const char *tmpdir;
        std::string expectedFolder;
    } const cases[] = {
        {"unset: /tmp", nullptr, "/tmp"},
        {"empty: /tmp", "", "/tmp"},
        {"trailing slashes dropped", withSlashes.c_str(), folder.path()},
    };
    for (const Case &c : cases) {
        ScopedEnv setting("TMPDIR", c.tmpdir);
        UINT number = GetTempFileName(0, "KT", 0, buffer);
        ASSERT_NE(number, 0u) << c.description;
        EXPECT_EQ(std::string(buffer).rfind(c.expectedFolder + "/KT", 0), 0u)
            << c.description << ": " << buffer;
        unlink(buffer);
    }
}

TEST_F(TempNameTest, RelativeTmpdirGivesAFullPath) {
    char cwd[MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    mkdir("sub", 0700);
    ScopedEnv setting("TMPDIR", "sub");
    UINT number = GetTempFileName(0, "R", 0, buffer);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(number, 0u);
    EXPECT_EQ(buffer, NameFor("sub/R", number));
}

// A folder inside the scratch folder whose path is exactly `length` bytes.
std::string DeepFolder(const std::string &base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t segment = std::min<size_t>(200, length - path.size() - 1);
        if (segment == 0) { // no room for "/" and a name: lengthen the last one
            path += "e";
        } else {
            path += "/" + std::string(segment, 'd');
        }
        mkdir(path.c_str(), 0700);
    }
    return path;
}

TEST_F(TempNameTest, NameMustFitMaxPath) {
    const size_t nameLength = strlen("/PNQ0000.TMP");
    std::string fits = DeepFolder(folder.path(), MAX_PATH - 1 - nameLength);
    {
        ScopedEnv setting("TMPDIR", fits.c_str());
        UINT number = GetTempFileName(0, "PNQ", 0, buffer);
        ASSERT_NE(number, 0u) << "the longest name that fits with its zero";
        EXPECT_EQ(strlen(buffer), static_cast<size_t>(MAX_PATH - 1));
        unlink(buffer);
    }
    std::string tooLong = fits + "x";
    mkdir(tooLong.c_str(), 0700);
    for (UINT unique : {0u, 7u}) {
        ScopedEnv setting("TMPDIR", tooLong.c_str());
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetTempFileName(0, "PNQ", static_cast<UINT>(unique), buffer), 0u) << unique;
        EXPECT_STREQ(buffer, "") << unique;
    }
}

TEST_F(TempNameTest, UnusableFolderGivesZero) {
    std::string file = folder / "plain-file";
    WriteWholeFile(file, "");
    struct Case {
        const char *description;
        std::string tmpdir;
        UINT unique;
    } const cases[] = {
        {"missing folder", folder / "missing", 0},
        {"missing folder, given number", folder / "missing", 7},
        {"a file, not a folder", file, 0},
        {"a file, given number", file, 7},
    };
    for (const Case &c : cases) {
        ScopedEnv setting("TMPDIR", c.tmpdir.c_str());
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetTempFileName(0, "PNQ", c.unique, buffer), 0u) << c.description;
        EXPECT_STREQ(buffer, "") << c.description;
    }
}

TEST_F(TempNameTest, PrefixCannotReachIntoAnotherFolder) {
    EXPECT_EQ(GetTempFileName(0, "../", 0, buffer), 0u);
    EXPECT_EQ(GetTempFileName(0, "a/b", 0, buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(TempNameTest, FaultGivesZeroAndMakesNoFile) {
    TestFailCall(TEST_FAULT_GETTEMPFILENAME, 0, 1);
    EXPECT_EQ(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    EXPECT_EQ(TestCallCount("GetTempFileName"), 2u);
}

} // namespace
