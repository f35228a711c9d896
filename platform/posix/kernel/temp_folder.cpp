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
//
// A process killed outright (SIGKILL, a crash, a power loss) cannot remove
// its folder, so the folder records its maker (OWNER: process id, start
// time, PID namespace), and the next process of the same user that makes a
// folder removes those of makers that are gone: a folder of this user, made
// more than STALE_SECONDS ago, whose process id is free or taken by a later
// process of the same namespace. A folder without a record (of an older
// layer, or made an instant ago), of another user or another namespace, or
// of a live process is left alone; nothing is reached through a link.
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

// The record of the folder's maker, and how long a folder of a process that
// is gone stays.
const char OWNER[] = ".owner";
const long STALE_SECONDS = 300;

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

// Calls visit(context, name) for every entry of the folder `fd` but "." and
// ".."; false when it cannot be listed. Only system calls: the signal
// handler runs it too. One copy in the launcher, whatever calls it.
bool ForEachEntry(int fd, void (*visit)(void *context, const char *name), void *context) {
    int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(8) char entries[4096];
    long got;
    while ((got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length;
            memcpy(&length, entries + at + 16, sizeof length);
            const char *name = entries + at + 19;
            at += length;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                visit(context, name);
        }
    }
    close(dir);
    return true;
}

// Does `action` to every entry of the folder `fd` but its owner record and
// returns how many stay.
int FolderEntries(EntryAction action, int fd = folder.fd) {
    struct Pass {
        EntryAction action;
        int fd, left;
        bool progress;
    } pass = {action, fd, 0, true};
    while (pass.progress) {
        pass.progress = false;
        pass.left = 0;
        auto visit = [](void *context, const char *name) {
            Pass &p = *static_cast<Pass *>(context);
            if (strcmp(name, OWNER) == 0)
                return;
            bool moved =
                p.action == REMOVE_ENTRIES ||
                (p.action == MOVE_OUT_ENTRIES && linkat(p.fd, name, folder.parentFd, name, 0) == 0);
            if (moved && unlinkat(p.fd, name, 0) == 0)
                p.progress = true;
            else
                p.left++;
        };
        if (!ForEachEntry(fd, visit, &pass))
            return 1;
    }
    return pass.left;
}

// Removes the folder `fd`'s entry `name` in TMPDIR if it still names that
// folder, with its owner record. Only system calls, as above.
void RemoveFolderEntry(int fd = folder.fd, int parentFd = folder.parentFd,
                       const char *name = folder.name) {
    struct stat mine, named;
    unlinkat(fd, OWNER, 0);
    if (fstat(fd, &mine) == 0 && fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, named))
        unlinkat(parentFd, name, AT_REMOVEDIR);
}

// The start of process `pid` in clock ticks since boot (field 22 of
// /proc/PID/stat, past the name in parentheses), and the inode of its PID
// namespace; false when it is gone (or /proc cannot tell).
bool ProcessStart(long pid, unsigned long long &start, unsigned long long &space) {
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%ld/ns/pid", pid);
    struct stat ns;
    if (fstatat(AT_FDCWD, path, &ns, 0) != 0)
        return false;
    space = ns.st_ino;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0)
        close(fd);
    if (got <= 0)
        return false;
    // The name may hold anything, parentheses and spaces too: fields count
    // from its last ')'.
    const char *at = nullptr;
    for (ssize_t i = 0; i < got; ++i)
        if (text[i] == ')')
            at = text + i;
    for (int field = 2; at && field < 22; ++field)
        at = static_cast<const char *>(memchr(at + 1, ' ', size_t(text + got - at - 1)));
    if (!at)
        return false;
    text[got] = '\0';
    start = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at)
        start = start * 10 + unsigned(*at - '0');
    return true;
}

// Whether the folder `fd` was made, more than STALE_SECONDS ago, by a
// process of this namespace that is gone: its record says which.
bool MakerIsGone(int fd, const struct stat &now) {
    int record = openat(fd, OWNER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    char text[96];
    ssize_t got = -1;
    if (record >= 0 && fstat(record, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == geteuid() && info.st_mtime + STALE_SECONDS < now.st_mtime)
        got = read(record, text, sizeof text - 1);
    if (record >= 0)
        close(record);
    if (got <= 0)
        return false;
    text[got] = '\0';
    unsigned long long field[3] = {}, start = 0, space = 0;
    const char *at = text;
    for (unsigned long long &value : field) {
        if (*at < '0' || *at > '9')
            return false;
        for (; *at >= '0' && *at <= '9'; ++at)
            value = value * 10 + unsigned(*at - '0');
        at += *at == ' ';
    }
    unsigned long long ours = 0;
    if (!ProcessStart(getpid(), start, ours) || field[2] != ours)
        return false; // another namespace's, or /proc cannot tell
    return !ProcessStart(long(field[0]), start, space) || start != field[1] || space != ours;
}

// The folders that killed processes of this user left in TMPDIR (see the
// top of this file).
void RemoveStaleFolders(int parentFd) {
    // The time now, as the file system keeps it: the new folder's.
    struct stat now;
    if (fstat(folder.fd, &now) != 0)
        return;
    struct Sweep {
        int parentFd;
        struct stat now;
    } sweep = {parentFd, now};
    ForEachEntry(
        parentFd,
        [](void *context, const char *name) {
            const Sweep &w = *static_cast<const Sweep *>(context);
            if (strncmp(name, "instkit-", 8) != 0 || strcmp(name, folder.name) == 0)
                return;
            int fd = openat(w.parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info;
            if (fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
                (info.st_mode & 07777) == 0700 && MakerIsGone(fd, w.now) &&
                FolderEntries(REMOVE_ENTRIES, fd) == 0)
                RemoveFolderEntry(fd, w.parentFd, name);
            if (fd >= 0)
                close(fd);
        },
        &sweep);
}

// Records this process as the folder's maker, then removes what makers
// that are gone left.
void RecordOwner(int parentFd) {
    unsigned long long start = 0, space = 0;
    if (!ProcessStart(getpid(), start, space))
        return; // no /proc: nothing is recorded, nothing removed
    char text[96];
    int length = snprintf(text, sizeof text, "%ld %llu %llu\n", long(getpid()), start, space);
    int fd = openat(folder.fd, OWNER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = write(fd, text, size_t(length)) == length;
    close(fd);
    if (written)
        RemoveStaleFolders(parentFd);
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
    RecordOwner(parentFd);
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
