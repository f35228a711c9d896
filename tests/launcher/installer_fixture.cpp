/*
 * Builds installers for the launcher tests, runs them as child processes and collects what they
 * leave behind. An installer is a copy of the launcher with the payload's offset written into its
 * slot and the payload appended. SetUp gives each test its own folder, and the child learns of the
 * temp folder and report path in it through its environment. A test therefore builds first, then
 * runs, and only then reads the report or lists the temp files. TearDown removes the folder unless
 * the test failed.
 */
#include "installer_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT only leaves this function. The caller carries on, with the failure recorded.
    ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> Bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

// The packed sizes are taken from the streams themselves and overwrite what the caller put in the
// header; its other fields are kept. The three parts follow each other without gaps, so the engine
// starts at header length + scriptPacked.
std::vector<uint8_t> MakePayload(PayloadHeader header, const std::vector<uint8_t> &script,
                                 const std::vector<uint8_t> &engine) {
    header.scriptPacked = static_cast<uint32_t>(script.size());
    header.enginePacked = static_cast<uint32_t>(engine.size());
    auto head = EncodePayloadHeader(header);
    std::vector<uint8_t> payload(head.begin(), head.end());
    payload.insert(payload.end(), script.begin(), script.end());
    payload.insert(payload.end(), engine.begin(), engine.end());
    return payload;
}

void InstallerTest::SetUp() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would otherwise turn into nested
    // folders.
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps test processes that run at the same time apart.
    dir = std::filesystem::temp_directory_path() /
          ("instkit-launcher-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    tmpDir = dir / "tmp";
    std::filesystem::create_directories(tmpDir);
    reportPath = dir / "engine-report.txt";
}

void InstallerTest::TearDown() {
    std::error_code ignored;
    // Gives back the rights on "setup" in case a test took them away, since its contents could not
    // be deleted without them. If it does not exist the error is ignored.
    std::filesystem::permissions(dir / "setup", std::filesystem::perms::owner_all, ignored);
    if (!HasFailure())
        std::filesystem::remove_all(dir, ignored);
}

std::filesystem::path InstallerTest::WriteInstaller(const std::vector<uint8_t> &payload,
                                                    const std::string &name) {
    std::vector<uint8_t> image = ReadFileBytes(LAUNCHER_PATH);
    // The slot takes the launcher's size before anything is appended, because that is where the
    // payload will start: with a launcher of 50000 bytes, at offset 50000.
    EXPECT_TRUE(WritePayloadSlot(image, static_cast<uint32_t>(image.size())));
    image.insert(image.end(), payload.begin(), payload.end());
    const auto path = dir / name;
    WriteFileBytes(path, image);
    // A newly written file has no execute permission, and without it the installer could not be
    // started.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::filesystem::path InstallerTest::BuildInstaller(const std::vector<uint8_t> &script,
                                                    const std::filesystem::path &engineLibrary,
                                                    PayloadHeader header) {
    // The same flag bit that goes into the header picks the packing, so the two agree for both
    // streams.
    const bool zip = header.flags & 0x0100;
    header.scriptSize = static_cast<uint32_t>(script.size());
    return WriteInstaller(
        MakePayload(header, PackStream(script, zip, 9, 0, "SCRIPT.TXT"),
                    PackStream(ReadFileBytes(engineLibrary), zip, 9, 0, "ENGINE.DLL")));
}

// Works relative to open folders, so no path grows with the depth and the system's path length
// limit is not met. O_NOFOLLOW keeps it from entering a symbolic link.
static void RemoveTree(int parentFd, const char *name) {
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR *folder = fdopendir(fd);
        // The names are gathered first, so that entries are not deleted while the folder is still
        // being read.
        std::vector<std::string> names;
        while (dirent *entry = folder ? readdir(folder) : nullptr)
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        for (const auto &n : names)
            if (unlinkat(fd, n.c_str(), 0) != 0)
                RemoveTree(fd, n.c_str());
        // After a successful fdopendir the descriptor belongs to the stream and closedir closes
        // it; only after a failure is it closed directly.
        if (folder)
            closedir(folder);
        else
            close(fd);
    }
    unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Removes the folders inside base with all they hold, but leaves base itself and the files
// directly in it.
void RemoveDeepFolder(const std::filesystem::path &base) {
    const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    DIR *folder = fdopendir(fd);
    std::vector<std::string> names;
    while (dirent *entry = folder ? readdir(folder) : nullptr)
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    for (const auto &n : names)
        RemoveTree(fd, n.c_str());
    if (folder)
        closedir(folder);
    else
        close(fd);
}

RunResult InstallerTest::Run(const std::filesystem::path &installer,
                             const std::vector<std::string> &args,
                             const std::map<std::string, std::string> &env) {
    return RunIn(-1, installer.string(), args, env);
}

// A folderFd of 0 or more becomes the child's current folder, and a relative installer path is
// then looked up from there. If the pipe or the start fails, the result keeps its default status
// and signal.
RunResult InstallerTest::RunIn(int folderFd, const std::string &installer,
                               const std::vector<std::string> &args,
                               const std::map<std::string, std::string> &env) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["TMPDIR"] = tmpDir.string();
    vars["INSTKIT_DISPLAY"] = "headless";
    vars["TEST_ENGINE_REPORT"] = reportPath.string();
    // The caller's variables come last, so they override both the inherited ones and those set
    // above.
    for (const auto &[key, value] : env)
        vars[key] = value;
    std::vector<std::string> envText;
    for (const auto &[key, value] : vars)
        envText.push_back(key + "=" + value);
    // Pointers are taken only once the strings are complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char *> envp, argv;
    for (auto &entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = installer;
    argv.push_back(program.data());
    std::vector<std::string> argCopy = args;
    for (auto &arg : argCopy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    RunResult result;
    if (pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error must be tied to the pipe before the pipe's own descriptors are closed in the
    // child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    if (folderFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, folderFd);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or the read loop would never see the end of the
    // pipe.
    close(pipeFds[1]);
    char buffer[4096];
    // Reading comes before waiting: a child that writes more than the pipe holds would otherwise
    // block while the parent waits for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.stderrText.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int wstatus = 0;
    // A child either exits or is killed by a signal, so at most one of the two fields is set.
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

// Each line is split at its first equals sign, so "a=b=c" gives key "a" and value "b=c". Lines
// without one are skipped, a repeated key keeps its last value, and a missing report gives an
// empty map.
std::map<std::string, std::string> InstallerTest::EngineReport() const {
    std::map<std::string, std::string> report;
    std::ifstream in(reportPath);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

std::vector<std::string> InstallerTest::TempFiles() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(tmpDir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to let tests compare them
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike TempFiles it also descends into subfolders, and it gives paths relative to tmpDir.
std::vector<std::string> InstallerTest::TempTree() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tmpDir))
        names.push_back(std::filesystem::relative(entry.path(), tmpDir).string());
    std::sort(names.begin(), names.end());
    return names;
}
