// The safe tree's host on POSIX: descriptors, *at() calls and O_NOFOLLOW
// (see host.h).
#include "host.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quiet_thread.h"
#include "safe_tree.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace host {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Fd(Handle handle) {
    return static_cast<int>(handle);
}

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool IsSafeComponent(std::string_view) {
    return true;
}

std::string FoldName(std::string_view name) {
    return std::string(name);
}

long ProcessId() {
    return static_cast<long>(getpid());
}

Handle OpenStart(const std::string &path, std::string &rest) {
    rest = path;
    return open(path.empty() || path.front() != '/' ? "." : "/", FOLDER_FLAGS & ~O_NOFOLLOW);
}

Handle OpenFolder(Handle dir, const std::string &name, bool follow) {
    int fd = openat(Fd(dir), name.c_str(), follow ? FOLDER_FLAGS & ~O_NOFOLLOW : FOLDER_FLAGS);
    return fd < 0 ? NO_HANDLE : fd;
}

bool MakeFolder(Handle dir, const std::string &name) {
    return mkdirat(Fd(dir), name.c_str(), 0755) == 0;
}

Handle Duplicate(Handle handle) {
    int fd = fcntl(Fd(handle), F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? NO_HANDLE : fd;
}

void Close(Handle handle) {
    if (handle != NO_HANDLE)
        close(Fd(handle));
}

namespace {

// Read once: an install looks at every file. (A plain variable, not a local
// static, whose guard would bring the C++ runtime's exception paths.)
uid_t effectiveUser = uid_t(-1);
uid_t EffectiveUser() {
    if (effectiveUser == uid_t(-1))
        effectiveUser = geteuid();
    return effectiveUser;
}

void Describe(const struct stat &st, EntryInfo &info) {
    info.kind = S_ISREG(st.st_mode)   ? Kind::File
                : S_ISDIR(st.st_mode) ? Kind::Folder
                : S_ISLNK(st.st_mode) ? Kind::Link
                                      : Kind::Other;
    info.size = st.st_size;
    info.mtime = st.st_mtim.tv_sec;
    info.mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    info.mode = st.st_mode & 07777;
    info.ours = st.st_uid == EffectiveUser() || st.st_uid == 0;
    info.links = static_cast<unsigned>(st.st_nlink);
}

} // namespace

bool Inspect(Handle dir, const std::string &name, EntryInfo &info) {
    struct stat st;
    if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    Describe(st, info);
    return true;
}

bool InspectFile(int fd, EntryInfo &info) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    Describe(st, info);
    return true;
}

bool ReadFile(Handle dir, const std::string &name, EntryInfo &info, TakeBytes take, void *context) {
    int fd = openat(Fd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !InspectFile(fd, info)) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
        return false;
    }
    char buffer[65536];
    int code = 0;
    while (info.kind == Kind::File) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : 0;
            break;
        }
        if (!take(context, buffer, static_cast<size_t>(n)))
            break;
    }
    close(fd);
    errno = code;
    return code == 0;
}

bool ListFolder(Handle dir, std::vector<std::string> &names) {
    names.clear();
    int fd = openat(Fd(dir), ".", FOLDER_FLAGS);
    DIR *list = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!list) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    while (const dirent *entry = readdir(list))
        if (std::string_view(entry->d_name) != "."sv && std::string_view(entry->d_name) != ".."sv)
            names.emplace_back(entry->d_name);
    closedir(list);
    return true;
}

int NewFile(Handle dir, const std::string &name, uint32_t mode) {
    return openat(Fd(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
}

bool CreatesWithMode(uint32_t mode) {
    static int mask = -1; // the process's, read once
    if (mask < 0) {
        mask = static_cast<int>(umask(077));
        umask(static_cast<mode_t>(mask));
    }
    return (mode & ~0777u) == 0 && (mode & static_cast<uint32_t>(mask)) == 0;
}

// Without `replace`: where the file system has no rename that never
// replaces, a hard link does the same for a file; a folder falls back to a
// plain rename, which replaces an empty folder at most (a folder with
// entries or a file in the way fails it).
bool Rename(Handle dir, const std::string &from, const std::string &to, bool replace, bool folder) {
    int fd = Fd(dir);
    if (replace)
        return renameat(fd, from.c_str(), fd, to.c_str()) == 0;
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (folder) {
        if (renameat(fd, from.c_str(), fd, to.c_str()) == 0)
            return true;
        if (errno == ENOTDIR || errno == ENOTEMPTY)
            errno = EEXIST; // a file or a folder with entries has the name
        return false;
    }
    if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0)
        return false;
    unlinkat(fd, from.c_str(), 0);
    return true;
}

bool Remove(Handle dir, const std::string &name, bool folder) {
    return unlinkat(Fd(dir), name.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
}

bool MakeSymlink(Handle dir, const std::string &name, const std::string &target,
                 const EntryAttributes &attributes) {
    if (symlinkat(target.c_str(), Fd(dir), name.c_str()) != 0)
        return false;
    if (attributes.hasTime) {
        struct timespec times[2] = {
            {0, UTIME_NOW},
            {static_cast<time_t>(attributes.mtime), static_cast<long>(attributes.mtimeNsec)}};
        if (utimensat(Fd(dir), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            int saved = errno;
            unlinkat(Fd(dir), name.c_str(), 0);
            errno = saved == EEXIST ? EIO : saved;
            return false;
        }
    }
    return true;
}

bool MakeHardLink(Handle fromDir, const std::string &from, Handle dir, const std::string &name) {
    return linkat(Fd(fromDir), from.c_str(), Fd(dir), name.c_str(), 0) == 0;
}

bool ApplyToFile(int fd, const EntryAttributes &attributes) {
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

bool ApplyToFolder(Handle dir, const EntryAttributes &attributes) {
    return ApplyToFile(Fd(dir), attributes);
}

Handle OpenHeld(Handle dir, const char *name) {
    // The lock belongs to the file that the name holds: a file that its
    // holder removed while this one waited for it is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd =
            openat(Fd(dir), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return NO_HANDLE;
        struct stat st, named;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EINVAL;
            return NO_HANDLE;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return NO_HANDLE;
        }
        if (fstatat(Fd(dir), name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            return fd;
        close(fd);
    }
    errno = EWOULDBLOCK;
    return NO_HANDLE;
}

bool ReadAll(Handle file, std::string &text) {
    char buffer[65536];
    text.clear();
    lseek(Fd(file), 0, SEEK_SET);
    for (ssize_t n; (n = read(Fd(file), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::string NotOwnFile(Handle file) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0)
        return "it cannot be examined";
    if (st.st_nlink != 1)
        return Formatted("it has %ju names (hard links): writing it would change a file elsewhere",
                         uintmax_t(st.st_nlink));
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return Formatted("it belongs to user %ju, not to user %ju who runs this installer, nor to "
                         "root",
                         uintmax_t(st.st_uid), uintmax_t(geteuid()));
    return std::string();
}

bool Truncate(Handle file, long long size) {
    return ftruncate(Fd(file), static_cast<off_t>(size)) == 0 &&
           lseek(Fd(file), static_cast<off_t>(size), SEEK_SET) == size;
}

bool Append(Handle file, std::string_view text) {
    return WriteAll(Fd(file), text.data(), text.size());
}

void RemoveHeld(Handle dir, const char *name, Handle file) {
    unlinkat(Fd(dir), name, 0);
    close(Fd(file));
}

bool SyncData(Handle file) {
    return fdatasync(Fd(file)) == 0;
}

bool SyncFolder(Handle dir) {
    return fsync(Fd(dir)) == 0;
}

namespace {

// Files closed with a flush are written back by a thread of the host's, a
// syncfs at a time while the caller writes on: one call writes many files
// back at once (their blocks merged into few requests), and the commit's
// own wait finds little left. Starting each file's writeback at its close
// cost one request to the disk a file: 0.3 s more on 20,000 small files.
// A round begins once ROUND_FILES files were closed since the last began
// (a few large files wait for the commit's syncfs, as they did for their
// writeback started at the close).
constexpr unsigned ROUND_FILES = 1024;
struct Flusher {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    pthread_t thread{};
    bool running = false, stopping = false;
    int fd = -1;         // of the file system written to
    unsigned closed = 0; // files closed since the last round began
};
Flusher flusher;

void *FlushRounds(void *) {
    pthread_mutex_lock(&flusher.mutex);
    while (!flusher.stopping) {
        if (flusher.closed < ROUND_FILES) {
            pthread_cond_wait(&flusher.changed, &flusher.mutex);
            continue;
        }
        flusher.closed = 0;
        pthread_mutex_unlock(&flusher.mutex);
        syncfs(flusher.fd); // a failure is the commit's syncfs's to tell
        pthread_mutex_lock(&flusher.mutex);
    }
    pthread_mutex_unlock(&flusher.mutex);
    return nullptr;
}

// Started by the first file closed with a flush, on its file system; where
// no thread can be had, the commit's syncfs does it all.
void NoteClosed(int fd) {
    if (!flusher.running) {
        flusher.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        flusher.stopping = false;
        flusher.closed = 0;
        flusher.running = flusher.fd >= 0 && StartQuietThread(flusher.thread, FlushRounds, nullptr);
        if (!flusher.running) {
            if (flusher.fd >= 0)
                close(flusher.fd);
            flusher.fd = -1;
            return;
        }
    }
    pthread_mutex_lock(&flusher.mutex);
    if (++flusher.closed == ROUND_FILES)
        pthread_cond_signal(&flusher.changed);
    pthread_mutex_unlock(&flusher.mutex);
}

} // namespace

unsigned RemovalThreads() {
    return 3;
}

void StopFlushing() {
    if (!flusher.running)
        return;
    pthread_mutex_lock(&flusher.mutex);
    flusher.stopping = true;
    pthread_cond_signal(&flusher.changed);
    pthread_mutex_unlock(&flusher.mutex);
    pthread_join(flusher.thread, nullptr);
    close(flusher.fd);
    flusher.fd = -1;
    flusher.running = false;
}

bool CloseFile(int fd, bool flush) {
    if (flush)
        NoteClosed(fd);
    return close(fd) == 0;
}

bool SyncFileSystem(Handle dir) {
    StopFlushing(); // its round, if one is under way, first: then the rest
    return syncfs(Fd(dir)) == 0;
}

} // namespace host
