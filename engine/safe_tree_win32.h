// The safe folder tree on Windows: the same interface and the same
// all-or-nothing commit as safe_tree.h, over handles of the system. Every
// folder is opened relative to its parent's handle and never through a
// reparse point (junction or symbolic link), so a name from an installer
// cannot reach outside the root; and a name that Windows would read as
// something else is refused: a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with or without an extension), a drive or stream
// (":"), a trailing dot or space, a backslash, a character Windows forbids,
// or a name that differs only by case from another file of the tree.
//
// The Windows build includes this file first (-include), so that its guard
// stands for safe_tree.h and the engine's code includes the same header name
// on every host.
#ifndef ENGINE_SAFE_TREE_H
#define ENGINE_SAFE_TREE_H

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class SafeTree {
  public:
    // Each call's contract is safe_tree.h's; what differs here is said.
    SafeTree() = default;
    SafeTree(const SafeTree &) = delete;
    SafeTree &operator=(const SafeTree &) = delete;
    ~SafeTree();

    bool OpenRoot(const std::string &root); // the root's path is in the system's code page
    // Also EINVAL when a component is no safe Windows name; ELOOP for a
    // reparse point.
    bool MakeFolders(std::string_view relativeDir);
    // A C runtime descriptor (write-only, binary); also EINVAL for a name that
    // differs only by case from another file of the tree. `executable` has no
    // meaning on Windows.
    int CreateTemporary(std::string_view name, bool executable = false);
    bool Commit();
    void Rollback();
    const std::string &FailedName() const { return failedName_; }

  private:
    struct Pending {
        void *file;             // kept for the rename or the removal
        void *dir;              // one of folders_, or the root
        std::wstring finalName; // in dir
        std::string name;       // relative to the root
    };
    // The folder's handle, owned by the tree; null with errno.
    void *OpenFolder(std::string_view relativeDir, bool create);

    void *root_ = nullptr;
    std::map<std::wstring, void *> folders_; // beneath the root, by upper-cased name
    std::vector<void *> created_;            // folders made by the tree, creation order
    std::vector<std::wstring> createdRoot_;  // the root's missing parts, by path
    std::vector<Pending> pending_;
    std::set<std::wstring> fileNames_; // upper-cased, for names that differ by case
    std::string failedName_;
    unsigned counter_ = 0;
};

#endif
