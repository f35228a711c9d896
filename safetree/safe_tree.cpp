// Folders and files beneath a root, never through a link, put in place as one
// transaction (see safe_tree.h).
#include "safe_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "text_format.h"

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr char PART_SUFFIX[] = "part"; // a temporary being written
constexpr char OLD_SUFFIX[] = "old";   // a replaced entry, until the commit ends

std::string_view ParentOf(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::string_view BaseOf(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

size_t Depth(std::string_view dir) {
    return dir.empty() ? 0 : static_cast<size_t>(std::count(dir.begin(), dir.end(), '/')) + 1;
}

// What an openat of the folder `part` with O_NOFOLLOW ran into (a link
// gives ELOOP or ENOTDIR, depending on the host).
TreeFault FaultOf(int dirFd, const std::string &part, int code) {
    struct stat st;
    if (code != ELOOP && code != ENOTDIR)
        return TreeFault::System;
    if (fstatat(dirFd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return TreeFault::Link;
    return TreeFault::Conflict;
}

bool Exists(int dirFd, const std::string &name, struct stat *st = nullptr) {
    struct stat local;
    return fstatat(dirFd, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// A new file, never through a name that exists.
int CreateFileIn(int folder, const std::string &name, mode_t mode) {
    return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// A temporary of process `pid`: ".BASE.PID.N.part".
bool IsTemporaryOf(std::string_view name, long pid) {
    std::string_view suffix = ".part";
    if (name.size() < suffix.size() || name.front() != '.' ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    name.remove_suffix(suffix.size());
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    name = name.substr(0, dot); // drop the counter
    dot = name.rfind('.');
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", pid);
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == digits;
}

// Removes `name` in `dirFd`, a file or a whole folder, never through a link:
// descriptors for the depth of the folder only.
void RemoveTree(int dirFd, const std::string &name) {
    int fd = openat(dirFd, name.c_str(), FOLDER_FLAGS);
    if (fd < 0) {
        unlinkat(dirFd, name.c_str(), 0);
        return;
    }
    if (DIR *list = fdopendir(fd)) {
        std::vector<std::string> names;
        while (const dirent *entry = readdir(list))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        for (const std::string &child : names)
            if (unlinkat(dirfd(list), child.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
                RemoveTree(dirfd(list), child);
        closedir(list);
    } else {
        close(fd);
    }
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// Renames `from` to `to`, never replacing what is there (EEXIST). Where the
// file system has no such rename, a hard link does the same for a file; a
// folder falls back to a plain rename, which replaces an empty folder at
// most (a folder with entries or a file in the way fails it).
int RenameNoReplace(int dirFd, const std::string &from, const std::string &to, bool folder) {
    if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (folder) {
        if (renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0)
            return 0;
        if (errno == ENOTDIR || errno == ENOTEMPTY)
            errno = EEXIST; // a file or a folder with entries has the name
        return -1;
    }
    if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0)
        return -1;
    unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

// Undoes one rename of a commit, in whatever step it stopped: the replaced
// entry goes back over the new one in one rename, a new entry that replaced
// nothing is removed (a new folder with all it holds).
void UndoEntry(int dirFd, const JournalRename &r) {
    bool renamedIn = !Exists(dirFd, r.tempName);
    if (!r.backup.empty() && Exists(dirFd, r.backup)) {
        if (renamedIn || !Exists(dirFd, r.finalName))
            renameat(dirFd, r.backup.c_str(), dirFd, r.finalName.c_str());
    } else if (renamedIn && r.backup.empty()) {
        if (r.size == FOLDER_ENTRY)
            RemoveTree(dirFd, r.finalName);
        else
            unlinkat(dirFd, r.finalName.c_str(), 0);
    }
}

} // namespace

SafeTree::~SafeTree() {
    Rollback();
    CloseChain(0);
    for (const RootPart &part : rootParts_)
        close(part.parentFd);
    if (rootFd_ >= 0)
        close(rootFd_);
}

bool SafeTree::OpenRoot(const std::string &root) {
    // The root is the caller's own path: links in it are followed. Its missing
    // parts are created one by one and remembered for Rollback.
    std::string path = root.empty() ? std::string(".") : root;
    int fd = open(path.front() == '/' ? "/" : ".", FOLDER_FLAGS & ~O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        int next = openat(fd, part.c_str(), FOLDER_FLAGS & ~O_NOFOLLOW);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
                int saved = errno;
                close(fd);
                errno = saved;
                return false;
            }
            rootParts_.push_back({fcntl(fd, F_DUPFD_CLOEXEC, 3), part});
            next = openat(fd, part.c_str(), FOLDER_FLAGS & ~O_NOFOLLOW);
        }
        int saved = errno;
        close(fd);
        if (next < 0) {
            errno = saved;
            return false;
        }
        fd = next;
    }
    rootFd_ = fd;
    return true;
}

bool SafeTree::UseJournal(std::string &recovered) {
    recovered.clear();
    if (!journal_.Open(rootFd_))
        return Fail(CommitJournal::NAME, errno == EWOULDBLOCK ? TreeFault::Busy : TreeFault::System,
                    errno);
    JournalContents left;
    if (journal_.ReadLeft(left))
        Recover(left, recovered);
    if (!journal_.Start())
        return Fail(CommitJournal::NAME, TreeFault::System, errno);
    return true;
}

bool SafeTree::Fail(std::string_view name, TreeFault fault, int code) {
    failedName_ = std::string(name);
    fault_ = fault;
    errno = code;
    return false;
}

void SafeTree::CloseChain(size_t keep) {
    while (chain_.size() > keep) {
        close(chain_.back().fd);
        chain_.pop_back();
    }
    if (keep == 0) {
        chainPath_.clear();
    } else {
        size_t end = 0;
        for (size_t i = 0; i < keep; ++i)
            end = chainPath_.find('/', end + (i ? 1 : 0));
        chainPath_.resize(std::min(end, chainPath_.size()));
    }
}

// The chain holds the folders from the root to the one last opened; a folder
// on it, or beneath one on it, is reached without walking from the root.
int SafeTree::OpenFolder(std::string_view dir, bool create) {
    size_t depth = Depth(dir), keep = 0, end = 0;
    std::string_view chain = chainPath_;
    while (keep < depth && keep < chain_.size()) {
        size_t next = dir.find('/', end ? end + 1 : 0);
        next = next == std::string_view::npos ? dir.size() : next;
        if (chain.substr(0, next) != dir.substr(0, next) ||
            (next < chain.size() && chain[next] != '/'))
            break;
        end = next;
        ++keep;
    }
    if (keep == depth)
        return keep ? chain_[keep - 1].fd : rootFd_;
    CloseChain(keep);
    int fd = keep ? chain_[keep - 1].fd : rootFd_;
    for (size_t start = keep ? end + 1 : 0; start < dir.size();) {
        size_t stop = std::min(dir.find('/', start), dir.size());
        std::string part(dir.substr(start, stop - start));
        std::string_view path = dir.substr(0, stop);
        start = stop + 1;
        if (part.empty() || part == "." || part == "..") {
            Fail(path, TreeFault::System, EINVAL);
            return -1;
        }
        size_t staged = staged_.Find(path);
        bool inNew = !chain_.empty() && chain_.back().isNew;
        int next =
            openat(fd, staged != NameIndex::NONE ? stagedTemps_[staged].c_str() : part.c_str(),
                   FOLDER_FLAGS);
        bool isNew = inNew || staged != NameIndex::NONE;
        if (next < 0 && errno == ENOENT && create) {
            if (inNew) {
                if (mkdirat(fd, part.c_str(), 0755) == 0)
                    created_.emplace_back(path);
                else if (errno != EEXIST) {
                    Fail(path, TreeFault::System, errno);
                    return -1;
                }
                next = openat(fd, part.c_str(), FOLDER_FLAGS);
            } else {
                next = StageFolder(fd, ParentOf(path), path, part);
            }
            isNew = true;
        }
        if (next < 0) {
            int code = errno;
            Fail(path, FaultOf(fd, part, code), code);
            return -1;
        }
        chain_.push_back({next, isNew});
        chainPath_ = std::string(path);
        fd = next;
    }
    return fd;
}

// A new folder beneath folders that exist: made under a temporary name in
// its parent, and renamed in whole by the commit. Returns its descriptor.
int SafeTree::StageFolder(int parentFd, std::string_view parent, std::string_view path,
                          const std::string &part) {
    std::string dir(parent);
    // Recorded first, so that a tree killed right after the mkdir still has
    // the folder removed by the next one.
    if (tempFolders_.Add(dir))
        journal_.TempFolder(dir);
    std::string temp = NewTempName(part, PART_SUFFIX);
    if (mkdirat(parentFd, temp.c_str(), 0755) != 0)
        return -1;
    if (staged_.Add(path))
        stagedTemps_.push_back(temp);
    created_.emplace_back(path);
    pending_.push_back({std::move(dir), temp, part, {}, FOLDER_ENTRY, true, false});
    return openat(parentFd, temp.c_str(), FOLDER_FLAGS);
}

bool SafeTree::MakeFolders(std::string_view relativeDir) {
    return OpenFolder(relativeDir, true) >= 0;
}

std::string SafeTree::NewTempName(std::string_view base, const char *suffix) {
    if (pid_ == 0)
        pid_ = static_cast<long>(getpid());
    // Within the host's component limit.
    return Formatted(".%.*s.%ld.%u.%s", int(std::min<size_t>(base.size(), 200)), base.data(), pid_,
                     counter_++, suffix);
}

// Adds the entry `name` under a new temporary name in its folder (created
// when missing), made by call(make, folder, temporary name), which returns a
// descriptor, 0 for an entry without one, or -1 with errno (EEXIST: the
// name was taken, try another).
int SafeTree::AddEntry(std::string_view name, MakeEntry call, const void *make) {
    if (pendingNames_.Contains(name)) {
        Fail(name, TreeFault::Conflict, EEXIST);
        return -1;
    }
    std::string dir(ParentOf(name));
    int folder = OpenFolder(dir, true);
    if (folder < 0)
        return -1;
    std::string base(BaseOf(name));
    // In a new folder the entry is written under its own name: the folder
    // is renamed in whole.
    bool direct = !dir.empty() && chain_[Depth(dir) - 1].isNew;
    if (!direct && tempFolders_.Add(dir))
        journal_.TempFolder(dir);
    for (int attempt = 0; attempt < (direct ? 1 : 1000); ++attempt) {
        std::string temp = direct ? base : NewTempName(base, PART_SUFFIX);
        int r = call(make, folder, temp);
        if (r >= 0) {
            pendingNames_.Add(name);
            pendingOfName_.push_back(pending_.size());
            // Links need no size; a file's is recorded or looked up at the commit.
            pending_.push_back(
                {std::move(dir), std::move(temp), std::move(base), {}, -1, r == 0, direct});
            return r;
        }
        if (errno != EEXIST)
            break;
    }
    Fail(name, direct && errno == EEXIST ? TreeFault::Conflict : TreeFault::System, errno);
    return -1;
}

int SafeTree::AddFile(std::string_view name, mode_t mode) {
    return AddEntry(name, [mode](int folder, const std::string &temp) {
        return CreateFileIn(folder, temp, mode);
    });
}

int SafeTree::CreateTemporary(std::string_view name, bool executable) {
    return AddFile(name, executable ? 0755 : 0644);
}

int SafeTree::CreateTemporary(std::string_view name, uint32_t mode, bool &modeSet) {
    if (umask_ < 0) {
        umask_ = static_cast<int>(umask(077));
        umask(static_cast<mode_t>(umask_));
    }
    modeSet = (mode & ~0777u) == 0 && (mode & static_cast<uint32_t>(umask_)) == 0;
    return AddFile(name, modeSet ? static_cast<mode_t>(mode) : 0600);
}

void SafeTree::RecordSize(std::string_view name, uint64_t size) {
    size_t entry = pendingNames_.Find(name);
    if (entry == NameIndex::NONE)
        return;
    Pending &p = pending_[pendingOfName_[entry]];
    p.size = static_cast<long long>(size);
    p.sized = true;
}

bool SafeTree::ApplyAttributes(int fd, const EntryAttributes &attributes) {
    if (attributes.mode >= 0 && fchmod(fd, static_cast<mode_t>(attributes.mode & 07777)) != 0)
        return false;
    if (attributes.hasTime) {
        struct timespec times[2] = {
            {0, UTIME_NOW},
            {static_cast<time_t>(attributes.mtime), static_cast<long>(attributes.mtimeNsec)}};
        if (futimens(fd, times) != 0)
            return false;
    }
    return true;
}

bool SafeTree::AddSymlink(std::string_view name, std::string_view target,
                          const EntryAttributes &attributes) {
    std::string to(target);
    return AddEntry(name, [&](int folder, const std::string &temp) {
               if (symlinkat(to.c_str(), folder, temp.c_str()) != 0)
                   return -1;
               if (attributes.hasTime) {
                   struct timespec times[2] = {{0, UTIME_NOW},
                                               {static_cast<time_t>(attributes.mtime),
                                                static_cast<long>(attributes.mtimeNsec)}};
                   if (utimensat(folder, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                       int saved = errno;
                       unlinkat(folder, temp.c_str(), 0);
                       errno = saved == EEXIST ? EIO : saved;
                       return -1;
                   }
               }
               return 0;
           }) >= 0;
}

bool SafeTree::AddHardLink(std::string_view name, std::string_view existing) {
    size_t source = pendingNames_.Find(existing);
    if (source == NameIndex::NONE)
        return Fail(name, TreeFault::System, ENOENT);
    // A copy: adding the link may move pending_.
    std::string fromName = pending_[pendingOfName_[source]].tempName;
    int fromFd = OpenFolder(pending_[pendingOfName_[source]].dir, false);
    if (fromFd < 0)
        return false;
    // The chain may move to the link's own folder: keep the source's open.
    int held = fcntl(fromFd, F_DUPFD_CLOEXEC, 3);
    if (held < 0)
        return Fail(name, TreeFault::System, errno);
    int r = AddEntry(name, [&](int folder, const std::string &temp) {
        return linkat(held, fromName.c_str(), folder, temp.c_str(), 0);
    });
    close(held);
    return r >= 0;
}

void SafeTree::SetFolderAttributes(std::string_view relativeDir,
                                   const EntryAttributes &attributes) {
    folderAttributes_.emplace_back(relativeDir, attributes);
}

bool SafeTree::FindConflict(std::string_view name, bool folder, bool *exists) {
    fault_ = TreeFault::None;
    if (exists)
        *exists = false;
    // Names beneath a folder found missing have nothing to conflict with.
    std::string_view dir = ParentOf(name);
    if (!missing_.empty() && dir.substr(0, missing_.size()) == missing_ &&
        (dir.size() == missing_.size() || dir[missing_.size()] == '/'))
        return false;
    int dirFd = OpenFolder(dir, false);
    if (dirFd < 0) {
        if (errno != ENOENT)
            return true;
        missing_ = failedName_;
        return false;
    }
    struct stat st;
    std::string base(BaseOf(name));
    if (!Exists(dirFd, base, &st))
        return false;
    if (exists)
        *exists = true;
    if (folder && S_ISLNK(st.st_mode))
        return !Fail(name, TreeFault::Link, ELOOP);
    if (folder != S_ISDIR(st.st_mode))
        return !Fail(name, TreeFault::Conflict, folder ? ENOTDIR : EISDIR);
    return false;
}

// ---- The commit ----------------------------------------------------------

// Every final name against the tree, before anything is renamed: a folder
// where an entry goes is a conflict; anything else there is replaced, and
// gets the name it waits under until the commit ends.
bool SafeTree::CheckPending(size_t &failed, bool replace) {
    for (failed = 0; failed < pending_.size(); ++failed) {
        Pending &p = pending_[failed];
        if (p.direct)
            continue;
        int dirFd = OpenFolder(p.dir, false);
        if (dirFd < 0)
            return false;
        struct stat st;
        p.backup.clear();
        if (!p.sized)
            p.size = Exists(dirFd, p.tempName, &st) && S_ISREG(st.st_mode) ? st.st_size : -1;
        if (Exists(dirFd, p.finalName, &st)) {
            if (!replace)
                return Fail("", TreeFault::Taken, EEXIST);
            if (S_ISDIR(st.st_mode) || p.size == FOLDER_ENTRY)
                return Fail("", TreeFault::Conflict, S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
            p.backup = NewTempName(p.finalName, OLD_SUFFIX);
        } else if (errno != ENOENT) {
            return Fail("", TreeFault::System, errno);
        }
    }
    return true;
}

// Renames in order; on a failure the entry it stopped at is as it was.
bool SafeTree::RenamePending(size_t &done, bool (*stop)(), bool replace) {
    for (done = 0; done < pending_.size(); ++done) {
        if (stop && stop())
            return Fail("", TreeFault::None, ECANCELED);
        const Pending &p = pending_[done];
        if (p.direct)
            continue;
        int dirFd = OpenFolder(p.dir, false);
        if (dirFd < 0)
            return false;
        if (!p.backup.empty() && renameat(dirFd, p.finalName.c_str(), dirFd, p.backup.c_str()) != 0)
            return Fail("", TreeFault::System, errno);
        if (replace
                ? renameat(dirFd, p.tempName.c_str(), dirFd, p.finalName.c_str()) != 0
                : RenameNoReplace(dirFd, p.tempName, p.finalName, p.size == FOLDER_ENTRY) != 0) {
            int saved = errno;
            if (!p.backup.empty())
                renameat(dirFd, p.backup.c_str(), dirFd, p.finalName.c_str());
            if (!replace && saved == EEXIST)
                return Fail("", TreeFault::Taken, saved);
            return Fail(
                "", saved == EISDIR || saved == ENOTEMPTY ? TreeFault::Conflict : TreeFault::System,
                saved);
        }
    }
    return true;
}

void SafeTree::UndoRenames(size_t done) {
    while (done-- > 0) {
        const Pending &p = pending_[done];
        if (p.direct)
            continue;
        int dirFd = OpenFolder(p.dir, false);
        if (dirFd < 0)
            continue;
        CloseChain(Depth(p.dir)); // the chain must not keep a folder that goes
        UndoEntry(dirFd, {p.dir, p.tempName, p.finalName, p.backup, p.size});
    }
}

bool SafeTree::Commit(bool (*stop)(), bool replace) {
    fault_ = TreeFault::None;
    size_t at = 0;
    auto nameAt = [this](size_t i) {
        const Pending &p = pending_[i];
        return p.dir.empty() ? p.finalName : p.dir + "/" + p.finalName;
    };
    if (!CheckPending(at, replace)) {
        failedName_ = nameAt(at);
        return false;
    }
    if (journal_.IsOpen()) {
        std::vector<JournalRename> renames;
        renames.reserve(pending_.size());
        for (const Pending &p : pending_)
            if (!p.direct)
                renames.push_back({p.dir, p.tempName, p.finalName, p.backup, p.size});
        if (!journal_.BeginCommit(renames))
            return Fail(CommitJournal::NAME, TreeFault::System, errno);
    }
    if (!RenamePending(at, stop, replace)) {
        int saved = errno;
        TreeFault fault = fault_;
        std::string name = at < pending_.size() ? nameAt(at) : std::string();
        journal_.MarkRollback();
        UndoRenames(at);
        Fail(name, fault, saved);
        return false;
    }
    if (journal_.IsOpen())
        journal_.MarkDone();
    FinishCommit();
    return true;
}

// Everything is in place: the replaced entries go, the folders this tree
// created get their modes and times, and the journal has nothing to keep.
void SafeTree::FinishCommit() {
    for (const Pending &p : pending_) {
        if (p.backup.empty())
            continue;
        int dirFd = OpenFolder(p.dir, false);
        if (dirFd >= 0)
            unlinkat(dirFd, p.backup.c_str(), 0);
    }
    pending_.clear();
    pendingNames_.Clear();
    pendingOfName_.clear();
    staged_.Clear(); // renamed in: their own names now
    stagedTemps_.clear();
    CloseChain(0);
    ApplyFolderAttributes();
    created_.clear();
    for (const RootPart &part : rootParts_)
        close(part.parentFd);
    rootParts_.clear();
    tempFolders_.Clear();
    journal_.Remove();
}

// Deepest first, so that a folder made unwritable or unsearchable comes after
// everything beneath it; folders of one depth in the order they were given.
void SafeTree::ApplyFolderAttributes() {
    NameIndex created;
    for (const std::string &dir : created_)
        created.Add(dir);
    // Placed by a count of each depth: linear in the folders.
    std::vector<size_t> next; // by depth: where its next folder goes in `order`
    for (const auto &entry : folderAttributes_) {
        size_t depth = Depth(entry.first);
        if (depth >= next.size())
            next.resize(depth + 1);
        ++next[depth];
    }
    for (size_t depth = next.size(), at = 0; depth-- > 0;)
        at += std::exchange(next[depth], at);
    std::vector<size_t> order(folderAttributes_.size());
    for (size_t i = 0; i < folderAttributes_.size(); ++i)
        order[next[Depth(folderAttributes_[i].first)]++] = i;
    for (size_t i : order) {
        const auto &[dir, attributes] = folderAttributes_[i];
        if (!created.Contains(dir))
            continue;
        int fd = OpenFolder(dir, false);
        if (fd >= 0)
            ApplyAttributes(fd, attributes);
    }
    folderAttributes_.clear();
    CloseChain(0);
}

void SafeTree::Rollback() {
    // Newest first: a folder's entries go before the folder.
    for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
        if (p->direct)
            continue; // goes with its new folder
        int dirFd = OpenFolder(p->dir, false);
        if (dirFd < 0)
            continue;
        CloseChain(Depth(p->dir));
        if (p->size == FOLDER_ENTRY)
            RemoveTree(dirFd, p->tempName);
        else
            unlinkat(dirFd, p->tempName.c_str(), 0);
    }
    pending_.clear();
    pendingNames_.Clear();
    pendingOfName_.clear();
    staged_.Clear();
    stagedTemps_.clear();
    created_.clear();
    folderAttributes_.clear();
    tempFolders_.Clear();
    journal_.Remove();
    CloseChain(0);
    for (auto it = rootParts_.rbegin(); it != rootParts_.rend(); ++it) {
        unlinkat(it->parentFd, it->name.c_str(), AT_REMOVEDIR);
        close(it->parentFd);
    }
    rootParts_.clear();
}

// ---- Recovery of a tree that was cut short -------------------------------

bool SafeTree::RollForward(const std::vector<JournalRename> &renames) {
    // Every file whole first, where it waits or where it went.
    for (const JournalRename &r : renames) {
        int dirFd = r.size < 0 ? rootFd_ : OpenFolder(r.dir, false);
        struct stat st;
        if (r.size >= 0 &&
            (dirFd < 0 || !(Exists(dirFd, r.tempName, &st) || Exists(dirFd, r.finalName, &st)) ||
             !S_ISREG(st.st_mode) || st.st_size != r.size))
            return false;
    }
    for (const JournalRename &r : renames) {
        int dirFd = OpenFolder(r.dir, false);
        if (dirFd < 0)
            return false;
        if (!Exists(dirFd, r.tempName))
            continue; // renamed in before the cut
        if (!r.backup.empty() && Exists(dirFd, r.finalName) && !Exists(dirFd, r.backup) &&
            renameat(dirFd, r.finalName.c_str(), dirFd, r.backup.c_str()) != 0)
            return false;
        if (renameat(dirFd, r.tempName.c_str(), dirFd, r.finalName.c_str()) != 0)
            return false;
    }
    return true;
}

void SafeTree::RollBack(const std::vector<JournalRename> &renames) {
    for (auto it = renames.rbegin(); it != renames.rend(); ++it) {
        int dirFd = OpenFolder(it->dir, false);
        if (dirFd < 0)
            continue;
        CloseChain(Depth(it->dir));
        UndoEntry(dirFd, *it);
        RemoveTree(dirFd, it->tempName);
    }
}

void SafeTree::RemoveStaleTemporaries(const std::vector<std::string> &dirs, long pid) {
    for (const std::string &dir : dirs) {
        int fd = OpenFolder(dir, false);
        if (fd < 0)
            continue;
        int listFd = openat(fd, ".", FOLDER_FLAGS);
        DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (!list) {
            if (listFd >= 0)
                close(listFd);
            continue;
        }
        std::vector<std::string> stale;
        while (const dirent *entry = readdir(list))
            if (IsTemporaryOf(entry->d_name, pid))
                stale.emplace_back(entry->d_name);
        closedir(list);
        CloseChain(Depth(dir));
        for (const std::string &name : stale)
            RemoveTree(fd, name); // a file, or a new folder with what it holds
    }
}

void SafeTree::Recover(const JournalContents &left, std::string &recovered) {
    size_t count = left.renames.size();
    auto removeBackups = [&] {
        for (const JournalRename &r : left.renames) {
            int dirFd = r.backup.empty() ? -1 : OpenFolder(r.dir, false);
            if (dirFd >= 0)
                unlinkat(dirFd, r.backup.c_str(), 0);
        }
    };
    bool forward = left.stage == JournalStage::Done ||
                   (left.stage == JournalStage::Committing && RollForward(left.renames));
    // Undoing must not look, to a recovery after this one, like a commit
    // still to be finished.
    if (!forward && left.stage == JournalStage::Committing)
        journal_.MarkRollback();
    std::string outcome;
    if (forward) {
        removeBackups();
        RemoveStaleTemporaries(left.tempFolders, left.pid);
        outcome = Formatted("its commit of %zu entries is now finished", count);
    } else {
        RollBack(left.renames);
        RemoveStaleTemporaries(left.tempFolders, left.pid);
        outcome =
            left.stage == JournalStage::Preparing
                ? "its temporary files and new folders are removed"
                : Formatted("its commit of %zu entries is undone, the folder is as it was", count);
    }
    recovered = Formatted("an installation into this folder by process %ld was cut short: %s",
                          left.pid, outcome.c_str());
    CloseChain(0);
}
