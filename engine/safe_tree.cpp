// Folders and files beneath a root, never through a link (see safe_tree.h).
#include "safe_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW refuses a link in the opened component itself, so the code opens paths one component
// at a time. OpenRoot masks that flag out.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "a/b/c.txt" gives "a/b"; a name with no slash gives an empty view, which OpenFolder answers with
// the root.
std::string_view ParentOf(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::string_view BaseOf(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

// Rollback comes first because it removes entries relative to the descriptors closed below. After
// a successful Commit it finds both lists empty.
SafeTree::~SafeTree() {
    Rollback();
    for (const auto &folder : folders_)
        close(folder.second);
    for (int fd : openFds_)
        close(fd);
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
    // "/opt//app" starts at "/", opens "opt", skips the empty part and opens "app".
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
            // fd is closed further down, so Rollback needs its own duplicate of the parent;
            // openFds_ owns it until the destructor.
            created_.push_back({dup(fd), part});
            openFds_.push_back(created_.back().parentFd);
            next = openat(fd, part.c_str(), FOLDER_FLAGS & ~O_NOFOLLOW);
        }
        // close may change errno, so the result of openat is saved first.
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

// Each folder is opened once and kept, so that the descriptors in use grow
// with the folders of the tree, not with its files.
int SafeTree::OpenFolder(std::string_view relativeDir, bool create) {
    // An empty relativeDir skips the loop and returns the root's descriptor.
    int fd = rootFd_;
    for (size_t start = 0; start < relativeDir.size();) {
        // For "a/b" the first pass has end 1 and path "a", the second end 3 and path "a/b"; start
        // then becomes 4 and ends the loop.
        size_t end = std::min(relativeDir.find('/', start), relativeDir.size());
        std::string part(relativeDir.substr(start, end - start));
        std::string path(relativeDir.substr(0, end));
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
        if (auto known = folders_.find(path); known != folders_.end()) {
            fd = known->second;
            continue;
        }
        int next = openat(fd, part.c_str(), FOLDER_FLAGS);
        if (next < 0 && errno == ENOENT && create) {
            // Only a folder made here is recorded. If another process made it first (EEXIST), it
            // is opened like any existing one and Rollback leaves it alone.
            if (mkdirat(fd, part.c_str(), 0755) == 0)
                created_.push_back({fd, part});
            else if (errno != EEXIST)
                return -1;
            next = openat(fd, part.c_str(), FOLDER_FLAGS);
        }
        if (next < 0)
            return -1;
        folders_.emplace(std::move(path), next);
        fd = next;
    }
    return fd;
}

bool SafeTree::MakeFolders(std::string_view relativeDir) {
    return OpenFolder(relativeDir, true) >= 0;
}

int SafeTree::CreateTemporary(std::string_view name, bool executable) {
    int dirFd = OpenFolder(ParentOf(name), true);
    if (dirFd < 0)
        return -1;
    std::string base(BaseOf(name));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char suffix[48];
        // For "bin/tool", process 123 and counter 0 the name is ".tool.123.0.part". The counter
        // rises with each attempt, so a retry tries a new name.
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(getpid()),
                      counter_++);
        // Keep the temporary name within the host's component limit.
        std::string temp = "." + base.substr(0, 200) + suffix;
        int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0755 : 0644);
        if (fd >= 0) {
            // Recorded only once O_EXCL has proved the file new, so Rollback cannot delete a file
            // that was there before. The caller closes the returned descriptor; the tree keeps no
            // copy.
            pending_.push_back({dirFd, temp, base, std::string(name)});
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

// Each entry leaves pending_ only after its rename, so a failed one stays in front, where another
// Commit retries it or Rollback removes its temporary file.
bool SafeTree::Commit() {
    while (!pending_.empty()) {
        Pending &p = pending_.front();
        struct stat st;
        // A folder where the file goes cannot be replaced by a file.
        if (fstatat(p.dirFd, p.finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            failedName_ = p.name;
            errno = EISDIR;
            return false;
        }
        // Both names share one folder, so the rename stays on one file system and replaces an
        // existing file in one step.
        if (renameat(p.dirFd, p.tempName.c_str(), p.dirFd, p.finalName.c_str()) != 0) {
            failedName_ = p.name;
            return false;
        }
        pending_.erase(pending_.begin());
    }
    // Forgetting the folders makes them permanent: a later Rollback no longer removes them.
    created_.clear();
    return true;
}

void SafeTree::Rollback() {
    // Files go before folders, since a folder must be empty to be removed.
    for (const Pending &p : pending_)
        unlinkat(p.dirFd, p.tempName.c_str(), 0);
    pending_.clear();
    // A parent is recorded before its child, so "a", "a/b" is undone as "a/b", "a". A folder still
    // holding committed files fails to go and stays.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        unlinkat(it->parentFd, it->name.c_str(), AT_REMOVEDIR);
    created_.clear();
}
