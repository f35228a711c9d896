// Files over POSIX descriptors: an HFILE is the descriptor itself, and each
// call is the system calls it names, holding nothing back, so an engine may
// use the descriptor directly between the calls and see the same file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults.h"
#include "kernel_internal.h"
#include "windows.h"

namespace {

constexpr UINT IO_ERROR = 0xFFFF;

// A new descriptor as an HFILE: never one of the standard streams (moved above
// them if they were closed) and never one too large for the 16-bit handle.
HFILE AsHandle(int fd) {
    if (fd < 0)
        return HFILE_ERROR;
    if (fd <= STDERR_FILENO) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
        if (fd < 0)
            return HFILE_ERROR;
    }
    if (fd > INT16_MAX) {
        close(fd);
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(fd);
}

// Only descriptors the layer could have handed out: the standard streams are
// never files of ours, so a stray handle cannot close or write into them.
// Nor the temporary folder's descriptors, which the names handed out go
// through.
bool IsFileHandle(HFILE file) {
    return file > STDERR_FILENO && !TempFolderDescriptor(file);
}

// Reads into `buffer` until `wanted` bytes or the end of the file: pipes and
// terminals deliver in pieces, so a short result means the end.
// IO_ERROR on a failed read.
UINT ReadWhole(int fd, char *buffer, UINT wanted) {
    UINT got = 0;
    while (got < wanted) {
        ssize_t n = read(fd, buffer + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return IO_ERROR;
        if (n == 0)
            break;
        got += static_cast<UINT>(n);
    }
    return got;
}

// The handles the layer handed out for files inside the temporary folder, by
// descriptor (an HFILE is at most INT16_MAX): their failed writes are said on
// standard error naming TMPDIR, since the caller can only tell that they
// failed.
bool tempHandles[INT16_MAX + 1];

HFILE NoteHandle(HFILE file, LPCSTR path) {
    if (file >= 0)
        tempHandles[file] = TempFolderHolds(path) != 0;
    return file;
}

bool IsTempHandle(HFILE file) {
    return file >= 0 && tempHandles[file];
}

UINT WriteFailed(HFILE file, int error) {
    if (IsTempHandle(file))
        fprintf(stderr, "_lwrite: a temporary file in %s: %s\n", TempFolderParent(),
                strerror(error));
    return IO_ERROR;
}

} // namespace

HFILE _lopen(LPCSTR path, int mode) {
    CountCall("_lopen");
    if (path == nullptr || FaultFires(TEST_FAULT_LOPEN))
        return HFILE_ERROR;
    // The sharing flags have no meaning on this host and are accepted as such.
    int access;
    switch (mode & 0x000F) {
    case OF_READ:
        access = O_RDONLY;
        break;
    case OF_WRITE:
        access = O_WRONLY;
        break;
    case OF_READWRITE:
        access = O_RDWR;
        break;
    default:
        return HFILE_ERROR; /* no such access mode */
    }
    int fd = open(path, access | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        close(fd);
        return HFILE_ERROR; /* a folder is no file to read */
    }
    return NoteHandle(AsHandle(fd), path);
}

HFILE _lcreat(LPCSTR path, int attributes) {
    CountCall("_lcreat");
    if (path == nullptr)
        return HFILE_ERROR;
    // Read-only (bit 0) makes a file that later opens only for reading; the
    // handle returned here still writes. Hidden and system have no meaning.
    mode_t permissions = (attributes & 1) != 0 ? 0444 : 0644;
    return NoteHandle(AsHandle(open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions)),
                      path);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    CountCall("_llseek");
    if (!IsFileHandle(file))
        return -1;
    if (origin == SEEK_END) {
        struct stat info;
        if (fstat(file, &info) != 0)
            return -1;
        off_t target = info.st_size + offset;
        if (target < 0 || target > INT32_MAX)
            return -1; /* refused before moving */
        return lseek(file, target, SEEK_SET) < 0 ? -1 : static_cast<LONG>(target);
    }
    if (origin != SEEK_SET && origin != SEEK_CUR)
        return -1; /* no such origin */
    // One system call: a target before the start is refused by it without
    // moving; one past what the 32-bit result can hold is moved back from,
    // so that a refused seek leaves the position as it was.
    off_t reached = lseek(file, offset, origin);
    if (reached < 0)
        return -1;
    if (reached > INT32_MAX) {
        lseek(file, reached - offset, SEEK_SET);
        return -1;
    }
    return static_cast<LONG>(reached);
}

UINT _lread(HFILE file, void *buffer, UINT count) {
    CountCall("_lread");
    if (FaultFires(TEST_FAULT_LREAD))
        return IO_ERROR;
    if (count == 0)
        return 0;
    if (!IsFileHandle(file) || buffer == nullptr)
        return IO_ERROR;
    return ReadWhole(file, static_cast<char *>(buffer), ReadSizeLimit(count));
}

// A count of 0 writes nothing and leaves the file as it is. (Windows cuts the
// file at the current position instead; nothing here relies on that, and a
// zero-length flush must not destroy data.)
UINT _lwrite(HFILE file, const void *buffer, UINT count) {
    CountCall("_lwrite");
    if (FaultFires(TEST_FAULT_LWRITE))
        return IO_ERROR;
    if (count == 0)
        return 0;
    if (!IsFileHandle(file) || buffer == nullptr)
        return IO_ERROR;
    UINT done = 0;
    while (done < count) {
        // The read sizer also cuts writes into pieces, to exercise this loop;
        // a piece of 0 stands for a device that takes no more.
        UINT piece = ReadSizeLimit(count - done);
        if (piece == 0)
            return WriteFailed(file, ENOSPC);
        ssize_t n = write(file, static_cast<const char *>(buffer) + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) /* the bytes before stay written; the result says failure */
            return WriteFailed(file, n < 0 ? errno : ENOSPC);
        done += static_cast<UINT>(n);
    }
    return done;
}

HFILE _lclose(HFILE file) {
    CountCall("_lclose");
    if (!IsFileHandle(file))
        return HFILE_ERROR;
    tempHandles[file] = false;
    // On Linux the descriptor is gone even when close is interrupted.
    if (close(file) != 0 && errno != EINTR)
        return HFILE_ERROR;
    return 0;
}

BOOL DeleteFile(LPCSTR path) {
    CountCall("DeleteFile");
    if (path == nullptr)
        return FALSE;
    if (unlink(path) != 0)
        return FALSE;
    TempFolderFileDeleted();
    return TRUE;
}

int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size) {
    CountCall("GetModuleFileName");
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = '\0';
    char link[MAX_PATH];
    const char *path = ModuleFilePath(instance);
    if (path == nullptr) {
        // Any other instance is the executable's own.
        ssize_t length = readlink("/proc/self/exe", link, sizeof link);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof link))
            return 0;
        link[length] = '\0';
        path = link;
    }
    // Never a cut path: a caller would open some other file by it.
    const size_t length = strlen(path);
    if (length >= static_cast<size_t>(size))
        return 0;
    memcpy(buffer, path, length + 1);
    return static_cast<int>(length);
}

void KernelStartup(void) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one; if it lands elsewhere the
        // standard streams were not closed after all.
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}
