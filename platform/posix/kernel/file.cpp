// Files over POSIX descriptors: an HFILE is the descriptor itself.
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

// Small reads of a file opened for reading come from one block read ahead
// of them: a payload's streams are read as a fill, a 4-byte checksum, the
// next stream's fill, and so on, each a read of the file otherwise. One
// handle at a time holds the block. The position every caller sees is the
// logical one: the descriptor stands at the block's end while `next` is the
// caller's place in it, _llseek answers from that place and keeps the block
// for a target inside it, and a write (through any handle: it may change
// what is held) or a close puts the descriptor back and drops the block.
constexpr UINT READ_AHEAD_SIZE = 32768;
struct ReadAhead {
    HFILE file = HFILE_ERROR; // the handle whose bytes are held, or none
    off_t start = 0;          // file offset of bytes[0]
    UINT count = 0;           // bytes held
    UINT next = 0;            // the caller's place: offset start + next
    char bytes[READ_AHEAD_SIZE];
};
ReadAhead ahead;

// Drops the block of a descriptor that is closed or new, without moving it.
void ForgetReadAhead(HFILE file) {
    if (ahead.file == file)
        ahead.file = HFILE_ERROR;
}

// Drops the block; the descriptor goes back to the caller's place.
void DropReadAhead() {
    if (ahead.file == HFILE_ERROR)
        return;
    if (ahead.next != ahead.count)
        lseek(ahead.file, ahead.start + ahead.next, SEEK_SET);
    ahead.file = HFILE_ERROR;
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

// A read of a handle opened for reading: what the block holds first, then
// a fresh block for the rest of a small read, or the file itself.
UINT ReadThroughBlock(HFILE file, char *buffer, UINT wanted) {
    UINT got = 0;
    off_t start;
    if (ahead.file == file) {
        got = ahead.count - ahead.next < wanted ? ahead.count - ahead.next : wanted;
        memcpy(buffer, ahead.bytes + ahead.next, got);
        ahead.next += got;
        if (got == wanted)
            return got;
        // Used up: the descriptor stands at the block's end, the caller's place.
        start = ahead.start + ahead.count;
        ahead.file = HFILE_ERROR;
    } else {
        DropReadAhead(); /* another handle's */
        start = lseek(file, 0, SEEK_CUR);
    }
    UINT rest = wanted - got;
    if (rest >= READ_AHEAD_SIZE || start < 0) {
        UINT n = ReadWhole(file, buffer + got, rest);
        return n == IO_ERROR ? IO_ERROR : got + n;
    }
    UINT n = ReadWhole(file, ahead.bytes, READ_AHEAD_SIZE);
    if (n == IO_ERROR)
        return IO_ERROR;
    UINT served = n < rest ? n : rest;
    memcpy(buffer + got, ahead.bytes, served);
    ahead.file = file;
    ahead.start = start;
    ahead.count = n;
    ahead.next = served;
    return got + served;
}

// What the layer knows of each handle it handed out, by descriptor (an HFILE
// is at most INT16_MAX): a file inside the temporary folder, whose failed
// writes are said on standard error naming TMPDIR, since the caller can only
// tell that they failed; a file opened for reading only, whose reads may be
// served ahead (ReadAhead).
enum : uint8_t { NOTE_TEMP = 1, NOTE_READING = 2 };
uint8_t handleNotes[INT16_MAX + 1];

HFILE NoteHandle(HFILE file, LPCSTR path, bool reading) {
    ForgetReadAhead(file); /* a descriptor used again is a new file */
    if (file >= 0)
        handleNotes[file] =
            uint8_t((TempFolderHolds(path) != 0 ? NOTE_TEMP : 0) | (reading ? NOTE_READING : 0));
    return file;
}

bool IsTempHandle(HFILE file) {
    return file >= 0 && (handleNotes[file] & NOTE_TEMP) != 0;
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
    return NoteHandle(AsHandle(fd), path, access == O_RDONLY);
}

HFILE _lcreat(LPCSTR path, int attributes) {
    CountCall("_lcreat");
    if (path == nullptr)
        return HFILE_ERROR;
    // Read-only (bit 0) makes a file that later opens only for reading; the
    // handle returned here still writes. Hidden and system have no meaning.
    mode_t permissions = (attributes & 1) != 0 ? 0444 : 0644;
    DropReadAhead(); /* the file may be one whose bytes are held */
    return NoteHandle(AsHandle(open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions)),
                      path, false);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    CountCall("_llseek");
    if (!IsFileHandle(file))
        return -1;
    bool held = ahead.file == file;
    off_t base;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = held ? ahead.start + ahead.next : lseek(file, 0, SEEK_CUR);
        break;
    case SEEK_END: {
        struct stat info;
        base = fstat(file, &info) == 0 ? info.st_size : -1;
        break;
    }
    default:
        return -1; /* no such origin */
    }
    if (base < 0)
        return -1;
    // A position the 32-bit result cannot hold is refused before moving.
    off_t target = base + offset;
    if (target < 0 || target > INT32_MAX)
        return -1;
    if (held && target >= ahead.start && target - ahead.start <= ahead.count) {
        ahead.next = static_cast<UINT>(target - ahead.start); /* inside the block: kept */
        return static_cast<LONG>(target);
    }
    if (held)
        ahead.file = HFILE_ERROR; /* the descriptor moves to the target below */
    off_t reached = lseek(file, target, SEEK_SET);
    return reached < 0 ? -1 : static_cast<LONG>(reached);
}

UINT _lread(HFILE file, void *buffer, UINT count) {
    CountCall("_lread");
    if (FaultFires(TEST_FAULT_LREAD))
        return IO_ERROR;
    if (count == 0)
        return 0;
    if (!IsFileHandle(file) || buffer == nullptr)
        return IO_ERROR;
    UINT wanted = ReadSizeLimit(count);
    if ((handleNotes[file] & NOTE_READING) != 0)
        return ReadThroughBlock(file, static_cast<char *>(buffer), wanted);
    return ReadWhole(file, static_cast<char *>(buffer), wanted);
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
    DropReadAhead();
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
    ForgetReadAhead(file);
    handleNotes[file] = 0;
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
