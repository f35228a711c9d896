// build, step 2: the sources' folders, files and links, walked by descriptor.
//
// Each folder is opened once, relative to its parent and without following a
// link, and read through that descriptor; so no total path is ever formed and
// no entry can be swapped for a link between its check and its use. Every
// entry that cannot go in is reported, and the build stops only once the walk
// is done.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "build_steps.h"
#include "commands.h"
#include "script_rules.h"
#include "tool_error.h"

namespace {

// A name is "under" a folder when it starts with the folder's name and '/'.
bool IsUnder(const std::string &name, const std::string &folder) {
    // The size test comes first so that the index stays in range, and it also means that a folder
    // is not under itself. "lib/a" is under "lib"; "library" and "lib" are not.
    return name.size() > folder.size() && name[folder.size()] == '/' &&
           name.compare(0, folder.size(), folder) == 0;
}

// The entry's modification time, none later than `latest` (SOURCE_DATE_EPOCH).
ScriptTime TimeOf(const struct stat &st, const std::optional<int64_t> &latest) {
    if (latest && st.st_mtim.tv_sec >= *latest)
        return {true, *latest, 0};
    return {true, static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

struct Walker {
    const WalkOptions &options;
    SourceTree &tree;
    // Kept in the order found, because the first one's class becomes the exit status in
    // WalkSources.
    std::vector<WalkProblem> problems;

    void Problem(const char *errorClass, const std::string &text) {
        problems.push_back({errorClass, text});
    }

    // Opens `entry` of `dirFd` and stats it through the descriptor; -1 with
    // the problem recorded when either fails.
    int OpenChecked(int dirFd, const std::string &entry, int flags, const std::string &shown,
                    struct stat &st) {
        // On success the caller owns the descriptor and has to close it or hand it on.
        int fd = openat(dirFd, entry.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && fstat(fd, &st) == 0)
            return fd;
        // The message is built before the close, which could change errno.
        Problem(CLASS_IO, "cannot read " + shown + ": " + std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }

    bool Excluded(const std::string &name) const {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is the
        // base.
        std::string base = name.substr(name.rfind('/') + 1);
        for (const std::string &p : options.excludes)
            if (p.find('/') == std::string::npos
                    ? fnmatch(p.c_str(), base.c_str(), 0) == 0
                    : fnmatch(p.c_str(), name.c_str(), FNM_PATHNAME) == 0)
                return true;
        return false;
    }

    // With a file list: taken when listed or under a listed folder; walked
    // through (a folder above a listed name) when `through` comes back true.
    bool Selected(const std::string &name, bool &through) const {
        through = false;
        if (!options.listed)
            return true;
        const std::set<std::string> &listed = *options.listed;
        // Climbs from the name through the folders above it: a/b/c, then a/b, then a. The break
        // has to come before the resize, which needs a slash to cut at.
        for (std::string up = name;; up.resize(up.rfind('/'))) {
            if (listed.count(up))
                return true;
            if (up.find('/') == std::string::npos)
                break;
        }
        auto next = listed.upper_bound(name);
        through = next != listed.end() && IsUnder(*next, name);
        return false;
    }

    uint32_t ModeOf(const struct stat &st, const std::string &name) {
        uint32_t mode = st.st_mode & 07777;
        if (!(mode & 07000))
            return mode;
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        if (options.specialModes) {
            Warn(name + ": mode " + octal + " keeps its setuid, setgid or sticky bit");
            return mode;
        }
        Warn(name + ": mode " + octal +
             ": setuid, setgid and sticky bits dropped (--special-modes keeps them)");
        return mode & 0777;
    }

    // A regular file, open for reading without blocking (a FIFO swapped in
    // would otherwise hang the walk), checked through its descriptor.
    void AddFile(int dirFd, int folder, const std::string &entry, const std::string &name,
                 const std::string &shown, bool follow) {
        struct stat st;
        int fd = OpenChecked(dirFd, entry, follow ? 0 : O_NOFOLLOW, shown, st);
        if (fd < 0)
            return;
        close(fd);
        if (!S_ISREG(st.st_mode))
            return Problem(CLASS_UNSAFE, shown + (follow ? " points to something that is not a file"
                                                         : " is no longer a regular file"));
        if (options.zip && static_cast<uint64_t>(st.st_size) > UINT32_MAX)
            return Problem(CLASS_USAGE, shown + ": 4 GiB or more, which the ZIP framing cannot "
                                                "record (use --framing plain)");
        tree.files.push_back({name,
                              folder,
                              entry,
                              shown,
                              follow,
                              st.st_dev,
                              st.st_ino,
                              static_cast<uint64_t>(st.st_size),
                              ModeOf(st, name),
                              TimeOf(st, options.latestTime),
                              {}});
    }

    void AddLink(int dirFd, int folder, const std::string &entry, const std::string &name,
                 const std::string &shown, const struct stat &st) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = readlinkat(dirFd, entry.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return Problem(CLASS_IO, "cannot read the link " + shown + ": " +
                                         std::strerror(n < 0 ? errno : EAGAIN));
        target.resize(static_cast<size_t>(n));
        bool inside = SymlinkStaysInside(name, target) && FitsOnScriptLine(target);
        if (options.windows && (options.linksAsCopies || (!inside && options.followOutside))) {
            AddFile(dirFd, folder, entry, name, shown, true);
        } else if (options.windows) {
            Problem(CLASS_UNSAFE, shown + " -> " + target +
                                      ": a symbolic link, which a Windows installer does not "
                                      "make (--links-as-copies stores the file it points to)");
        } else if (inside) {
            tree.links.push_back({name, target, TimeOf(st, options.latestTime)});
        } else if (options.followOutside) {
            AddFile(dirFd, folder, entry, name, shown, true);
        } else {
            Problem(CLASS_UNSAFE, shown + " -> " + target +
                                      ": a link that leaves the tree (--follow-outside-links "
                                      "stores the file it points to)");
        }
    }

    // Walks the open folder `dirFd` (closed here), recorded as `folder`.
    void Walk(int dirFd, int folder, const std::string &prefix, const std::string &shownDir) {
        // On success the stream owns dirFd and closedir closes it; on failure the descriptor is
        // still ours to close.
        DIR *d = fdopendir(dirFd);
        if (!d) {
            close(dirFd);
            return Problem(CLASS_IO, "cannot read " + shownDir + ": " + std::strerror(errno));
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared first. After an error none of the folder's entries are visited, since a
        // partial list would silently leave files out.
        errno = 0;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        if (errno) {
            Problem(CLASS_IO, "cannot read " + shownDir + ": " + std::strerror(errno));
            closedir(d);
            return;
        }
        // The file system returns names in no promised order; sorting makes the walk and its
        // reports come out the same each time.
        std::sort(names.begin(), names.end());
        for (const std::string &entry : names) {
            CheckInterrupt();
            std::string name = prefix.empty() ? entry : prefix + "/" + entry;
            std::string shown = shownDir + "/" + entry;
            // The folder stays open while its entries are visited, because they are opened
            // relative to it. A deep tree therefore holds one descriptor for each level.
            Visit(dirfd(d), folder, entry, name, shown);
        }
        closedir(d);
    }

    void Visit(int dirFd, int folder, const std::string &entry, const std::string &name,
               const std::string &shown) {
        bool through = false;
        // Filtering comes before the stat and the name check, so an entry that the user left out
        // cannot cause a problem report.
        if (Excluded(name) || !(Selected(name, through) || through))
            return;
        struct stat st;
        // Looks at the link itself, not its target, so that links reach AddLink.
        if (fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Problem(CLASS_IO, "cannot read " + shown + ": " + std::strerror(errno));
        if (!IsSafeRelativeName(name) || !FitsOnScriptLine(name))
            return Problem(CLASS_UNSAFE,
                           shown + ": the name \"" + name + "\" cannot be installed safely");
        if (S_ISDIR(st.st_mode))
            return AddFolder(dirFd, folder, entry, name, shown, st);
        if (through)
            return; // only a folder leads to a listed name
        if (S_ISREG(st.st_mode))
            return AddFile(dirFd, folder, entry, name, shown, false);
        if (S_ISLNK(st.st_mode))
            return AddLink(dirFd, folder, entry, name, shown, st);
        Problem(CLASS_UNSAFE, shown + " is a special file; only files, folders and links go in");
    }

    void AddFolder(int dirFd, int parent, const std::string &entry, const std::string &name,
                   const std::string &shown, const struct stat &seen) {
        struct stat st;
        int fd = OpenChecked(dirFd, entry, O_DIRECTORY | O_NOFOLLOW, shown, st);
        if (fd < 0)
            return;
        if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
            close(fd);
            return Problem(CLASS_IO, shown + " changed while it was walked");
        }
        tree.dirs.push_back({name, ModeOf(st, name), TimeOf(st, options.latestTime)});
        tree.folders.push_back({parent, entry, st.st_dev, st.st_ino});
        Walk(fd, static_cast<int>(tree.folders.size() - 1), name, shown);
    }

    void Source(const std::string &source) {
        // A SOURCE is taken as the user names it, links followed.
        struct stat st;
        int fd = OpenChecked(AT_FDCWD, source, 0, source, st);
        if (fd < 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            // A source folder has no parent, hence -1, and gets no entry in dirs. With the empty
            // prefix its contents are named from inside it: bin/x in the source dist goes in as
            // bin/x, not dist/bin/x.
            tree.folders.push_back({-1, source, st.st_dev, st.st_ino});
            return Walk(fd, static_cast<int>(tree.folders.size() - 1), "", source);
        }
        close(fd);
        if (!S_ISREG(st.st_mode))
            return Problem(CLASS_UNSAFE, source + " is neither a file nor a folder");
        // A file given directly goes in under its last path part alone, so a/b.txt becomes b.txt.
        std::string name = BaseName(source);
        if (!IsSafeRelativeName(name) || !FitsOnScriptLine(name))
            return Problem(CLASS_UNSAFE,
                           source + ": the name \"" + name + "\" cannot be installed safely");
        if (Excluded(name))
            return;
        // AddFile opens the path again and repeats the file check on what it then finds; with
        // follow set, a source that is a link is accepted.
        AddFile(AT_FDCWD, -1, source, name, source, true);
    }
};

// Hard links are stored once: the first name, in payload order, holds the
// stream; the others are recorded as its further names.
// In place: a second list of every file was the walk's peak (150 MB of
// 300,000 files).
void FoldHardLinks(std::vector<SourceFile> &files) {
    std::map<std::pair<dev_t, ino_t>, size_t> first;
    size_t kept = 0;
    for (SourceFile &f : files) {
        auto [it, added] = first.try_emplace({f.dev, f.ino}, kept);
        if (!added)
            files[it->second].hardLinks.push_back(f.name);
        else if (&files[kept++] != &f)
            files[kept - 1] = std::move(f);
    }
    files.resize(kept);
}

// Two sources giving one name, a file where another source has a folder.
void CheckClashes(SourceTree &tree, std::vector<WalkProblem> &problems) {
    std::vector<std::pair<std::string, bool>> names; // name, is a folder
    for (const SourceFile &f : tree.files) {
        names.emplace_back(f.name, false);
        for (const std::string &h : f.hardLinks)
            names.emplace_back(h, false);
    }
    for (const ScriptLink &l : tree.links)
        names.emplace_back(l.name, false);
    for (const ScriptDir &d : tree.dirs)
        names.emplace_back(d.name, true);
    for (const auto &[name, folder] : names)
        if (IsReservedName(name))
            problems.push_back({CLASS_USAGE, "\"" + name +
                                                 "\" is a name that installs keep for themselves "
                                                 "(leave it out with --exclude)"});
    std::stable_sort(names.begin(), names.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 1; i < names.size(); ++i) {
        if (names[i].first != names[i - 1].first || (names[i].second && names[i - 1].second))
            continue;
        problems.push_back({CLASS_USAGE, "two sources give the name \"" + names[i].first + "\"" +
                                             (names[i].second != names[i - 1].second
                                                  ? ", once as a file and once as a folder"
                                                  : "")});
    }
    // Folders given by several sources are one folder: the first one's mode and time.
    std::stable_sort(tree.dirs.begin(), tree.dirs.end(),
                     [](const ScriptDir &a, const ScriptDir &b) { return a.name < b.name; });
    tree.dirs.erase(
        std::unique(tree.dirs.begin(), tree.dirs.end(),
                    [](const ScriptDir &a, const ScriptDir &b) { return a.name == b.name; }),
        tree.dirs.end());
}

// What a Windows installer cannot make: hard links (folded above unless
// stored as copies), and names that Windows cannot hold or reads as one.
void JudgeForWindows(const SourceTree &tree, std::vector<WalkProblem> &problems) {
    InstallScript names;
    names.dirs = tree.dirs;
    for (const SourceFile &f : tree.files) {
        names.files.push_back({});
        names.files.back().name = f.name;
        names.files.back().hardLinks = f.hardLinks;
        for (const std::string &link : f.hardLinks)
            problems.push_back({CLASS_UNSAFE, link + ": a hard link of " + f.name +
                                                  ", which a Windows installer does not make "
                                                  "(--links-as-copies stores a copy)"});
    }
    for (const NameProblem &p : JudgeWindowsNames(names))
        problems.push_back({CLASS_UNSAFE, p.reason});
}

} // namespace

SourceTree WalkSources(const std::vector<std::string> &sources, const WalkOptions &options) {
    SourceTree tree;
    Walker walker{options, tree, {}};
    for (const std::string &source : sources)
        walker.Source(source);
    std::stable_sort(tree.files.begin(), tree.files.end(),
                     [](const SourceFile &a, const SourceFile &b) { return a.name < b.name; });
    std::sort(tree.links.begin(), tree.links.end(),
              [](const ScriptLink &a, const ScriptLink &b) { return a.name < b.name; });
    if (!options.linksAsCopies) // each name its own copy otherwise
        FoldHardLinks(tree.files);
    if (options.windows)
        JudgeForWindows(tree, walker.problems);
    // The lists grew by doubling: up to twice what they hold stays reserved
    // for the whole build (of 300,000 files, some 50 MB).
    tree.files.shrink_to_fit();
    tree.dirs.shrink_to_fit();
    tree.links.shrink_to_fit();
    CheckClashes(tree, walker.problems);
    if (options.listed) {
        std::set<std::string> present;
        for (const SourceFile &f : tree.files) {
            present.insert(f.name);
            present.insert(f.hardLinks.begin(), f.hardLinks.end());
        }
        for (const ScriptLink &l : tree.links)
            present.insert(l.name);
        for (const ScriptDir &d : tree.dirs)
            present.insert(d.name);
        for (const std::string &wanted : *options.listed)
            if (!present.count(wanted))
                walker.problems.push_back(
                    {CLASS_IO, "\"" + wanted + "\" is in the file list but in no SOURCE"});
    }
    if (!walker.problems.empty()) {
        for (const WalkProblem &p : walker.problems)
            PrintError("build", p.errorClass, p.text);
        Fail(walker.problems.front().errorClass,
             std::to_string(walker.problems.size()) + " entr" +
                 (walker.problems.size() == 1 ? "y" : "ies") +
                 " cannot go in (each listed above); nothing was written");
    }
    return tree;
}

// A name from the command line, read as it stands: a FIFO there is waited
// on as cat would (a test holds a build under way so), only reading it.
std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data;
    struct stat st;
    // The size only saves reallocations. The loop reads until read returns 0, so a pipe, or a file
    // that grows or shrinks meanwhile, is read to its actual end.
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal can break off a read without any fault in the file. After an interrupt request
        // the descriptor is closed before CheckInterrupt throws; otherwise the read is tried
        // again.
        if (n < 0 && errno == EINTR) {
            if (Interrupted()) {
                close(fd);
                CheckInterrupt();
            }
            continue;
        }
        if (n < 0) {
            // The close may change errno, so the read's error is saved for the message.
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
