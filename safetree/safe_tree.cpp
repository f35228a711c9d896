// Folders and files beneath a root, never through a link, put in place as one
// transaction (see safe_tree.h), over the host's primitives (host.h).
#include "safe_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <utility>

#include "quiet_thread.h"
#include "temp_names.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

using host::Handle;
using host::NO_HANDLE;

namespace {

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

// What opening the folder `part` without following a link ran into (a link
// gives ELOOP or ENOTDIR, depending on the host).
TreeFault FaultOf(Handle dir, const std::string &part, int code) {
    host::EntryInfo info;
    if (code != ELOOP && code != ENOTDIR)
        return TreeFault::System;
    if (host::Inspect(dir, part, info) && info.kind == host::Kind::Link)
        return TreeFault::Link;
    return TreeFault::Conflict;
}

bool Exists(Handle dir, const std::string &name, host::EntryInfo *info = nullptr) {
    host::EntryInfo local;
    return host::Inspect(dir, name, info ? *info : local);
}

// Removes `name` in `dir`, a file or a whole folder, never through a link:
// handles for the depth of the folder only.
void RemoveTree(Handle dir, const std::string &name) {
    Handle folder = host::OpenFolder(dir, name);
    if (folder == NO_HANDLE) {
        host::Remove(dir, name, false);
        return;
    }
    std::vector<std::string> names;
    host::ListFolder(folder, names);
    // Removed as a file first: a folder (which that refuses) is looked at
    // only then, so that a folder of files costs one call a file.
    for (const std::string &child : names) {
        host::EntryInfo info;
        if (!host::Remove(folder, child, false) && Exists(folder, child, &info) &&
            info.kind == host::Kind::Folder)
            RemoveTree(folder, child);
    }
    host::Close(folder);
    host::Remove(dir, name, true);
}

// Undoes one rename of a commit, in whatever step it stopped: the replaced
// entry goes back over the new one in one rename, a new entry that replaced
// nothing is removed (a new folder with all it holds).
void UndoEntry(Handle dir, const JournalRename &r) {
    if (r.tempName.empty()) { // a removal: what was moved aside comes back
        if (!r.backup.empty() && Exists(dir, r.backup) && !Exists(dir, r.finalName))
            host::Rename(dir, r.backup, r.finalName, false, false);
        return;
    }
    bool renamedIn = !Exists(dir, r.tempName);
    if (!r.backup.empty() && Exists(dir, r.backup)) {
        if (renamedIn && r.size == FOLDER_ENTRY)
            RemoveTree(dir, r.finalName); // the new folder that replaced a whole one
        if (renamedIn || !Exists(dir, r.finalName))
            host::Rename(dir, r.backup, r.finalName, true, false);
    } else if (renamedIn && r.backup.empty()) {
        if (r.size == FOLDER_ENTRY)
            RemoveTree(dir, r.finalName);
        else
            host::Remove(dir, r.finalName, false);
    }
}

// A replaced entry once the commit is done: a folder replaced in whole goes
// with all it holds.
// False with errno when something of it stays.
bool RemoveBackup(Handle dir, const std::string &backup, long long size) {
    if (size != FOLDER_ENTRY)
        return host::Remove(dir, backup, false);
    RemoveTree(dir, backup);
    if (!Exists(dir, backup))
        return true;
    errno = ENOTEMPTY;
    return false;
}

} // namespace

SafeTree::~SafeTree() {
    Rollback();
    CloseChain(0);
    for (const RootPart &part : rootParts_)
        host::Close(part.parent);
    host::Close(root_);
}

bool SafeTree::OpenRoot(const std::string &root) {
    // The root is the caller's own path: links in it are followed. Its missing
    // parts are created one by one and remembered for Rollback.
    std::string path;
    Handle dir = host::OpenStart(root.empty() ? std::string(".") : root, path);
    if (dir == NO_HANDLE)
        return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == "."sv)
            continue;
        Handle next = host::OpenFolder(dir, part, true);
        if (next == NO_HANDLE && errno == ENOENT) {
            if (!host::MakeFolder(dir, part) && errno != EEXIST) {
                int saved = errno;
                host::Close(dir);
                errno = saved;
                return false;
            }
            rootParts_.push_back({host::Duplicate(dir), part});
            next = host::OpenFolder(dir, part, true);
        }
        int saved = errno;
        host::Close(dir);
        if (next == NO_HANDLE) {
            errno = saved;
            return false;
        }
        dir = next;
    }
    root_ = dir;
    return true;
}

bool SafeTree::UseJournal(std::string &recovered, Finish finish) {
    recovered.clear();
    bool opened = journal_.Open(root_);
    JournalContents left;
    bool isLeft = opened && journal_.ReadLeft(left);
    if (!journal_.Problem().empty()) {
        recovered = journal_.Problem();
        journal_.Close(); // as it was found
        return Fail(CommitJournal::NAME, TreeFault::Untrusted, EPERM);
    }
    if (!opened)
        return Fail(CommitJournal::NAME, errno == EWOULDBLOCK ? TreeFault::Busy : TreeFault::System,
                    errno);
    // Every folder it names is reached without a link before anything is
    // done: a link on the way is a journal not to obey.
    auto throughLink = [this](const std::string &dir) {
        return OpenFolder(dir, false) == NO_HANDLE && fault_ == TreeFault::Link;
    };
    bool linked =
        isLeft && (std::any_of(left.tempFolders.begin(), left.tempFolders.end(), throughLink) ||
                   std::any_of(left.renames.begin(), left.renames.end(),
                               [&](const JournalRename &r) { return throughLink(r.dir); }));
    CloseChain(0);
    if (linked) {
        Format(recovered, "it names the folder \"%s\", which is a symbolic link",
               failedName_.c_str());
        journal_.Close();
        return Fail(CommitJournal::NAME, TreeFault::Untrusted, EPERM);
    }
    if (isLeft)
        Recover(left, recovered, finish);
    if (!journal_.Start())
        return Fail(CommitJournal::NAME, TreeFault::System, errno);
    return true;
}

bool SafeTree::Fail(std::string_view name, TreeFault fault, int code) {
    failedName_ = name;
    fault_ = fault;
    errno = code;
    return false;
}

void SafeTree::CloseChain(size_t keep) {
    while (chain_.size() > keep) {
        host::Close(chain_.back().dir);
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
Handle SafeTree::OpenFolder(std::string_view dir, bool create) {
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
        return keep ? chain_[keep - 1].dir : root_;
    CloseChain(keep);
    Handle folder = keep ? chain_[keep - 1].dir : root_;
    for (size_t start = keep ? end + 1 : 0; start < dir.size();) {
        size_t stop = std::min(dir.find('/', start), dir.size());
        std::string part(dir.substr(start, stop - start));
        std::string_view path = dir.substr(0, stop);
        start = stop + 1;
        if (!JudgeComponent(path, part))
            return NO_HANDLE;
        size_t staged = staged_.Find(host::FoldName(path));
        bool inNew = !chain_.empty() && chain_.back().isNew;
        Handle next =
            host::OpenFolder(folder, staged != NameIndex::NONE ? stagedTemps_[staged] : part);
        bool isNew = inNew || staged != NameIndex::NONE;
        if (next != NO_HANDLE && !isNew && create && replacing_.Contains(host::FoldName(path))) {
            host::Close(next); // replaced in whole: what goes in is staged anew
            next = NO_HANDLE;
            errno = ENOENT;
        }
        if (next == NO_HANDLE && errno == ENOENT && create) {
            if (inNew) {
                if (!host::MakeFolder(folder, part) && errno != EEXIST) {
                    Fail(path, TreeFault::System, errno);
                    return NO_HANDLE;
                }
                next = host::OpenFolder(folder, part);
            } else {
                next = StageFolder(folder, ParentOf(path), path, part);
            }
            isNew = true;
        }
        if (next == NO_HANDLE) {
            int code = errno;
            Fail(path, FaultOf(folder, part, code), code);
            return NO_HANDLE;
        }
        chain_.push_back({next, isNew});
        chainPath_ = path;
        folder = next;
    }
    return folder;
}

bool SafeTree::JudgeComponent(std::string_view path, std::string_view part) {
    if (part.empty() || part == "."sv || part == ".."sv || !host::IsSafeComponent(part))
        return Fail(path, TreeFault::System, EINVAL);
    return true;
}

// A new folder beneath folders that exist: made under a temporary name in
// its parent, and renamed in whole by the commit. Returns its handle.
Handle SafeTree::StageFolder(Handle parentDir, std::string_view parent, std::string_view path,
                             const std::string &part) {
    std::string dir(parent);
    // Recorded first, so that a tree killed right after the mkdir still has
    // the folder removed by the next one.
    if (tempFolders_.Add(dir))
        journal_.TempFolder(dir);
    std::string temp = NewTempName(part, PART_SUFFIX);
    if (!host::MakeFolder(parentDir, temp))
        return NO_HANDLE;
    if (staged_.Add(host::FoldName(path)))
        stagedTemps_.push_back(temp);
    pending_.push_back({std::move(dir), temp, part, {}, FOLDER_ENTRY, true, false});
    return host::OpenFolder(parentDir, temp);
}

bool SafeTree::MakeFolders(std::string_view relativeDir) {
    return OpenFolder(relativeDir, true) != NO_HANDLE;
}

std::string SafeTree::NewTempName(std::string_view base, const char *suffix) {
    if (pid_ == 0)
        pid_ = host::ProcessId();
    return TemporaryName(base, pid_, counter_++, suffix);
}

// Adds the entry `name` under a new temporary name in its folder (created
// when missing), made by call(make, folder, temporary name), which returns a
// descriptor, 0 for an entry without one, or -1 with errno (EEXIST: the
// name was taken, try another).
int SafeTree::AddEntry(std::string_view name, MakeEntry call, const void *make) {
    std::string key = host::FoldName(name);
    if (size_t known = pendingNames_.Find(key); known != NameIndex::NONE) {
        // The same name, or (where the host folds case) one that differs only by case.
        uint32_t at = pendingOfName_[known];
        const Pending *p = at == IN_NEW_FOLDER ? nullptr : &pending_[at];
        bool same = p ? (p->dir.empty() ? p->finalName : p->dir + "/" + p->finalName) == name
                      : key == name; // such an entry's name is its own fold
        Fail(name, same ? TreeFault::Conflict : TreeFault::System, same ? EEXIST : EINVAL);
        return -1;
    }
    std::string dir(ParentOf(name));
    Handle folder = OpenFolder(dir, true);
    if (folder == NO_HANDLE)
        return -1;
    std::string base(BaseOf(name));
    if (!JudgeComponent(name, base))
        return -1;
    // In a new folder the entry is written under its own name: the folder
    // is renamed in whole.
    bool direct = !dir.empty() && chain_[Depth(dir) - 1].isNew;
    if (!direct && tempFolders_.Add(dir))
        journal_.TempFolder(dir);
    for (int attempt = 0; attempt < (direct ? 1 : 1000); ++attempt) {
        std::string temp = direct ? base : NewTempName(base, PART_SUFFIX);
        int r = call(make, folder, temp);
        if (r >= 0) {
            pendingNames_.Add(key);
            // Written under its own name where the commit renames its
            // folder: nothing of it is renamed, journaled or rolled back
            // alone, and its name says all there is to know of it.
            if (direct && key == name) {
                pendingOfName_.push_back(IN_NEW_FOLDER);
                return r;
            }
            pendingOfName_.push_back(uint32_t(pending_.size()));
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

int SafeTree::AddFile(std::string_view name, uint32_t mode) {
    return AddEntry(name, [mode](Handle folder, const std::string &temp) {
        return host::NewFile(folder, temp, mode);
    });
}

int SafeTree::CreateTemporary(std::string_view name, bool executable) {
    return AddFile(name, executable ? 0755 : 0644);
}

int SafeTree::CreateTemporary(std::string_view name, uint32_t mode, bool &modeSet) {
    modeSet = host::CreatesWithMode(mode);
    return AddFile(name, modeSet ? mode : 0600);
}

void SafeTree::RecordSize(std::string_view name, uint64_t size) {
    size_t entry = pendingNames_.Find(host::FoldName(name));
    if (entry == NameIndex::NONE || pendingOfName_[entry] == IN_NEW_FOLDER)
        return; // a size is for the journal, which has no such entry
    Pending &p = pending_[pendingOfName_[entry]];
    p.size = static_cast<long long>(size);
    p.sized = true;
}

bool SafeTree::CloseTemporary(int fd) {
    return host::CloseFile(fd, journal_.IsOpen());
}

bool SafeTree::ApplyAttributes(int fd, const EntryAttributes &attributes) {
    return host::ApplyToFile(fd, attributes);
}

bool SafeTree::AddSymlink(std::string_view name, std::string_view target,
                          const EntryAttributes &attributes) {
    std::string to(target);
    return AddEntry(name, [&](Handle folder, const std::string &temp) {
               return host::MakeSymlink(folder, temp, to, attributes) ? 0 : -1;
           }) >= 0;
}

bool SafeTree::AddHardLink(std::string_view name, std::string_view existing) {
    std::string key = host::FoldName(existing); // for an entry in a new folder, its name
    size_t source = pendingNames_.Find(key);
    if (source == NameIndex::NONE)
        return Fail(name, TreeFault::System, ENOENT);
    // A copy: adding the link may move pending_.
    uint32_t at = pendingOfName_[source];
    std::string fromName(at == IN_NEW_FOLDER ? BaseOf(key) : pending_[at].tempName);
    std::string fromDir(at == IN_NEW_FOLDER ? ParentOf(key) : pending_[at].dir);
    Handle from = OpenFolder(fromDir, false);
    if (from == NO_HANDLE)
        return false;
    // The chain may move to the link's own folder: keep the source's open.
    Handle held = host::Duplicate(from);
    if (held == NO_HANDLE)
        return Fail(name, TreeFault::System, errno);
    int r = AddEntry(name, [&](Handle folder, const std::string &temp) {
        return host::MakeHardLink(held, fromName, folder, temp) ? 0 : -1;
    });
    host::Close(held);
    return r >= 0;
}

void SafeTree::SetFolderAttributes(std::string_view relativeDir,
                                   const EntryAttributes &attributes) {
    // Kept only for a folder that is, or lies in, one this tree made: the
    // chain knows, so no list of every folder made (for a deep tree, the
    // square of its depth) is kept.
    if (OpenFolder(relativeDir, false) != NO_HANDLE && !chain_.empty() && chain_.back().isNew)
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
    Handle dirHandle = OpenFolder(dir, false);
    if (dirHandle == NO_HANDLE) {
        if (errno != ENOENT)
            return true;
        missing_ = failedName_;
        return false;
    }
    host::EntryInfo info;
    std::string base(BaseOf(name));
    if (!JudgeComponent(name, base))
        return true;
    if (!Exists(dirHandle, base, &info))
        return false;
    if (exists)
        *exists = true;
    if (folder && info.kind == host::Kind::Link)
        return !Fail(name, TreeFault::Link, ELOOP);
    if (folder != (info.kind == host::Kind::Folder))
        return !Fail(name, TreeFault::Conflict, folder ? ENOTDIR : EISDIR);
    return false;
}

void SafeTree::ReplaceInWhole(std::string_view relativeDir) {
    replacing_.Add(host::FoldName(relativeDir));
}

bool SafeTree::ListFolder(std::string_view relativeDir, std::vector<std::string> &names) {
    Handle dir = OpenFolder(relativeDir, false);
    return dir != NO_HANDLE && host::ListFolder(dir, names);
}

void SafeTree::RemoveInCommit(std::string_view name, bool folder) {
    Pending p;
    p.dir = ParentOf(name);
    p.finalName = BaseOf(name);
    p.size = folder ? REMOVED_FOLDER : REMOVED_ENTRY;
    p.sized = true;
    pending_.push_back(std::move(p));
}

bool SafeTree::Look(std::string_view name, host::EntryInfo &info) {
    Handle dir = OpenFolder(ParentOf(name), false);
    return dir != NO_HANDLE && Exists(dir, std::string(BaseOf(name)), &info);
}

bool SafeTree::InspectFile(int fd, host::EntryInfo &info) {
    return host::InspectFile(fd, info);
}

bool SafeTree::ReadFile(std::string_view name, host::EntryInfo &info, host::TakeBytes take,
                        void *context) {
    Handle dir = OpenFolder(ParentOf(name), false);
    return dir != NO_HANDLE && host::ReadFile(dir, std::string(BaseOf(name)), info, take, context);
}

bool SafeTree::ReadSmallFile(std::string_view name, uint64_t limit, std::string &text) {
    struct Bounded {
        std::string &text;
        uint64_t limit;
    } into{text, limit};
    // One byte past the limit at most: a file that grows is not read without bound.
    auto take = [](void *context, const char *bytes, size_t count) {
        Bounded &b = *static_cast<Bounded *>(context);
        b.text.append(bytes, count);
        return b.text.size() <= b.limit;
    };
    text.clear();
    host::EntryInfo info;
    if (!ReadFile(name, info, take, &into))
        return false;
    int code = info.kind != host::Kind::File                                     ? EINVAL
               : !info.ours || info.links != 1                                   ? EPERM
               : static_cast<uint64_t>(info.size) > limit || text.size() > limit ? EFBIG
                                                                                 : 0;
    if (code)
        text.clear();
    errno = code;
    return code == 0;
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
        if (p.tempName.empty()) {
            CheckRemoval(p);
            continue;
        }
        Handle dir = OpenFolder(p.dir, false);
        if (dir == NO_HANDLE)
            return false;
        host::EntryInfo info;
        p.backup.clear();
        if (!p.sized)
            p.size =
                Exists(dir, p.tempName, &info) && info.kind == host::Kind::File ? info.size : -1;
        if (Exists(dir, p.finalName, &info)) {
            if (!replace)
                return Fail("", TreeFault::Taken, EEXIST);
            bool isFolder = info.kind == host::Kind::Folder;
            bool inWhole = isFolder && p.size == FOLDER_ENTRY &&
                           replacing_.Contains(host::FoldName(
                               p.dir.empty() ? p.finalName : p.dir + "/" + p.finalName));
            if ((isFolder || p.size == FOLDER_ENTRY) && !inWhole)
                return Fail("", TreeFault::Conflict, isFolder ? EISDIR : ENOTDIR);
            p.backup = NewTempName(p.finalName, OLD_SUFFIX);
        } else if (errno != ENOENT) {
            return Fail("", TreeFault::System, errno);
        }
    }
    return true;
}

// A removal whose entry is there as it was meant (a file or link, or a
// folder) goes; anything else stays as it is, and so does all beneath a
// folder that is not there.
void SafeTree::CheckRemoval(Pending &p) {
    p.backup.clear();
    host::EntryInfo info;
    std::string name = p.dir.empty() ? p.finalName : p.dir + "/" + p.finalName;
    if (!Look(name, info) || (info.kind == host::Kind::Folder) != (p.size == REMOVED_FOLDER)) {
        fault_ = TreeFault::None;
        p.direct = true; // nothing to do
        return;
    }
    if (p.size == REMOVED_ENTRY)
        p.backup = NewTempName(p.finalName, OLD_SUFFIX);
}

// Renames in order; on a failure the entry it stopped at is as it was.
bool SafeTree::RenamePending(size_t &done, bool (*stop)(), bool replace) {
    for (done = 0; done < pending_.size(); ++done) {
        if (stop && stop())
            return Fail("", TreeFault::None, ECANCELED);
        const Pending &p = pending_[done];
        if (p.direct)
            continue;
        Handle dir = OpenFolder(p.dir, false);
        if (dir == NO_HANDLE)
            return false;
        // A folder goes with all it holds: nothing in it may stay open.
        CloseChain(Depth(p.dir));
        if (!p.backup.empty() && !host::Rename(dir, p.finalName, p.backup, true, false))
            return Fail("", TreeFault::System, errno);
        if (p.tempName.empty())
            continue; // a removal: moved aside at most
        if (!host::Rename(dir, p.tempName, p.finalName, replace, p.size == FOLDER_ENTRY)) {
            int saved = errno;
            if (!p.backup.empty())
                host::Rename(dir, p.backup, p.finalName, true, false);
            if (!replace && saved == EEXIST)
                return Fail("", TreeFault::Taken, saved);
            return Fail(
                "", saved == EISDIR || saved == ENOTEMPTY ? TreeFault::Conflict : TreeFault::System,
                saved);
        }
    }
    return true;
}

void SafeTree::RemoveIfEmpty(const std::string &dir, const std::string &name) {
    Handle parent = OpenFolder(dir, false);
    if (parent == NO_HANDLE)
        return;
    CloseChain(Depth(dir)); // the folder itself must not be held open
    host::Remove(parent, name, true);
}

void SafeTree::UndoRenames(size_t done) {
    while (done-- > 0) {
        const Pending &p = pending_[done];
        if (p.direct)
            continue;
        Handle dir = OpenFolder(p.dir, false);
        if (dir == NO_HANDLE)
            continue;
        CloseChain(Depth(p.dir)); // the chain must not keep a folder that goes
        UndoEntry(dir, {p.dir, p.tempName, p.finalName, p.backup, p.size});
    }
}

bool SafeTree::Commit(bool (*stop)(), bool replace, void (*done)()) {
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
        size_t i = 0;
        auto next = [&](JournalRename &r) {
            while (i < pending_.size() && pending_[i].direct)
                ++i;
            if (i == pending_.size())
                return false;
            const Pending &p = pending_[i++];
            r = {p.dir, p.tempName, p.finalName, p.backup, p.size};
            return true;
        };
        if (!journal_.BeginCommit(next))
            return Fail(CommitJournal::NAME, TreeFault::System, errno);
    }
    if (!RenamePending(at, stop, replace)) {
        int saved = errno;
        TreeFault fault = fault_;
        std::string name = at < pending_.size() ? nameAt(at) : std::string();
        journal_.MarkRollback();
        UndoRenames(at);
        SyncPendingFolders();
        Fail(name, fault, saved);
        return false;
    }
    if (journal_.IsOpen()) {
        SyncPendingFolders();
        journal_.MarkDone();
    }
    if (done)
        done();
    return FinishCommit();
}

void SafeTree::SyncPendingFolders() {
    NameIndex done;
    for (const Pending &p : pending_)
        if (!p.direct)
            SyncFolder(done, p.dir);
}

// Best effort: the renames are made, and a folder that cannot be flushed
// leaves them to the file system's own pace. Durable only where a journal
// can finish or undo the rest.
void SafeTree::SyncFolder(NameIndex &done, const std::string &dir) {
    if (!journal_.IsOpen() || !done.Add(dir))
        return;
    Handle folder = OpenFolder(dir, false);
    if (folder != NO_HANDLE)
        host::SyncFolder(folder);
}

namespace {

// The folders a commit replaced in whole, each removed with all it holds by
// whichever of a few threads takes it next: the end of an upgrade is the
// removal of the old version's files, many thousands.
struct OldFolders {
    struct Folder {
        Handle dir; // its parent's, this entry's own
        const std::string *name;
        size_t entry; // in the tree's pending entries
        int code;     // why it stays; 0: it went
    };
    std::vector<Folder> folders;
    size_t next = 0; // the next folder to take

    static void *Remove(void *self) {
        OldFolders &o = *static_cast<OldFolders *>(self);
        for (size_t at;
             (at = __atomic_fetch_add(&o.next, 1, __ATOMIC_RELAXED)) < o.folders.size();) {
            Folder &f = o.folders[at];
            if (f.dir == NO_HANDLE || !RemoveBackup(f.dir, *f.name, FOLDER_ENTRY))
                f.code = f.dir == NO_HANDLE ? EBADF : errno;
        }
        return nullptr;
    }
};

constexpr size_t MAX_HELPERS = 3;

} // namespace

// Everything is in place: the replaced entries go, the folders this tree
// created get their modes and times, and the journal has nothing to keep.
bool SafeTree::FinishCommit() {
    std::string leftover;
    int code = 0;
    OldFolders old;
    size_t last = SIZE_MAX; // the last file or link that stays
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Pending &p = pending_[i];
        if (p.backup.empty())
            continue;
        Handle dir = OpenFolder(p.dir, false);
        if (p.size == FOLDER_ENTRY) {
            old.folders.push_back(
                {dir == NO_HANDLE ? NO_HANDLE : host::Duplicate(dir), &p.backup, i, 0});
        } else if (dir == NO_HANDLE || !RemoveBackup(dir, p.backup, p.size)) {
            code = errno;
            last = i;
        }
    }
    CloseChain(0);
    pthread_t helpers[MAX_HELPERS];
    size_t started = 0;
    while (started < std::min<size_t>({host::RemovalThreads(), MAX_HELPERS, old.folders.size()}) &&
           StartQuietThread(helpers[started], OldFolders::Remove, &old))
        ++started;
    OldFolders::Remove(&old);
    for (size_t i = 0; i < started; ++i)
        pthread_join(helpers[i], nullptr);
    for (const OldFolders::Folder &f : old.folders) {
        host::Close(f.dir);
        if (f.code && (last == SIZE_MAX || f.entry > last)) {
            last = f.entry;
            code = f.code;
        }
    }
    if (last != SIZE_MAX) {
        const Pending &p = pending_[last];
        leftover = p.dir.empty() ? p.finalName : p.dir + "/" + p.finalName;
    }
    for (const Pending &p : pending_)
        if (p.size == REMOVED_FOLDER && !p.direct)
            RemoveIfEmpty(p.dir, p.finalName);
    pending_.clear();
    pendingNames_.Clear();
    pendingOfName_.clear();
    staged_.Clear(); // renamed in: their own names now
    stagedTemps_.clear();
    CloseChain(0);
    ApplyFolderAttributes();
    for (const RootPart &part : rootParts_)
        host::Close(part.parent);
    rootParts_.clear();
    tempFolders_.Clear();
    // The journal, marked done, keeps what could not be removed for the
    // next tree on this root.
    if (!leftover.empty()) {
        journal_.Close();
        return Fail(leftover, TreeFault::Leftover, code);
    }
    journal_.Remove();
    return true;
}

// Deepest first, so that a folder made unwritable or unsearchable comes after
// everything beneath it; folders of one depth in the order they were given.
void SafeTree::ApplyFolderAttributes() {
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
        Handle folder = OpenFolder(dir, false);
        if (folder != NO_HANDLE)
            host::ApplyToFolder(folder, attributes);
    }
    folderAttributes_.clear();
    CloseChain(0);
}

void SafeTree::Rollback() {
    host::StopFlushing();
    // Newest first: a folder's entries go before the folder.
    for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
        if (p->direct)
            continue; // goes with its new folder
        Handle dir = OpenFolder(p->dir, false);
        if (dir == NO_HANDLE)
            continue;
        CloseChain(Depth(p->dir));
        if (p->size == FOLDER_ENTRY)
            RemoveTree(dir, p->tempName);
        else
            host::Remove(dir, p->tempName, false);
    }
    pending_.clear();
    pendingNames_.Clear();
    pendingOfName_.clear();
    staged_.Clear();
    stagedTemps_.clear();
    folderAttributes_.clear();
    tempFolders_.Clear();
    journal_.Remove();
    CloseChain(0);
    // The root itself goes with the parts: nothing may keep it open.
    if (!rootParts_.empty()) {
        journal_.Close();
        host::Close(root_);
        root_ = NO_HANDLE;
    }
    for (auto it = rootParts_.rbegin(); it != rootParts_.rend(); ++it) {
        host::Remove(it->parent, it->name, true);
        host::Close(it->parent);
    }
    rootParts_.clear();
}

// ---- Recovery of a tree that was cut short -------------------------------

bool SafeTree::RollForward(const std::vector<JournalRename> &renames) {
    // Every file whole first, where it waits or where it went.
    for (const JournalRename &r : renames) {
        Handle dir = r.size < 0 ? root_ : OpenFolder(r.dir, false);
        host::EntryInfo info;
        if (r.size >= 0 && (dir == NO_HANDLE ||
                            !(Exists(dir, r.tempName, &info) || Exists(dir, r.finalName, &info)) ||
                            info.kind != host::Kind::File || info.size != r.size))
            return false;
    }
    for (const JournalRename &r : renames) {
        Handle dir = OpenFolder(r.dir, false);
        if (dir == NO_HANDLE)
            return false;
        if (r.tempName.empty()) { // a removal: moved aside, if it was not yet
            CloseChain(Depth(r.dir));
            if (!r.backup.empty() && Exists(dir, r.finalName) && !Exists(dir, r.backup) &&
                !host::Rename(dir, r.finalName, r.backup, false, false))
                return false;
            continue;
        }
        if (!Exists(dir, r.tempName))
            continue; // renamed in before the cut
        CloseChain(Depth(r.dir));
        if (!r.backup.empty() && Exists(dir, r.finalName) && !Exists(dir, r.backup) &&
            !host::Rename(dir, r.finalName, r.backup, true, false))
            return false;
        if (!host::Rename(dir, r.tempName, r.finalName, true, r.size == FOLDER_ENTRY))
            return false;
    }
    return true;
}

void SafeTree::RollBack(const std::vector<JournalRename> &renames) {
    for (auto it = renames.rbegin(); it != renames.rend(); ++it) {
        Handle dir = OpenFolder(it->dir, false);
        if (dir == NO_HANDLE)
            continue;
        CloseChain(Depth(it->dir));
        UndoEntry(dir, *it);
        if (!it->tempName.empty())
            RemoveTree(dir, it->tempName);
    }
}

void SafeTree::RemoveStaleTemporaries(const std::vector<std::string> &dirs, long pid) {
    for (const std::string &dir : dirs) {
        Handle folder = OpenFolder(dir, false);
        std::vector<std::string> names;
        if (folder == NO_HANDLE || !host::ListFolder(folder, names))
            continue;
        CloseChain(Depth(dir));
        for (const std::string &name : names)
            if (IsTemporaryName(name, pid, PART_SUFFIX))
                RemoveTree(folder, name); // a file, or a new folder with what it holds
    }
}

void SafeTree::Recover(const JournalContents &left, std::string &recovered, Finish finish) {
    size_t count = left.renames.size();
    auto removeBackups = [&] {
        for (const JournalRename &r : left.renames) {
            Handle dir = r.backup.empty() ? NO_HANDLE : OpenFolder(r.dir, false);
            if (dir != NO_HANDLE)
                RemoveBackup(dir, r.backup, r.size);
        }
        for (const JournalRename &r : left.renames)
            if (r.size == REMOVED_FOLDER)
                RemoveIfEmpty(r.dir, r.finalName);
    };
    bool forward = left.stage == JournalStage::Done ||
                   (left.stage == JournalStage::Committing && RollForward(left.renames));
    // Undoing must not look, to a recovery after this one, like a commit
    // still to be finished.
    if (!forward && left.stage == JournalStage::Committing)
        journal_.MarkRollback();
    // What was renamed is on the disk before the journal that says how goes.
    auto syncFolders = [&] {
        NameIndex done;
        for (const JournalRename &r : left.renames)
            SyncFolder(done, r.dir);
    };
    std::string outcome;
    if (forward) {
        syncFolders();
        if (finish)
            finish(*this, left);
        removeBackups();
        RemoveStaleTemporaries(left.tempFolders, left.pid);
        Format(outcome, "its commit of %zu entries is now finished", count);
    } else {
        if (left.stage != JournalStage::Preparing) // else no rename began
            RollBack(left.renames);
        syncFolders();
        RemoveStaleTemporaries(left.tempFolders, left.pid);
        outcome =
            left.stage == JournalStage::Preparing
                ? "its temporary files and new folders are removed"
                : Formatted("its commit of %zu entries is undone, the folder is as it was", count);
    }
    Format(recovered, "an installation into this folder by process %ld was cut short: %s", left.pid,
           outcome.c_str());
    CloseChain(0);
}
