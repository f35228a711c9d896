// Temporary names: PREFIXhhhh.TMP inside a private folder of the process
// under $TMPDIR, made exclusively and owner-only, never through a name or
// link that is already there; the folder goes with its last file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "kernel_internal.h"
#include "kernel_test_support.h"
#include "windows.h"

namespace {

// Without a slash both Parent and Leaf give back the whole string, and for a name directly under
// the root Parent gives an empty string.
std::string Parent(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

std::string Leaf(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

// The folder a name lies in, as a path of the file system (the names spell
// it through the process's descriptor).
std::string RealFolderOf(const std::string &name) {
    // With an error code canonical does not throw: a name that no longer resolves gives an empty
    // string, which then fails the caller's comparison.
    std::error_code error;
    return std::filesystem::canonical(Parent(name), error).string();
}

// Pads to four upper-case digits, so 7 gives "0007" and 0xBEEF gives "BEEF".
std::string Hex4(UINT number) {
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", number);
    return digits;
}

mode_t PermissionsOf(const std::string &path) {
    // lstat looks at the last component itself, so a link is reported as a link, not as its
    // target. A missing file gives 0, which matches no expected mode.
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The private folder is state of the process, not of the fixture, so it would carry over from one
// test to the next if it were not shut down between them.
class TempNameTest : public ::testing::Test {
  protected:
    void SetUp() override { FaultsReset(); }
    // TearDown runs before the members are destroyed, so the shutdown still finds the scratch
    // folder and TMPDIR in place.
    void TearDown() override {
        TempFolderShutdown();
        FaultsReset();
    }

    // The name is PREFIXhhhh.TMP in a folder of TMPDIR's own: 0700, ours.
    void ExpectPrivateName(const char *prefix, UINT number, const std::string &parent) {
        // With prefix "PNQ" and number 0x1A the expected leaf is "PNQ001A.TMP".
        EXPECT_EQ(Leaf(buffer), prefix + Hex4(number) + ".TMP");
        // The buffer goes through the process's descriptor, so the folder's place under TMPDIR
        // shows only once the links are resolved.
        const std::string real = RealFolderOf(buffer);
        EXPECT_EQ(Parent(real), parent) << buffer;
        EXPECT_EQ(Leaf(real).rfind("instkit-", 0), 0u) << real;
        struct stat info;
        ASSERT_EQ(lstat(real.c_str(), &info), 0) << real;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(PermissionsOf(buffer), 0600u) << buffer;
    }

    ScratchFolder folder;
    // Declared after folder, whose path it needs; swapping the two would read an unconstructed
    // member.
    ScopedEnv tmpdir{"TMPDIR", folder.path().c_str()};
    char buffer[MAX_PATH];
};

TEST_F(TempNameTest, NameHasThePrefixAndTheNumberInHex) {
    // At most three characters of the prefix are kept, so "PNQLONG" gives "PNQ", and a null prefix
    // counts as an empty one.
    struct Case {
        const char *prefix;
        const char *expectedPrefix;
    } const cases[] = {
        {"PNQ", "PNQ"}, {"PNQLONG", "PNQ"}, {"A", "A"}, {"", ""}, {nullptr, ""},
    };
    for (const Case &c : cases) {
        UINT number = GetTempFileName(0, c.prefix, 0, buffer);
        ASSERT_NE(number, 0u) << c.expectedPrefix;
        ExpectPrivateName(c.expectedPrefix, number, folder.path());
    }
    EXPECT_EQ(Entries(folder.path()).size(), 1u) << "one folder for all of them";
}

TEST_F(TempNameTest, EachCallMakesANewOwnerOnlyFile) {
    std::set<std::string> names;
    mode_t oldMask = umask(0); // even a permissive umask gives owner-only
    for (int i = 0; i < 200; i++) {
        ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
        // insert reports false in second when the name was already in the set, which would mean a
        // repeated name.
        EXPECT_TRUE(names.insert(buffer).second) << buffer << " twice";
        EXPECT_EQ(PermissionsOf(buffer), 0600u) << buffer;
    }
    // Drops the current folder, so that the next call has to create the folder as well as the file
    // under the harsh umask.
    TempFolderShutdown();
    // A mode handed to mkdir or open loses every bit under this mask, so relying on that mode
    // alone would give a folder nobody but root could enter.
    umask(0777); // and a stingy one still gives a folder and a file the owner can use
    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    umask(oldMask);
    EXPECT_EQ(PermissionsOf(RealFolderOf(buffer)), 0700u);
    EXPECT_EQ(PermissionsOf(buffer), 0600u);
}

TEST_F(TempNameTest, EveryNameTakenInTmpdirNoLongerMatters) {
    // Any user can fill a shared TMPDIR with every PNQhhhh.TMP.
    for (unsigned number = 0; number <= 0xFFFF; number++)
        ASSERT_EQ(symlink("/nowhere", (folder / ("PNQ" + Hex4(number) + ".TMP")).c_str()), 0);
    UINT number = GetTempFileName(0, "PNQ", 0, buffer);
    ASSERT_NE(number, 0u);
    ExpectPrivateName("PNQ", number, folder.path());
    EXPECT_EQ(DeleteFile(buffer), TRUE);
}

TEST_F(TempNameTest, InsideTheFolderNeverThroughAnExistingNameOrLink) {
    // The search goes on from the last number: the next three are taken by a
    // link to a file, a link to nowhere and a file.
    const UINT last = GetTempFileName(0, "L", 0, buffer);
    ASSERT_NE(last, 0u);
    const std::string inside = RealFolderOf(buffer);
    const std::string target = folder / "target";
    WriteWholeFile(target, "keep");
    // Builds names from the resolved folder, so the obstacles land exactly where the next call
    // will try to create its file.
    auto nameOf = [&](UINT number) { return inside + "/L" + Hex4(number) + ".TMP"; };
    // Numbers wrap from 0xFFFF to 1, because 0 as a result means failure. If last is 0xFFFE, the
    // taken numbers are 0xFFFF, 1 and 2, and the next file gets 3.
    auto after = [](UINT number) { return number == 0xFFFF ? 1 : number + 1; }; // 0 is no number
    const UINT first = after(last), second = after(first), third = after(second);
    ASSERT_EQ(symlink(target.c_str(), nameOf(first).c_str()), 0);
    ASSERT_EQ(symlink((folder / "nowhere").c_str(), nameOf(second).c_str()), 0);
    WriteWholeFile(nameOf(third), "old");

    // All three obstacles must be stepped over. Opening the first link would overwrite target, and
    // opening the second would create "nowhere".
    const UINT next = GetTempFileName(0, "L", 0, buffer);
    EXPECT_EQ(next, after(third));
    EXPECT_EQ(RealFolderOf(buffer) + "/" + Leaf(buffer), nameOf(next));
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_EQ(access((folder / "nowhere").c_str(), F_OK), -1) << "no file made through a link";
    EXPECT_EQ(ReadWholeFile(nameOf(third)), "old");
    // Removed by hand before TearDown, so the shutdown has no planted links or files left to move
    // into TMPDIR.
    std::filesystem::remove_all(inside);
}

// A number other than 0 is returned as it is and formatted into the name. The private folder is
// still made, since the name has to lead somewhere, but the file is left to the caller.
TEST_F(TempNameTest, GivenNumberOnlyBuildsTheName) {
    EXPECT_EQ(GetTempFileName(0, "PNQ", 0xBEEF, buffer), 0xBEEFu);
    EXPECT_EQ(Leaf(buffer), "PNQBEEF.TMP");
    EXPECT_EQ(Parent(RealFolderOf(buffer)), folder.path());
    EXPECT_EQ(access(buffer, F_OK), -1) << "no file";
}

TEST_F(TempNameTest, ReplacingTheFolderInTmpdirChangesNothingBehindTheName) {
    // Where others can write TMPDIR they can rename our folder away and put
    // one of theirs, with their own file, under its name.
    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    const std::string real = RealFolderOf(buffer);
    // An open descriptor stays with its directory through a rename, so names spelled through it
    // follow the folder to "moved-away".
    ASSERT_EQ(rename(real.c_str(), (folder / "moved-away").c_str()), 0);
    ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
    WriteWholeFile(real + "/" + Leaf(buffer), "planted");

    // Goes through the descriptor to the moved folder. Had the name spelled out the path under
    // TMPDIR, this would have truncated the planted file.
    HFILE file = _lcreat(buffer, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(_lwrite(file, "ours", 4), 4u);
    _lclose(file);
    EXPECT_EQ(ReadWholeFile(real + "/" + Leaf(buffer)), "planted") << "theirs untouched";
    EXPECT_EQ(ReadWholeFile(folder / ("moved-away/" + Leaf(buffer))), "ours");
    // The file deleted is the one in the moved folder. The folder now standing under the old path
    // is a different one, so the clean-up after the last file must leave it alone.
    EXPECT_EQ(DeleteFile(buffer), TRUE);
    EXPECT_TRUE(std::filesystem::exists(real)) << "their folder is not removed";
}

TEST_F(TempNameTest, FolderGoesWithItsLastFileAndComesBackForTheNext) {
    char second[MAX_PATH];
    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    ASSERT_NE(GetTempFileName(0, "INL", 0, second), 0u);
    const std::string real = RealFolderOf(buffer);
    EXPECT_EQ(DeleteFile(buffer), TRUE);
    // Deleting one of two files must keep the folder, or the second name would stop working.
    EXPECT_TRUE(std::filesystem::exists(real)) << "one file left in it";
    EXPECT_EQ(DeleteFile(second), TRUE);
    EXPECT_TRUE(Entries(folder.path()).empty()) << "the folder goes with its last file";

    // A name of the old folder leads nowhere now, never into another folder.
    HFILE stale = _lcreat(buffer, 0);
    EXPECT_EQ(stale, HFILE_ERROR);

    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    // The new folder gets a different name, so the earlier path cannot come to mean the new one.
    EXPECT_NE(RealFolderOf(buffer), real) << "a new folder";
    EXPECT_EQ(Parent(RealFolderOf(buffer)), folder.path());
}

TEST_F(TempNameTest, ShutdownMovesKeptFilesIntoTmpdir) {
    ASSERT_NE(GetTempFileName(0, "INL", 0, buffer), 0u);
    HFILE file = _lopen(buffer, OF_WRITE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(_lwrite(file, "log", 3), 3u);
    _lclose(file);
    const std::string leaf = Leaf(buffer);
    TempFolderShutdown();
    // The file's leaf is the only entry left in TMPDIR: it kept its name when it moved up, and the
    // emptied private folder was removed.
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{leaf});
    EXPECT_EQ(ReadWholeFile(folder / leaf), "log");
}

TEST_F(TempNameTest, ShutdownKeepsTheFolderWhenTheNameIsTakenInTmpdir) {
    ASSERT_NE(GetTempFileName(0, "INL", 0, buffer), 0u);
    const std::string real = RealFolderOf(buffer);
    // Takes the name the kept file would move to. The shutdown must neither overwrite this file
    // nor drop its own.
    WriteWholeFile(folder / Leaf(buffer), "someone else's");
    testing::internal::CaptureStderr();
    TempFolderShutdown();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists(real + "/" + Leaf(buffer))) << "nothing is lost";
    // The message names the folder left behind, so that the user can find the file in it.
    EXPECT_NE(said.find(real), std::string::npos) << said;
    EXPECT_EQ(ReadWholeFile(folder / Leaf(buffer)), "someone else's");
    // The shutdown left this folder on purpose, so the test clears it away itself.
    std::filesystem::remove_all(real);
}

TEST_F(TempNameTest, TheFolderComesFromTmpdir) {
    const std::string withSlashes = folder.path() + "//";
    struct Case {
        // A null tmpdir stands for the variable being unset, which differs from set but empty;
        // both lead to /tmp.
        const char *description;
        const char *tmpdir;
        std::string expectedParent;
    } const cases[] = {
        {"unset: /tmp", nullptr, "/tmp"},
        {"empty: /tmp", "", "/tmp"},
        {"trailing slashes dropped", withSlashes.c_str(), folder.path()},
    };
    for (const Case &c : cases) {
        ScopedEnv setting("TMPDIR", c.tmpdir);
        UINT number = GetTempFileName(0, "KT", 0, buffer);
        ASSERT_NE(number, 0u) << c.description;
        EXPECT_EQ(Parent(RealFolderOf(buffer)), c.expectedParent) << c.description;
        // Deleting the only file removes the private folder too. The next row then starts with a
        // new one from its own TMPDIR, and nothing stays behind in /tmp.
        EXPECT_EQ(DeleteFile(buffer), TRUE) << c.description;
    }
}

TEST_F(TempNameTest, RelativeTmpdirGivesAFullPath) {
    char cwd[MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    mkdir("sub", 0700);
    ScopedEnv setting("TMPDIR", "sub");
    UINT number = GetTempFileName(0, "R", 0, buffer);
    // Back to the old folder before the name is checked: a name that depended on the current
    // folder would stop resolving here.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(number, 0u);
    EXPECT_EQ(buffer[0], '/');
    EXPECT_EQ(Parent(RealFolderOf(buffer)), folder / "sub");
}

// A folder inside the scratch folder whose path is exactly `length` bytes.
std::string DeepFolder(const std::string &base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        // The loop condition keeps path shorter than length, so the subtraction cannot wrap below
        // 0.
        size_t segment = std::min<size_t>(200, length - path.size() - 1);
        if (segment == 0) { // no room for "/" and a name: lengthen the last one
            // One byte is left, which "/" alone would use up. The longer name is a new folder
            // beside the last one, so the mkdir below still has an existing parent.
            path += "e";
        } else {
            path += "/" + std::string(segment, 'd');
        }
        mkdir(path.c_str(), 0700);
    }
    return path;
}

TEST_F(TempNameTest, TmpdirMustFitMaxPath) {
    // One less than MAX_PATH leaves room for the zero end. The names handed out go through a
    // descriptor, so they stay short even under so long a folder.
    std::string fits = DeepFolder(folder.path(), MAX_PATH - 1);
    {
        ScopedEnv setting("TMPDIR", fits.c_str());
        ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u) << "the longest TMPDIR there is";
        EXPECT_LT(strlen(buffer), static_cast<size_t>(MAX_PATH));
        // Also removes the private folder, so the calls below cannot go on using it and have to
        // look at the too long TMPDIR.
        EXPECT_EQ(DeleteFile(buffer), TRUE);
    }
    std::string tooLong = fits + "/x";
    // Both ways in are tried: 0 creates a file, 7 only builds a name, and the length limit holds
    // for each.
    for (UINT unique : {0u, 7u}) {
        ScopedEnv setting("TMPDIR", tooLong.c_str());
        // Filled with 'x' so that an empty result must have been written by the call, not left
        // over from before.
        memset(buffer, 'x', sizeof buffer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetTempFileName(0, "PNQ", static_cast<UINT>(unique), buffer), 0u) << unique;
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(buffer, "") << unique;
    }
}

TEST_F(TempNameTest, UnusableTmpdirGivesZeroAndSaysWhy) {
    std::string file = folder / "plain-file";
    WriteWholeFile(file, "");
    struct Case {
        const char *description;
        std::string tmpdir;
        UINT unique;
        const char *reason;
    } const cases[] = {
        {"missing folder", folder / "missing", 0, "No such file or directory"},
        {"missing folder, given number", folder / "missing", 7, "No such file or directory"},
        {"a file, not a folder", file, 0, "Not a directory"},
        {"a file, given number", file, 7, "Not a directory"},
    };
    for (const Case &c : cases) {
        ScopedEnv setting("TMPDIR", c.tmpdir.c_str());
        memset(buffer, 'x', sizeof buffer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetTempFileName(0, "PNQ", c.unique, buffer), 0u) << c.description;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(buffer, "") << c.description;
        // The whole text is compared: the setting as the user gave it, the system's reason and the
        // hint, in a single line.
        EXPECT_EQ(said, "GetTempFileName: " + c.tmpdir + ": " + c.reason +
                            " (TMPDIR must name a folder where this user can create files)\n")
            << c.description;
    }
    // A missing TMPDIR is reported and must not be created as a side effect.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(TempNameTest, PrefixCannotReachIntoAnotherFolder) {
    // Three characters survive the cut of the prefix, enough for "../" to climb out of the folder,
    // so a slash is refused outright.
    EXPECT_EQ(GetTempFileName(0, "../", 0, buffer), 0u);
    EXPECT_EQ(GetTempFileName(0, "a/b", 0, buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(TempNameTest, FaultGivesZeroAndMakesNoFile) {
    // The injected failure hits the first call only; the second one below succeeds, and both are
    // counted.
    TestFailCall(TEST_FAULT_GETTEMPFILENAME, 0, 1);
    EXPECT_EQ(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    EXPECT_STREQ(buffer, "");
    // Not even the private folder may exist, so the fault has to strike before anything is
    // created.
    EXPECT_TRUE(Entries(folder.path()).empty());
    EXPECT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    EXPECT_EQ(TestCallCount("GetTempFileName"), 2u);
}

TEST_F(TempNameTest, HandlesNeverReachTheFoldersDescriptor) {
    ASSERT_NE(GetTempFileName(0, "PNQ", 0, buffer), 0u);
    const std::string spelled = Parent(buffer); // /proc/self/fd/N
    ASSERT_EQ(spelled.rfind("/proc/self/fd/", 0), 0u) << spelled;
    // The number at the end of "/proc/self/fd/N" is the descriptor itself, taken here as if it
    // were a file handle.
    const HFILE folderFd = static_cast<HFILE>(std::stoi(Leaf(spelled)));
    // If the close went through, the system could give the same number to another file or folder,
    // and every name already handed out would lead there.
    EXPECT_EQ(_lclose(folderFd), HFILE_ERROR) << "a stray close cannot redirect the names";
    EXPECT_EQ(_lwrite(folderFd, "x", 1), 0xFFFFu);
    // Still works after both attempts, so the descriptor behind the name was left open.
    EXPECT_EQ(DeleteFile(buffer), TRUE);
}

} // namespace
