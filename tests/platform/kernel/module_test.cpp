// Libraries through the dynamic loader: Windows-style results, the loader's
// reason on standard error, no search for a name.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "windows.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each test gets a new fixture object, so the scratch folder is constructed before SetUp and lives
// until after the test body. Loads go through Load, which pairs the returned handle or code with
// the text printed for it.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { FaultsReset(); }

    // LoadLibrary with its standard error captured.
    HINSTANCE Load(const std::string &path, std::string *errorOutput) {
        // gtest allows one capture of standard error at a time and GetCapturedStderr ends it, so
        // Load must not be called while another capture is open.
        CaptureStderr();
        HINSTANCE result = LoadLibrary(path.c_str());
        *errorOutput = GetCapturedStderr();
        return result;
    }

    // The copy_file overload without an error code throws when the target exists, so each name can
    // be used once per folder.
    std::string CopyInto(const std::string &source, const std::string &name) {
        std::string path = folder / name;
        std::filesystem::copy_file(source, path);
        return path;
    }

    ScratchFolder folder;
};

// Each row checks three things: the code, the start of the message, and that the message is
// exactly one line.
TEST_F(LibraryTest, RefusalsGiveACodeBelow32AndOneLine) {
    std::string text = folder / "notes.txt";
    WriteWholeFile(text, "not a library\n");
    std::string empty = folder / "empty.so";
    WriteWholeFile(empty, "");
    // lineStart is compared as a prefix. Rows that stop after ": " leave the rest open, since that
    // part is the loader's or the system's own wording. The codes tell the cases apart: 2 for a
    // path that is not there, 3 for a path running through a plain file, 11 for something that is
    // no library, 20 for a missing dependency.
    struct Case {
        const char *description;
        std::string path;
        HINSTANCE code;
        std::string lineStart;
    } const cases[] = {
        {"missing file", folder / "missing.so", 2,
         "LoadLibrary: " + folder / "missing.so" + ": No such file or directory"},
        {"missing folder", folder / "nowhere/x.so", 2, "LoadLibrary: " + folder / "nowhere/x.so"},
        {"a file where a folder should be", text + "/x.so", 3, "LoadLibrary: " + text + "/x.so"},
        {"a text file", text, 11, "LoadLibrary: " + text + ": "},
        {"an empty file", empty, 11, "LoadLibrary: " + empty + ": "},
        {"a folder", folder.path(), 11, "LoadLibrary: " + folder.path() + ": not a regular file"},
        {"a library it needs is missing", DEPENDENT_LIBRARY_PATH, 20,
         std::string("LoadLibrary: ") + DEPENDENT_LIBRARY_PATH +
             ": libkernel_companion_library.so: "},
        {"no name", "", 2, "LoadLibrary: "},
    };
    for (const Case &c : cases) {
        std::string errorOutput;
        EXPECT_EQ(Load(c.path, &errorOutput), c.code) << c.description;
        // rfind with position 0 can match at the very start and nowhere else, so a result of 0
        // means "starts with" and anything else is npos.
        EXPECT_EQ(errorOutput.rfind(c.lineStart, 0), 0u) << c.description << ": " << errorOutput;
        // This must come before the next check: for empty text find returns npos, and size() - 1
        // wraps round to the same value, so no output at all would count as one line.
        ASSERT_FALSE(errorOutput.empty()) << c.description;
        // The first newline has to be the last character: in "ab\n" it is at 2 and the size is 3.
        EXPECT_EQ(errorOutput.find('\n'), errorOutput.size() - 1)
            << c.description << ": one line: " << errorOutput;
    }
}

TEST_F(LibraryTest, AGoodLibraryLoadsAndItsFunctionsAreFound) {
    std::string errorOutput;
    HINSTANCE library = Load(GOOD_LIBRARY_PATH, &errorOutput);
    // Values below 32 are error codes, so the test stops here rather than pass one on as a handle.
    ASSERT_GE(library, 32) << errorOutput;
    EXPECT_EQ(errorOutput, "");
    using AnswerProc = int (*)(void);
    // GetProcAddress returns an untyped function pointer; the cast has to match the real signature
    // of the exported function, as nothing checks it.
    auto answer = reinterpret_cast<AnswerProc>(GetProcAddress(library, "KernelTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(library, "NoSuchFunction"), nullptr);
    // MAKEINTRESOURCE(1) is the number 1 dressed up as a pointer, so it has to be refused before
    // anything reads it as text.
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCE(1)), nullptr) << "no ordinals";
    EXPECT_EQ(GetProcAddress(library, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(0, "KernelTestAnswer"), nullptr);

    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileName(library, path, sizeof path), 0);
    // Compared as paths, not strings: path equality goes component by component, so a doubled
    // slash in the build's path makes no difference.
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(GOOD_LIBRARY_PATH));
    FreeLibrary(library);
}

// The uses of the one handle go from 2 to 1 to 0, and the function stays reachable until the last
// one is given back.
TEST_F(LibraryTest, LoadingTwiceNeedsTwoFrees) {
    std::string errorOutput;
    HINSTANCE first = Load(GOOD_LIBRARY_PATH, &errorOutput);
    HINSTANCE second = Load(GOOD_LIBRARY_PATH, &errorOutput);
    ASSERT_GE(first, 32);
    EXPECT_EQ(second, first);
    FreeLibrary(first);
    EXPECT_NE(GetProcAddress(first, "KernelTestAnswer"), nullptr) << "one use left";
    FreeLibrary(first);
    // The handle value is unchanged but now belongs to no library, so the lookup has to fail
    // instead of reaching into unmapped code.
    EXPECT_EQ(GetProcAddress(first, "KernelTestAnswer"), nullptr) << "unloaded";
    FreeLibrary(first); // a stale handle does nothing
}

TEST_F(LibraryTest, ManyLibrariesKeepTheirHandlesAsTheTableGrows) {
    // Copies are separate files, so each is a library of its own.
    std::vector<std::string> paths;
    std::vector<HINSTANCE> handles;
    // Handles are kept while further libraries load, and nothing is checked until all nine are in.
    // An entry lost or mixed up when the table grew would then show below.
    for (int i = 0; i < 9; i++) {
        paths.push_back(CopyInto(GOOD_LIBRARY_PATH, "copy" + std::to_string(i) + ".so"));
        std::string errorOutput;
        handles.push_back(Load(paths.back(), &errorOutput));
        ASSERT_GE(handles.back(), 32) << errorOutput;
    }
    for (size_t i = 0; i < handles.size(); i++) {
        // Comparing each handle with the earlier ones covers every pair once, 36 for nine handles.
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(handles[i], handles[j]);
        char path[MAX_PATH];
        ASSERT_GT(GetModuleFileName(handles[i], path, sizeof path), 0);
        EXPECT_EQ(std::string(path), paths[i]);
        EXPECT_NE(GetProcAddress(handles[i], "KernelTestAnswer"), nullptr);
    }
    for (HINSTANCE handle : handles)
        FreeLibrary(handle);
}

TEST_F(LibraryTest, ARelativePathIsTheCurrentFolderNeverASearch) {
    CopyInto(GOOD_LIBRARY_PATH, "local.so");
    char cwd[MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The current folder belongs to the whole process. It is put back before the results are
    // checked, and no assertion stands between the two chdir calls after the first succeeds, so a
    // failed load cannot leave later tests in the scratch folder.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    std::string localError, systemError;
    HINSTANCE local = Load("local.so", &localError);
    // On the loader's search path, but not in this folder.
    HINSTANCE system = Load("libc.so.6", &systemError);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_GE(local, 32) << localError;
    EXPECT_EQ(system, 2) << "a bare name is not searched for";
    // The message has to name the file in the current folder, which shows where the bare name was
    // looked for.
    EXPECT_NE(systemError.find(folder / "libc.so.6"), std::string::npos) << systemError;
    FreeLibrary(local);
}

// In a private mount namespace: a folder that does not allow execution.
// Exit status 0 when the outcome is right (loaded from a sealed copy, or, when
// the copy cannot be made, refused with 5), 77 when no such folder can be made.
int LoadFromNoexecFolder(const std::string &folder, const std::string &errorFile, bool copies) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, nullptr) != 0)
        return 77;
    std::string copy = folder + "/engine.so";
    std::error_code error;
    if (!std::filesystem::copy_file(GOOD_LIBRARY_PATH, copy, error))
        return 1;
    FILE *errors = freopen(errorFile.c_str(), "w", stderr);
    if (errors == nullptr)
        return 2;
    if (!copies)
        TestFailCall(TEST_FAULT_SEALEDCOPY, 0, 1);
    HINSTANCE result = LoadLibrary(copy.c_str());
    fclose(errors);
    if (!copies)
        return result == 5 ? 0 : 3;
    char name[MAX_PATH];
    // Loaded by the file's own name: the sealed copy is how, not what.
    if (result < 32 || GetProcAddress(result, "KernelTestAnswer") == nullptr ||
        GetModuleFileName(result, name, sizeof name) == 0 || copy != name)
        return 4;
    // The file itself stays as it was, to be deleted by its maker.
    return std::filesystem::exists(copy) ? 0 : 5;
}

// Runs LoadFromNoexecFolder in a child; its standard error, or nullopt when
// no private mount namespace can be had here.
std::optional<std::string> InNoexecFolder(const ScratchFolder &folder, bool copies) {
    std::string mountPoint = folder / "noexec";
    std::string errorFile = folder / "stderr.txt";
    EXPECT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    pid_t child = fork();
    if (child == 0)
        _exit(LoadFromNoexecFolder(mountPoint, errorFile, copies));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0) << (copies ? "sealed copy" : "refusal");
    return ReadWholeFile(errorFile);
}

TEST_F(LibraryTest, ANoexecFolderLoadsThroughASealedCopy) {
    std::optional<std::string> said = InNoexecFolder(folder, true);
    if (!said)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*said, "");
}

TEST_F(LibraryTest, ANoexecFolderIsNamedWhenNoCopyCanBeMade) {
    std::optional<std::string> said = InNoexecFolder(folder, false);
    if (!said)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    std::string mountPoint = folder / "noexec";
    EXPECT_EQ(said->rfind("LoadLibrary: " + mountPoint + "/engine.so: ", 0), 0u) << *said;
    EXPECT_NE(
        said->find("(its folder does not allow execution: set TMPDIR to a folder that does)\n"),
        std::string::npos)
        << *said;
}

// FaultsReset serves merely as a function address and is not called through the pointer. No thunk
// is made, so the result equals the argument.
TEST(ProcInstance, IsTheFunctionItself) {
    FARPROC proc = reinterpret_cast<FARPROC>(&FaultsReset);
    EXPECT_EQ(MakeProcInstance(proc, 0), proc);
    FreeProcInstance(proc);
}

} // namespace
