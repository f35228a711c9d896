// Writing files beneath one folder without ever leaving it: every folder is
// opened or created one component at a time with O_NOFOLLOW, so a name from
// an installer cannot reach outside through "..", an absolute path or a
// symbolic link planted in the tree.
//
// Files are written to temporary names in their own folder and renamed into
// place on Commit; Rollback removes every temporary file and every folder
// this tree created, so that the folder is left as it was.
#ifndef ENGINE_SAFE_TREE_H
#define ENGINE_SAFE_TREE_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

class SafeTree {
  public:
    SafeTree() = default;
    SafeTree(const SafeTree &) = delete;
    SafeTree &operator=(const SafeTree &) = delete;
    ~SafeTree();

    // Opens the root folder, creating it and its missing parents (the root
    // itself is the caller's choice and may be any path). False with errno.
    bool OpenRoot(const std::string &root);

    // Creates the folders of a relative name (IsSafeRelativeName) beneath the
    // root. False with errno; ELOOP/ENOTDIR when a component is a link or a
    // file.
    bool MakeFolders(std::string_view relativeDir);

    // Creates a new temporary file in the folder of `name` (creating that
    // folder), executable or not; returns its descriptor (write-only) or -1
    // with errno.
    int CreateTemporary(std::string_view name, bool executable = false);

    // Renames every temporary file to its name, in creation order. False with
    // errno at the first failure (the files renamed before it stay).
    bool Commit();

    // Removes the temporary files not yet committed and the folders this tree
    // created (deepest first, only when empty).
    void Rollback();

    // The name of the first pending file whose rename failed in Commit.
    const std::string &FailedName() const { return failedName_; }

  private:
    struct Pending {
        int dirFd;             // one of folders_, or the root
        std::string tempName;  // in dirFd
        std::string finalName; // in dirFd
        std::string name;      // relative to the root
    };
    struct Created {
        int parentFd; // one of folders_ or openFds_, or the root
        std::string name;
    };
    // The folder's descriptor, owned by the tree; -1 with errno.
    int OpenFolder(std::string_view relativeDir, bool create);

    int rootFd_ = -1;
    std::map<std::string, int> folders_; // beneath the root, by relative name
    std::vector<int> openFds_;           // parents of the root's created parts
    std::vector<Pending> pending_;
    std::vector<Created> created_; // creation order
    std::string failedName_;
    unsigned counter_ = 0;
};

#endif
