// build, step 2: the sources' files and folders, in name order.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_steps.h"
#include "commands.h"
#include "tool_error.h"

namespace {

void CheckName(const std::string &name, const std::string &path) {
    if (!IsSafeRelativeName(name) || !FitsOnScriptLine(name))
        Fail(CLASS_UNSAFE, path + ": the name \"" + name + "\" cannot be installed safely");
}

// Walks a folder in byte order of names; links and special files are refused.
void Walk(const std::string &dir, const std::string &prefix, std::vector<SourceFile> &files,
          std::vector<std::string> &dirs) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        Fail(CLASS_IO, "cannot read " + dir + ": " + std::strerror(errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    int readErrno = errno;
    closedir(d);
    if (readErrno)
        Fail(CLASS_IO, "cannot read " + dir + ": " + std::strerror(readErrno));
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = dir + "/" + n, name = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
        CheckName(name, path);
        if (S_ISDIR(st.st_mode)) {
            dirs.push_back(name);
            Walk(path, name, files, dirs);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back({path, name, (st.st_mode & S_IXUSR) != 0});
        } else {
            Fail(CLASS_UNSAFE, path + " is a link or a special file; only files and folders go in");
        }
    }
}

} // namespace

void WalkSources(const std::vector<std::string> &sources, std::vector<SourceFile> &files,
                 std::vector<ScriptDir> &folders) {
    std::vector<std::string> dirs;
    for (const std::string &source : sources) {
        struct stat st;
        if (stat(source.c_str(), &st) != 0)
            Fail(CLASS_IO, "cannot read " + source + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            Walk(source, "", files, dirs);
        } else if (S_ISREG(st.st_mode)) {
            std::string name = BaseName(source);
            CheckName(name, source);
            files.push_back({source, name, (st.st_mode & S_IXUSR) != 0});
        } else {
            Fail(CLASS_UNSAFE, source + " is neither a file nor a folder");
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const SourceFile &a, const SourceFile &b) { return a.name < b.name; });
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].name == files[i - 1].name)
            Fail(CLASS_USAGE, "two sources give the name \"" + files[i].name +
                                  "\": " + files[i - 1].path + " and " + files[i].path);
    for (const SourceFile &f : files)
        if (std::binary_search(dirs.begin(), dirs.end(), f.name))
            Fail(CLASS_USAGE, "\"" + f.name + "\" is both a file and a folder");
    for (const std::string &d : dirs)
        folders.push_back({d, 0755, {}});
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            if (Interrupted()) {
                close(fd);
                CheckInterrupt();
            }
            continue;
        }
        if (n < 0) {
            int saved = errno;
            close(fd);
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(saved));
        }
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    return data;
}
