// Writing files beneath one folder without ever leaving it: every folder is
// opened or created one component at a time with O_NOFOLLOW, so a name from
// an installer cannot reach outside through "..", an absolute path or a
// symbolic link planted in the tree.
//
// Files (and links) are written to temporary names in their own folder and
// put in place together by Commit, a transaction: every final name is
// checked against the tree before the first rename, a file that an entry
// replaces is moved aside until the last rename has succeeded, and a failed
// rename puts back what was renamed before it. Rollback removes every
// temporary file and every folder this tree created, so that the folder is
// left as it was.
//
// A folder that does not exist yet is made under a temporary name too, and
// what goes into it is written there under its own names: the commit renames
// the folder in whole, one rename for all it holds.
//
// With a journal (UseJournal) the tree also survives being killed: the
// journal records the folders holding its temporaries and, before the first
// rename, every rename of the commit, so that the next tree opened on the
// same root finishes or undoes what was cut short.
//
// Descriptors in use are bounded by the depth of the tree: only the folders
// from the root to the one last used stay open, and a file's only while its
// caller writes it.
//
// One algorithm for every host, over the primitives of host.h. Where a host
// lacks a thing, the call says so: on Windows a name that the system would
// read as something else (a device name, a stream, a trailing dot or space,
// a backslash) or that differs only by case from another entry of the tree
// is refused with EINVAL; links are refused with ENOTSUP; modes and folder
// times are not kept.
#ifndef SAFETREE_SAFE_TREE_H
#define SAFETREE_SAFE_TREE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commit_journal.h"
#include "host.h"
#include "name_index.h"

// What an entry keeps of its source beyond its bytes.
struct EntryAttributes {
    int mode = -1; // permission bits (07777 at most); -1: as created
    bool hasTime = false;
    int64_t mtime = 0; // modification time: seconds since 1970, UTC
    uint32_t mtimeNsec = 0;
};

// Why the last failed call failed, beyond errno.
enum class TreeFault {
    None,
    System,    // errno says it
    Link,      // a symbolic link on the way or in the way (never followed)
    Conflict,  // a file where a folder must be, or a folder where a file goes
    Busy,      // another tree holds the journal of this root
    Taken,     // a commit that keeps what is there met an entry of that name
    Untrusted, // a journal in the root that is not obeyed (UseJournal)
    Leftover,  // the commit stands, but an entry it replaced cannot be removed
               // (the journal keeps it for the next tree on the root)
};

class SafeTree {
  public:
    SafeTree() = default;
    SafeTree(const SafeTree &) = delete;
    SafeTree &operator=(const SafeTree &) = delete;
    ~SafeTree();

    // Opens the root folder, creating it and its missing parents (the root
    // itself is the caller's choice and may be any path). False with errno.
    bool OpenRoot(const std::string &root);

    // Takes the root's journal, first finishing or undoing what a tree that
    // was cut short left in it; `recovered` says what was done (empty when
    // nothing was left). False with Fault() Busy when another tree holds it;
    // with Fault() Untrusted when the journal found fails its checks
    // (commit_journal.h) and nothing of it is obeyed: `recovered` says why.
    // `finish`, when given, is called on a commit that is finished, before
    // the entries it moved aside go: what followed that commit and was cut
    // short may need them (the caller judges them like anything found).
    using Finish = void (*)(SafeTree &tree, const JournalContents &left);
    bool UseJournal(std::string &recovered, Finish finish = nullptr);

    // Creates the folders of a relative name (IsSafeRelativeName) beneath the
    // root. False with errno and Fault().
    bool MakeFolders(std::string_view relativeDir);

    // Creates a new temporary file in the folder of `name` (creating that
    // folder), executable or not (through the umask). Returns its descriptor
    // (write-only) or -1 with errno and Fault().
    int CreateTemporary(std::string_view name, bool executable = false);
    // With the permission bits `mode`, exactly: created with them
    // when the umask keeps them all (`modeSet` true), else readable by its
    // owner only until ApplyAttributes gives it its mode.
    int CreateTemporary(std::string_view name, uint32_t mode, bool &modeSet);

    // The size of a file added to the tree, once written: the journal
    // records it, and a commit is finished after a cut only while the file
    // still has it.
    void RecordSize(std::string_view name, uint64_t size);

    // Mode and time of a temporary file, through its descriptor, after its
    // last write. False with errno.
    static bool ApplyAttributes(int fd, const EntryAttributes &attributes);

    // Closes a descriptor of CreateTemporary once its file is written; with a
    // journal, its data is sent on its way to the disk, for the commit to
    // wait for all at once. False with errno when the close fails.
    bool CloseTemporary(int fd);

    // A symbolic link `name` -> `target`, created as a temporary link (never
    // followed) and committed with the files. The caller has judged that the
    // target stays inside the tree.
    bool AddSymlink(std::string_view name, std::string_view target,
                    const EntryAttributes &attributes);

    // `name` as a hard link to `existing`, a file added to this tree and not
    // yet committed.
    bool AddHardLink(std::string_view name, std::string_view existing);

    // Mode and time of a folder, set once Commit has put everything in place
    // (a folder's time changes as entries arrive), on folders this tree
    // created only.
    void SetFolderAttributes(std::string_view relativeDir, const EntryAttributes &attributes);

    // Folder of `name` (relative): whether the tree as it stands has a
    // conflict with putting a file (or, `folder`, a folder) there. Creates
    // nothing. True when it does, with Fault() and FailedName() saying
    // where; `exists`, when given, says whether an entry has that name.
    bool FindConflict(std::string_view name, bool folder, bool *exists = nullptr);

    // `name` (relative) goes in the commit: a file or a link is moved aside
    // like an entry the commit replaces and removed with those once it is
    // done (put back when it is undone); a folder (`folder`) is removed once
    // the commit is done, and only when it is empty by then (give folders
    // deepest first). Nothing there, or a folder where a file was meant (or
    // the reverse), is left as it is.
    void RemoveInCommit(std::string_view name, bool folder);

    // The folder `relativeDir`, which exists, is replaced in whole by the
    // commit: what goes into it is written into a new folder under a
    // temporary name, the commit moves the old one aside and renames the new
    // one in (two renames for all it holds), and the old one goes with all
    // it holds once the commit is done. The caller has judged that nothing
    // in it may be kept, and names it before anything is added beneath it.
    void ReplaceInWhole(std::string_view relativeDir);

    // The names in a folder of the tree as it stands, but "." and "..".
    bool ListFolder(std::string_view relativeDir, std::vector<std::string> &names);

    // What `name` (relative) is in the tree as it stands, never through a
    // link. False with errno (ENOENT: nothing has that name).
    bool Look(std::string_view name, host::EntryInfo &info);

    // The whole of a file of the tree as it stands: a regular file of this
    // user (or root) with one name, of at most `limit` bytes, opened without following
    // a link. False with errno: ENOENT nothing there, ELOOP a link, EINVAL not
    // a regular file, EPERM another owner or more names, EFBIG too large.
    bool ReadSmallFile(std::string_view name, uint64_t limit, std::string &text);
    // What `name` is, and when it is a regular file its bytes, handed to
    // `take` piece by piece (host::ReadFile), never through a link.
    bool ReadFile(std::string_view name, host::EntryInfo &info, host::TakeBytes take,
                  void *context);

    // What the file of a descriptor is (size, time, mode), e.g. a temporary
    // once written.
    static bool InspectFile(int fd, host::EntryInfo &info);

    // Puts every pending entry in place, all or none. `stop`, polled between
    // renames, abandons the commit (undone, Fault() None, errno ECANCELED).
    // Without `replace`, no rename replaces anything: a name taken by the
    // time it is renamed, even by someone else since it was checked, fails
    // the commit with Fault() Taken (errno EEXIST). False with errno,
    // Fault() and FailedName(): nothing of the commit is left in place, but
    // for Fault() Leftover, where everything is in place and the entry that
    // FailedName() had is left under its waiting name. `done`, when given,
    // runs once every rename is done and before the replaced entries go:
    // a kill in it leaves them to UseJournal's `finish`.
    bool Commit(bool (*stop)() = nullptr, bool replace = true, void (*done)() = nullptr);

    // Removes the temporary files not yet committed and the folders this tree
    // created (deepest first, only when empty).
    void Rollback();

    // The entry the last failure was about.
    const std::string &FailedName() const { return failedName_; }
    TreeFault Fault() const { return fault_; }

  private:
    struct Pending {
        std::string dir;       // relative to the root, "" for the root itself
        std::string tempName;  // in dir
        std::string finalName; // in dir
        std::string backup;    // in dir: where the replaced entry waits; empty: none
        long long size = -1;   // a file's size; -1 for a link, FOLDER_ENTRY
        bool sized = false;    // size known without looking
        bool direct = false;   // written under its own name in a new folder: no rename
    };
    struct RootPart {
        host::Handle parent; // owned
        std::string name;
    };

    // The folder's handle, owned by the chain; NO_HANDLE with errno and fault_.
    host::Handle OpenFolder(std::string_view relativeDir, bool create);
    // EINVAL for a component that no host takes as it is, or this one reads
    // as something else.
    bool JudgeComponent(std::string_view path, std::string_view part);
    void CloseChain(size_t keep);
    // make(folder, temporary name) as a call through a plain function, so
    // that each kind of entry shares AddEntry's one body.
    using MakeEntry = int (*)(const void *make, host::Handle folder, const std::string &temp);
    int AddEntry(std::string_view name, MakeEntry call, const void *make);
    template <typename Make> int AddEntry(std::string_view name, const Make &make) {
        return AddEntry(
            name,
            [](const void *m, host::Handle folder, const std::string &temp) {
                return (*static_cast<const Make *>(m))(folder, temp);
            },
            &make);
    }
    int AddFile(std::string_view name, uint32_t mode); // CreateTemporary's new file
    std::string NewTempName(std::string_view base, const char *suffix);
    bool Fail(std::string_view name, TreeFault fault, int code);
    // Commit's steps; each returns false with errno at the entry it stopped.
    bool CheckPending(size_t &failed, bool replace);
    bool RenamePending(size_t &done, bool (*stop)(), bool replace);
    void UndoRenames(size_t done);
    void CheckRemoval(Pending &p);
    void RemoveIfEmpty(const std::string &dir, const std::string &name);
    bool FinishCommit();
    // Flushes the folders that the renames changed, with a journal only.
    void SyncPendingFolders();
    void SyncFolder(NameIndex &done, const std::string &dir); // once per name in `done`
    void ApplyFolderAttributes();
    // Recovery of a journal left by a tree that was cut short.
    void Recover(const JournalContents &left, std::string &recovered, Finish finish);
    bool RollForward(const std::vector<JournalRename> &renames);
    void RollBack(const std::vector<JournalRename> &renames);
    void RemoveStaleTemporaries(const std::vector<std::string> &dirs, long pid);
    host::Handle StageFolder(host::Handle parentDir, std::string_view parent, std::string_view path,
                             const std::string &part);

    host::Handle root_ = host::NO_HANDLE;
    // The folders from the root down to chainPath_, one per component.
    struct ChainFolder {
        host::Handle dir; // owned
        bool isNew;       // the folder is, or lies in, a new folder of this tree
    };
    std::vector<ChainFolder> chain_;
    std::string chainPath_;
    // New folders not yet committed, by relative name (folded as the host
    // takes names), and their temporary names by the same number.
    NameIndex staged_;
    std::vector<std::string> stagedTemps_;
    NameIndex replacing_;             // folders replaced in whole, by folded name
    std::vector<RootPart> rootParts_; // parts of the root's path OpenRoot created
    std::vector<Pending> pending_;
    // The (folded) names of the entries added, but new folders, and by the
    // name's number its entry in pending_, or IN_NEW_FOLDER: an entry
    // written under its own name in a new folder, whose name is its own
    // fold, has none (at 300,000 files a record each was 50 MB).
    NameIndex pendingNames_;
    std::vector<uint32_t> pendingOfName_;
    static constexpr uint32_t IN_NEW_FOLDER = UINT32_MAX;
    std::vector<std::pair<std::string, EntryAttributes>> folderAttributes_;
    NameIndex tempFolders_; // folders holding temporaries
    CommitJournal journal_;
    std::string failedName_;
    TreeFault fault_ = TreeFault::None;
    std::string missing_; // FindConflict: a folder that does not exist
    long pid_ = 0;        // names the temporaries
    unsigned counter_ = 0;
};

#endif
