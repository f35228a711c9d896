// The safe folder tree on Windows: the same interface and the same
// all-or-nothing commit as safe_tree.h (replaced entries moved aside until
// the last rename, put back on a failure), over handles of the system. Every
// folder is opened relative to its parent's handle and never through a
// reparse point (junction or symbolic link), so a name from an installer
// cannot reach outside the root; and a name that Windows would read as
// something else is refused: a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with or without an extension), a drive or stream
// (":"), a trailing dot or space, a backslash, a character Windows forbids,
// or a name that differs only by case from another file of the tree.
//
// Not yet on Windows: the journal (UseJournal takes none, so a tree that is
// killed leaves its temporaries), symbolic and hard links (refused with
// ENOTSUP), folder times and modes (files get their times).
//
// The Windows build includes this file first (-include), so that its guard
// stands for safe_tree.h and the engine's code includes the same header name
// on every host.
#ifndef SAFETREE_SAFE_TREE_H
#define SAFETREE_SAFE_TREE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commit_journal.h" // its NAME, for messages; there is no journal here
#include "host.h"           // EntryInfo

// What an entry keeps of its source beyond its bytes.
struct EntryAttributes {
    int mode = -1; // permission bits; -1: as created (not kept on Windows)
    bool hasTime = false;
    int64_t mtime = 0; // modification time: seconds since 1970, UTC
    uint32_t mtimeNsec = 0;
};

// Why the last failed call failed, beyond errno (EINVAL with System: a name
// that Windows would read as something else).
enum class TreeFault { None, System, Link, Conflict, Busy, Untrusted };

class SafeTree {
  public:
    // Each call's contract is safe_tree.h's; what differs here is said.
    SafeTree() = default;
    SafeTree(const SafeTree &) = delete;
    SafeTree &operator=(const SafeTree &) = delete;
    ~SafeTree();

    bool OpenRoot(const std::string &root);  // the root's path is in the system's code page
    bool UseJournal(std::string &recovered); // takes none (see above)
    bool MakeFolders(std::string_view relativeDir);
    // A C runtime descriptor (write-only, binary); EINVAL also for a name that
    // differs only by case from another entry of the tree.
    int CreateTemporary(std::string_view name, bool executable = false);
    // Modes are not kept: `modeSet` true, and the mode goes unused.
    int CreateTemporary(std::string_view name, uint32_t mode, bool &modeSet);
    void RecordSize(std::string_view name, uint64_t size); // no journal to record it in
    static bool ApplyAttributes(int fd, const EntryAttributes &attributes);
    bool AddSymlink(std::string_view name, std::string_view target,
                    const EntryAttributes &attributes);
    bool AddHardLink(std::string_view name, std::string_view existing);
    void SetFolderAttributes(std::string_view relativeDir, const EntryAttributes &attributes);
    bool FindConflict(std::string_view name, bool folder, bool *exists = nullptr);
    bool Commit(bool (*stop)() = nullptr);
    // Not yet here: a tree finds nothing in place (so no manifest of an
    // earlier install) and removes nothing.
    void RemoveInCommit(std::string_view, bool) {}
    void ReplaceInWhole(std::string_view) {}
    bool ListFolder(std::string_view, std::vector<std::string> &) {
        errno = ENOENT;
        return false;
    }
    bool Look(std::string_view, host::EntryInfo &) {
        errno = ENOENT;
        return false;
    }
    bool ReadSmallFile(std::string_view, uint64_t, std::string &) {
        errno = ENOENT;
        return false;
    }
    bool ReadFile(std::string_view, host::EntryInfo &, host::TakeBytes, void *) {
        errno = ENOENT;
        return false;
    }
    static bool InspectFile(int fd, host::EntryInfo &info);
    void Rollback();
    const std::string &FailedName() const { return failedName_; }
    TreeFault Fault() const { return fault_; }

  private:
    struct Pending {
        void *file;             // the temporary, kept for the rename or the removal
        void *dir;              // one of folders_, or the root
        std::wstring tempName;  // in dir
        std::wstring finalName; // in dir
        std::string name;       // relative to the root
        void *replaced;         // the entry it replaces, moved aside; null: none
        std::wstring backup;    // where that entry waits
    };
    // The folder's handle, owned by the tree; null with errno and fault_.
    void *OpenFolder(std::string_view relativeDir, bool create);
    bool Fail(std::string_view name, TreeFault fault, int code);
    bool RenamePending(size_t &done, bool (*stop)());
    void UndoRenames(size_t done);

    void *root_ = nullptr;
    std::map<std::wstring, void *> folders_; // beneath the root, by upper-cased name
    std::vector<void *> created_;            // folders made by the tree, creation order
    std::vector<std::wstring> createdRoot_;  // the root's missing parts, by path
    std::vector<Pending> pending_;
    std::set<std::wstring> entryNames_; // upper-cased, for names that differ by case
    std::string failedName_;
    TreeFault fault_ = TreeFault::None;
    unsigned counter_ = 0;
};

#endif
