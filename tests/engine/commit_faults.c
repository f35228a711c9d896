/*
 * Faults for the installer's commit, preloaded into an installer under test
 * (LD_PRELOAD): the host's renameat (and renameat2, counted with it),
 * unlinkat and openat, counted from the first call, with one of these done
 * at the call whose number a variable gives:
 *
 *   COMMIT_FAULT_RENAME=N        the Nth renameat fails with EIO
 *   COMMIT_KILL_RENAME=N         the process is killed (SIGKILL) at the Nth renameat
 *   COMMIT_SIGNAL_RENAME=N:SIG   signal SIG is raised before the Nth renameat
 *   COMMIT_PLANT_RENAME=N        a file "planted\n" is created at the new
 *                                name of the Nth renameat, just before it
 *   COMMIT_SIGNAL_UNLINK=N:SIG   signal SIG is raised before the Nth unlinkat
 *   COMMIT_STOP_CREATE=N         the process stops (SIGSTOP) once the Nth file it
 *                                creates exclusively (openat, O_CREAT | O_EXCL)
 *                                is there: a test signals it at a known point
 *   COMMIT_FULL_FILE=NAME        every write to a file it creates exclusively
 *                                under a name that holds NAME fails with
 *                                ENOSPC, whichever thread writes it
 *
 * and COMMIT_NO_RENAME2=1 makes every renameat2 fail with EINVAL, after the
 * above, as on a file system that has none.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The project builds with hidden symbols: these must interpose. */
#define INTERPOSE __attribute__((visibility("default")))

static long Setting(const char *name, int *signalNumber) {
    const char *text = getenv(name);
    if (!text)
        return 0;
    char *end;
    long n = strtol(text, &end, 10);
    if (signalNumber)
        *signalNumber = *end == ':' ? atoi(end + 1) : SIGTERM;
    return n;
}

/* Someone else's file where the rename goes. */
static void Plant(int dir, const char *name) {
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        if (write(fd, "planted\n", 8) != 8)
            abort();
        close(fd);
    }
}

/* The faults of the Nth rename, of either kind: -1 with errno for a failure. */
static int BeforeRename(int newDir, const char *newName) {
    static long calls;
    ++calls;
    int signalNumber = 0;
    if (calls == Setting("COMMIT_KILL_RENAME", NULL))
        kill(getpid(), SIGKILL);
    if (calls == Setting("COMMIT_SIGNAL_RENAME", &signalNumber))
        raise(signalNumber);
    if (calls == Setting("COMMIT_PLANT_RENAME", NULL))
        Plant(newDir, newName);
    if (calls == Setting("COMMIT_FAULT_RENAME", NULL)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

INTERPOSE int renameat(int oldDir, const char *oldName, int newDir, const char *newName) {
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "renameat");
    if (BeforeRename(newDir, newName) != 0)
        return -1;
    return real(oldDir, oldName, newDir, newName);
}

INTERPOSE int renameat2(int oldDir, const char *oldName, int newDir, const char *newName,
                        unsigned flags) {
    static int (*real)(int, const char *, int, const char *, unsigned);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "renameat2");
    if (BeforeRename(newDir, newName) != 0)
        return -1;
    if (Setting("COMMIT_NO_RENAME2", NULL)) {
        errno = EINVAL;
        return -1;
    }
    return real(oldDir, oldName, newDir, newName, flags);
}

INTERPOSE int unlinkat(int dir, const char *name, int flags) {
    static long calls;
    static int (*real)(int, const char *, int);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "unlinkat");
    ++calls;
    int signalNumber = 0;
    if (calls == Setting("COMMIT_SIGNAL_UNLINK", &signalNumber))
        raise(signalNumber);
    return real(dir, name, flags);
}

/* COMMIT_FULL_FILE's file, while it is open. */
static int fullFd = -1;

INTERPOSE int openat(int dir, const char *name, int flags, ...) {
    static long calls;
    static int (*real)(int, const char *, int, ...);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    int fd = real(dir, name, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        ++calls;
        const char *full = getenv("COMMIT_FULL_FILE");
        if (full && strstr(name, full))
            __atomic_store_n(&fullFd, fd, __ATOMIC_SEQ_CST);
        if (calls == Setting("COMMIT_STOP_CREATE", NULL))
            raise(SIGSTOP);
    }
    return fd;
}

INTERPOSE ssize_t write(int fd, const void *bytes, size_t count) {
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "write");
    if (fd >= 0 && fd == __atomic_load_n(&fullFd, __ATOMIC_SEQ_CST)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, bytes, count);
}

INTERPOSE int close(int fd) {
    static int (*real)(int);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "close");
    int expected = fd;
    if (fd >= 0)
        __atomic_compare_exchange_n(&fullFd, &expected, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return real(fd);
}
