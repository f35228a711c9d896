// Libraries over the dynamic loader, behind a table of 16-bit handles.
//
// LoadLibrary's results below 32 are the Windows error codes:
//   2  the file does not exist
//   3  a folder on the path does not exist, or the path is too long
//   5  access refused: no permission, or the folder does not allow execution
//   8  out of memory, or no handle left in the table
//  11  not a loadable library (no ELF file, wrong machine, bad contents)
//  20  a library it needs is missing or does not load
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "faults.h"
#include "kernel_internal.h"
#include "slot_table.h"
#include "windows.h"

namespace {

struct LoadedLibrary {
    void *loader;        // dlopen's handle; null: the slot is free
    unsigned loadCount;  // LoadLibrary calls not yet undone by FreeLibrary
    char path[MAX_PATH]; // as loaded: absolute
};

// Handle h is slot h - FIRST_MODULE, so that every handle is 32 or more.
constexpr HINSTANCE FIRST_MODULE = 32;
constexpr size_t MAX_MODULES = 0xFFFF - FIRST_MODULE;
LoadedLibrary *modules; // grown by doubling when every slot is taken
size_t moduleSlots;

LoadedLibrary *FindModule(HINSTANCE module) {
    if (module < FIRST_MODULE)
        return nullptr;
    size_t slot = module - FIRST_MODULE;
    if (slot >= moduleSlots || modules[slot].loader == nullptr)
        return nullptr;
    return &modules[slot];
}

// The path made absolute, so that the loader takes it as it stands and never
// searches its folders for a bare name; false (errno set) when it cannot be
// had or would not fit.
bool AbsolutePath(const char *path, char (&absolute)[MAX_PATH]) {
    char cwd[MAX_PATH] = "";
    if (path[0] != '/' && getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    if (size_t(snprintf(absolute, sizeof absolute, "%s%s%s", cwd, cwd[0] ? "/" : "", path)) >=
        sizeof absolute) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool StartsWithElfMagic(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[4] = {};
    ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    return n == 4 && memcmp(magic,
                            "\x7f"
                            "ELF",
                            4) == 0;
}

bool FolderForbidsExecution(const char *path) {
    char folder[MAX_PATH];
    snprintf(folder, sizeof folder, "%s", path);
    size_t cut = strlen(folder); // behind the last slash, if there is one
    while (cut > 0 && folder[cut - 1] != '/')
        cut--;
    if (cut > 0)
        folder[cut] = '\0';
    struct statvfs info;
    return statvfs(folder, &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

// A path as a person would look for it: a temporary name spelt through the
// process's descriptor of its folder is shown by the folder's own path (in
// `real`).
const char *Shown(const char *path, char (&real)[PATH_MAX]) {
    static const char viaDescriptor[] = "/proc/self/fd/";
    if (strncmp(path, viaDescriptor, sizeof viaDescriptor - 1) != 0 ||
        realpath(path, real) == nullptr)
        return path;
    return real;
}

// Says on one line why the path does not load, and gives the code.
HINSTANCE Refuse(const char *path, const char *reason, const char *note, HINSTANCE code) {
    char real[PATH_MAX];
    fprintf(stderr, "LoadLibrary: %s: %s%s\n", Shown(path, real), reason, note);
    return code;
}

HINSTANCE RefuseMissing(const char *path, int error) {
    HINSTANCE code;
    switch (error) {
    case ENOENT:
        code = 2;
        break;
    case EACCES:
    case EPERM:
        code = 5;
        break;
    case ENOMEM:
        code = 8;
        break;
    default:
        code = 3; /* ENOTDIR, ENAMETOOLONG, ELOOP: the path leads nowhere */
    }
    return Refuse(path, strerror(error), "", code);
}

// One line that names the file, then the loader's reason. The reason starts
// with our own path when the file itself is at fault, with another library's
// name when one it needs is.
HINSTANCE RefuseLoad(const char *path, const char *loaderReason) {
    const char *reason = loaderReason != nullptr ? loaderReason : "unknown reason";
    const size_t length = strlen(path);
    bool ownFault = strncmp(reason, path, length) == 0 && strncmp(reason + length, ": ", 2) == 0;
    if (ownFault)
        reason += length + 2;
    if (FolderForbidsExecution(path))
        return Refuse(path, reason,
                      " (its folder does not allow execution: set TMPDIR to a folder that does)",
                      5);
    return Refuse(path, reason, "", ownFault || !StartsWithElfMagic(path) ? 11 : 20);
}

// Copies every byte of `from` to `to`; false on any failure.
bool CopyAll(int from, int to) {
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// A folder that does not allow execution (a noexec TMPDIR) cannot give the
// loader its file, but the loader maps an anonymous file: the same bytes
// (the file that was looked at, `seen`) copied into one, sealed so that
// nothing changes them after, and loaded by its descriptor's absolute path.
// Null when that cannot be done either.
void *LoadSealedCopy(const char *path, const struct stat &seen) {
    int from = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0)
        return nullptr;
    struct stat opened;
    int copy = -1;
    if (fstatat(from, "", &opened, AT_EMPTY_PATH) == 0 && opened.st_dev == seen.st_dev &&
        opened.st_ino == seen.st_ino)
        copy = FaultFires(TEST_FAULT_SEALEDCOPY)
                   ? -1
                   : memfd_create("engine", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void *loader = nullptr;
    if (copy >= 0 && CopyAll(from, copy) &&
        fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
        char name[40];
        snprintf(name, sizeof name, "/proc/self/fd/%d", copy);
        loader = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    }
    if (copy >= 0)
        close(copy); // the loader's mapping keeps the bytes
    close(from);
    return loader;
}

HINSTANCE Remember(void *loader, const char *path) {
    for (size_t slot = 0; slot < moduleSlots; slot++) {
        if (modules[slot].loader == loader) {
            // Loaded before: one more use of the same handle, one loader
            // reference as before.
            dlclose(loader);
            modules[slot].loadCount++;
            return static_cast<HINSTANCE>(FIRST_MODULE + slot);
        }
    }
    size_t slot = 0;
    while (slot < moduleSlots && modules[slot].loader != nullptr)
        slot++;
    if (slot == MAX_MODULES) {
        dlclose(loader);
        fprintf(stderr, "LoadLibrary: %s: too many libraries loaded\n", path);
        return 8;
    }
    if (slot == moduleSlots)
        GrowSlots(modules, moduleSlots, 4, MAX_MODULES); // free slots: no loader
    modules[slot].loader = loader;
    modules[slot].loadCount = 1;
    snprintf(modules[slot].path, sizeof modules[slot].path, "%s", path);
    return static_cast<HINSTANCE>(FIRST_MODULE + slot);
}

} // namespace

HINSTANCE LoadLibrary(LPCSTR path) {
    CountCall("LoadLibrary");
    if (path == nullptr || path[0] == '\0')
        return RefuseMissing("(no name)", ENOENT);
    char absolute[MAX_PATH];
    if (!AbsolutePath(path, absolute))
        return RefuseMissing(path, errno);
    struct stat info;
    if (fstatat(AT_FDCWD, absolute, &info, 0) != 0)
        return RefuseMissing(absolute, errno);
    if (!S_ISREG(info.st_mode))
        return Refuse(absolute, "not a regular file", "", 11);
    dlerror();
    void *loader = dlopen(absolute, RTLD_NOW | RTLD_LOCAL);
    if (loader == nullptr) {
        char reason[512];
        const char *said = dlerror();
        snprintf(reason, sizeof reason, "%s", said != nullptr ? said : "unknown reason");
        if (FolderForbidsExecution(absolute))
            loader = LoadSealedCopy(absolute, info);
        if (loader == nullptr)
            return RefuseLoad(absolute, reason);
    }
    return Remember(loader, absolute);
}

// By name only: an ELF library has no ordinals, so an integer name finds
// nothing.
FARPROC GetProcAddress(HINSTANCE module, LPCSTR name) {
    CountCall("GetProcAddress");
    LoadedLibrary *library = FindModule(module);
    if (library == nullptr || name == nullptr || IS_INTRESOURCE(name))
        return nullptr;
    void *symbol = dlsym(library->loader, name);
    FARPROC proc;
    static_assert(sizeof proc == sizeof symbol);
    memcpy(&proc, &symbol, sizeof proc);
    return proc;
}

void FreeLibrary(HINSTANCE module) {
    CountCall("FreeLibrary");
    LoadedLibrary *library = FindModule(module);
    if (library == nullptr)
        return;
    if (--library->loadCount > 0)
        return;
    dlclose(library->loader);
    library->loader = nullptr;
    library->loadCount = 0;
    library->path[0] = '\0';
}

// Nothing needs a thunk on this host: the function is its own instance.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance) {
    (void)instance;
    CountCall("MakeProcInstance");
    return proc;
}

void FreeProcInstance(FARPROC proc) {
    (void)proc;
    CountCall("FreeProcInstance");
}

const char *ModuleFilePath(HINSTANCE module) {
    LoadedLibrary *library = FindModule(module);
    return library == nullptr ? nullptr : library->path;
}
