// Temporary names: PREFIXhhhh.TMP inside a folder of the process's own.
//
// The first GetTempFileName makes a folder with a random name under $TMPDIR
// (else /tmp), mode 0700, and checks that what it opened is a folder of this
// user. Every name it hands out is spelt through the process's descriptor of
// that folder (/proc/self/fd/N/NAME), so a caller that opens the name again
// (the launcher's _lcreat, _lopen and LoadLibrary, an engine's log) reaches
// the file that was made, even in a TMPDIR that others can write: renaming
// or replacing the folder's entry in TMPDIR changes nothing behind the
// descriptor, and no other user can write inside it. Where /proc is not
// mounted the names are spelt through the folder's path instead.
//
// The folder goes when DeleteFile removes its last file, and at the layer's
// shutdown (PlatformShutdown), where files the program kept on purpose (an
// engine's log) move into TMPDIR under their own names; a name already taken
// there leaves the file in the folder, which the layer says. A process that
// ends any other way it can handle (exit from elsewhere; SIGINT, SIGTERM or
// SIGHUP that nobody else handles) was cut short: the folder goes with
// everything in it, and a signal then ends the process as it would have.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "faults.h"
#include "kernel_internal.h"
#include "windows.h"

namespace {

// The folder of this process. Plain values only: the signal handler reads
// them. The descriptor's number stays the same for the life of the process
// (a later folder takes it over), so a name handed out earlier never leads
// into some other folder that reused the number: only into the present
// folder, or into a removed one, where nothing opens.
struct PrivateFolder {
    int fd = -1;        // the folder as made and checked; -1 before the first
    bool live = false;  // the folder exists (fd may outlive a removed one)
    int parentFd = -1;  // TMPDIR as it was when the folder was made
    pid_t owner = 0;    // the process that made it: a forked child leaves it alone
    char name[32] = ""; // its name in TMPDIR
};
PrivateFolder folder;
// Its paths, apart from the values above that start other than zero, so that
// they take no room in the executable's data.
struct FolderPaths {
    char spelling[MAX_PATH]; // what names inside it begin with, without the slash
    char parent[MAX_PATH];   // TMPDIR, absolute: what messages name
};
FolderPaths folderPaths;

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The folder temporary files go under, as an absolute path without a
// trailing slash (except for the root itself); false (errno set) when it
// cannot be had or would not fit.
bool TempParent(char (&parent)[MAX_PATH]) {
    parent[0] = '\0';
    const char *dir = getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/tmp";
    char cwd[MAX_PATH] = "";
    if (dir[0] != '/' && getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    size_t kept = strlen(dir);
    while (kept > 1 && dir[kept - 1] == '/')
        kept--;
    // Past MAX_PATH it does not fit whatever the rest is.
    const int shown = int(kept < MAX_PATH ? kept : MAX_PATH);
    if (size_t(snprintf(parent, sizeof parent, "%s%s%.*s", cwd, cwd[0] ? "/" : "", shown, dir)) >=
        sizeof parent) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The name of temporary file `number` into `name` (MAX_PATH bytes); false
// when it would not fit.
bool TempName(char *name, const char *prefix, UINT number) {
    return size_t(snprintf(name, MAX_PATH, "%s/%s%04X.TMP", folderPaths.spelling, prefix,
                           number & 0xFFFF)) < MAX_PATH;
}

// Where the next search for a free number starts: different in every
// process and moving on with every call.
UINT nextTempNumber;

UINT NextTempNumber() {
    if (nextTempNumber == 0)
        nextTempNumber = static_cast<UINT>(getpid()) ^ static_cast<UINT>(GetTickCount());
    nextTempNumber++;
    if (nextTempNumber == 0)
        nextTempNumber = 1;
    return nextTempNumber;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum EntryAction {
    COUNT_ENTRIES,   // change nothing
    REMOVE_ENTRIES,  // remove each
    MOVE_OUT_ENTRIES // move each into TMPDIR under its name; a link never replaces a name there
};

// Does `action` to every entry of the folder and returns how many stay.
// Only system calls: the signal handler runs it too.
int FolderEntries(EntryAction action) {
    int left = 0;
    for (bool progress = true; progress;) {
        progress = false;
        left = 0;
        int dir = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return 1;
        alignas(8) char entries[4096];
        long got;
        while ((got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
            for (long at = 0; at < got;) {
                // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
                unsigned short length;
                memcpy(&length, entries + at + 16, sizeof length);
                const char *name = entries + at + 19;
                at += length;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                    continue;
                bool moved = action == REMOVE_ENTRIES ||
                             (action == MOVE_OUT_ENTRIES &&
                              linkat(folder.fd, name, folder.parentFd, name, 0) == 0);
                if (moved && unlinkat(folder.fd, name, 0) == 0)
                    progress = true;
                else
                    left++;
            }
        }
        close(dir);
    }
    return left;
}

// Removes the folder's entry in TMPDIR if it still names our folder. Only
// system calls, as above.
void RemoveFolderEntry() {
    struct stat mine, named;
    if (fstat(folder.fd, &mine) == 0 &&
        fstatat(folder.parentFd, folder.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, named))
        unlinkat(folder.parentFd, folder.name, AT_REMOVEDIR);
}

// The folder is gone (or stays for good); its descriptor's number is kept.
void Forget() {
    folder.live = false;
    close(folder.parentFd);
    folder.parentFd = -1;
}

bool OwnLiveFolder() {
    return folder.live && getpid() == folder.owner;
}

// The folder and all in it, whatever the files were for.
void RemoveAll() {
    if (!OwnLiveFolder())
        return;
    FolderEntries(REMOVE_ENTRIES);
    RemoveFolderEntry();
    folder.live = false;
}

void OnEndingSignal(int signalNumber) {
    RemoveAll();
    // Blocked while this runs: delivered again, by default, on return.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signalNumber, &byDefault, nullptr);
    raise(signalNumber);
}

// At exit the folder goes with everything in it (RemoveAll does nothing
// while there is none). A static object's destructor rather than atexit,
// whose copy linked in from the C library alone would need a PLT slot.
struct RemovalAtExit {
    ~RemovalAtExit() { RemoveAll(); }
} removalAtExit;

// Once per process: the ending signals that nobody handles or ignores.
void ArrangeRemoval() {
    static bool arranged = false;
    if (arranged)
        return;
    arranged = true;
    for (int signalNumber : ENDING_SIGNALS) {
        struct sigaction old;
        if (sigaction(signalNumber, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction removal = {};
        removal.sa_handler = OnEndingSignal;
        sigemptyset(&removal.sa_mask);
        for (int other : ENDING_SIGNALS)
            sigaddset(&removal.sa_mask, other);
        sigaction(signalNumber, &removal, nullptr);
    }
}

void SayFolderFault(const char *parent, const char *reason) {
    fprintf(stderr,
            "GetTempFileName: %s: %s (TMPDIR must name a folder where this user can create "
            "files)\n",
            parent, reason);
}

// "instkit-" and 12 random letters and digits.
void RandomName(char (&name)[sizeof folder.name]) {
    static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No entropy to be had: the time and the process still differ per run.
        uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^
                       static_cast<uint64_t>(GetTickCount()) ^ reinterpret_cast<uintptr_t>(&mix);
        for (unsigned char &byte : random) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    static const char start[] = "instkit-";
    static_assert(sizeof start + sizeof random <= sizeof name, "the name fits");
    memcpy(name, start, sizeof start - 1);
    for (size_t i = 0; i < sizeof random; i++)
        name[sizeof start - 1 + i] = symbols[random[i] % (sizeof symbols - 1)];
    name[sizeof start - 1 + sizeof random] = '\0';
}

// Makes and checks the folder under TMPDIR; false (said on standard error)
// when TMPDIR cannot hold one.
bool MakeFolder() {
    char parent[sizeof folderPaths.parent];
    if (!TempParent(parent)) {
        SayFolderFault(parent[0] ? parent : "(the current folder)", strerror(errno));
        return false;
    }
    int parentFd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        SayFolderFault(parent, strerror(errno));
        return false;
    }
    char name[sizeof folder.name];
    int made = -1;
    // Made 0700 whatever the umask, so that the owner can open it.
    const mode_t oldMask = umask(077);
    for (int tries = 0; tries < 100 && made != 0; tries++) {
        RandomName(name);
        made = mkdirat(parentFd, name, 0700);
        if (made != 0 && errno != EEXIST)
            break;
    }
    const int mkdirError = errno;
    umask(oldMask);
    errno = mkdirError;
    if (made != 0) {
        SayFolderFault(parent, strerror(errno));
        close(parentFd);
        return false;
    }
    // What we open must be the folder we made: a folder, ours, for us alone.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 07777) != 0700) {
        char path[sizeof parent + sizeof name + 1];
        snprintf(path, sizeof path, "%s/%s", parent, name);
        SayFolderFault(path, "not a private folder of this user");
        if (fd >= 0)
            close(fd);
        close(parentFd);
        return false;
    }

    if (folder.fd < 0) {
        folder.fd = fd;
    } else if (dup3(fd, folder.fd, O_CLOEXEC) < 0) {
        SayFolderFault(parent, strerror(errno));
        close(fd);
        unlinkat(parentFd, name, AT_REMOVEDIR);
        close(parentFd);
        return false;
    } else {
        close(fd);
    }
    folder.live = true;
    folder.parentFd = parentFd;
    folder.owner = getpid();
    snprintf(folder.name, sizeof folder.name, "%s", name);
    snprintf(folderPaths.parent, sizeof folderPaths.parent, "%s", parent);
    char viaDescriptor[64];
    snprintf(viaDescriptor, sizeof viaDescriptor, "/proc/self/fd/%d", folder.fd);
    struct stat seen;
    if (fstatat(AT_FDCWD, viaDescriptor, &seen, 0) == 0 && SameFile(seen, info))
        snprintf(folderPaths.spelling, sizeof folderPaths.spelling, "%s", viaDescriptor);
    else if (size_t(snprintf(folderPaths.spelling, sizeof folderPaths.spelling, "%s%s%s", parent,
                             strcmp(parent, "/") == 0 ? "" : "/", name)) >=
             sizeof folderPaths.spelling) {
        // Spelt by its path, no name inside it would fit MAX_PATH.
        SayFolderFault(parent, strerror(ENAMETOOLONG));
        RemoveFolderEntry();
        Forget();
        return false;
    }
    ArrangeRemoval();
    return true;
}

} // namespace

UINT GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR buffer) {
    (void)drive; // one temporary folder on this host
    CountCall("GetTempFileName");
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    if (FaultFires(TEST_FAULT_GETTEMPFILENAME))
        return 0;
    char shortPrefix[4] = "";
    snprintf(shortPrefix, sizeof shortPrefix, "%s", prefix != nullptr ? prefix : "");
    if (memchr(shortPrefix, '/', strlen(shortPrefix)) != nullptr)
        return 0; /* a prefix must not reach into another folder */
    if (!folder.live && !MakeFolder())
        return 0; /* TMPDIR cannot hold the folder */
    char name[MAX_PATH];
    if (!TempName(name, shortPrefix, 0))
        return 0; /* the name would not fit */

    if (unique != 0) {
        // Only the name, as Windows does: the caller creates the file.
        return TempName(buffer, shortPrefix, unique) ? unique : 0;
    }

    // Exclusive creation never goes through an existing name or link.
    for (unsigned tries = 0; tries < 0xFFFF; tries++) {
        UINT number = NextTempNumber();
        if (!TempName(name, shortPrefix, number))
            return 0;
        const char *leaf = name + strlen(folderPaths.spelling) + 1;
        int fd = openat(folder.fd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            SayFolderFault(folderPaths.parent, strerror(errno));
            return 0;
        }
        // Owner read and write whatever the umask, so that the caller can
        // open it again for writing.
        fchmod(fd, 0600);
        close(fd);
        memcpy(buffer, name, strlen(name) + 1);
        return number;
    }
    return 0; /* every number is taken */
}

void TempFolderFileDeleted(void) {
    if (!OwnLiveFolder() || FolderEntries(COUNT_ENTRIES) != 0)
        return;
    RemoveFolderEntry();
    Forget();
}

void TempFolderShutdown(void) {
    if (!OwnLiveFolder())
        return;
    if (FolderEntries(MOVE_OUT_ENTRIES) != 0) {
        fprintf(stderr,
                "GetTempFileName: %s/%s kept: it holds files that could not move into %s "
                "(their names are taken there)\n",
                folderPaths.parent, folder.name, folderPaths.parent);
        Forget();
        return;
    }
    RemoveFolderEntry();
    Forget();
}

BOOL TempFolderHolds(LPCSTR path) {
    if (!folder.live || path == nullptr)
        return FALSE;
    size_t length = strlen(folderPaths.spelling);
    return strncmp(path, folderPaths.spelling, length) == 0 && path[length] == '/';
}

BOOL TempFolderDescriptor(int fd) {
    return fd >= 0 && (fd == folder.fd || fd == folder.parentFd);
}

const char *TempFolderParent(void) {
    return folderPaths.parent;
}
