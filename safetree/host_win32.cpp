// The safe tree's host on Windows (see host.h): every entry is opened
// relative to its folder's handle through NtCreateFile, never through a
// reparse point (junction or symbolic link) unless asked, so a name cannot
// reach outside the root; and a component that Windows would read as
// something else is refused: a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with or without an extension), a drive or stream
// (":"), a trailing dot or space, a backslash or another character Windows
// forbids. Names that differ only by case are one name here (FoldName).
//
// Not on this host: symbolic and hard links (ENOTSUP), modes (files get
// their times), folder times, folder flushes (NTFS logs its entries), and
// the owner of a journal found (its folder's access list says who writes).
#include "flushes_win32.h"
#include "host.h"
#include "safe_tree_win32.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "safe_tree.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                               PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                               PUNICODE_STRING, BOOLEAN);

namespace host {

Handle OpenStart(const std::string &path, std::string &rest) {
    std::wstring wide = Utf16Of(path);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) >= length) {
        errno = ENOENT;
        return NO_HANDLE;
    }
    full.resize(wcslen(full.c_str()));
    std::replace(full.begin(), full.end(), L'/', L'\\');
    // "C:\", or "\\server\share\" for a share.
    size_t start = 3;
    if (full.compare(0, 2, L"\\\\") == 0) {
        size_t share = full.find(L'\\', 2);
        start = share == std::wstring::npos ? full.size() : full.find(L'\\', share + 1);
        start = start == std::wstring::npos ? full.size() : start + 1;
    }
    std::wstring top = full.substr(0, start);
    if (top.back() != L'\\')
        top += L'\\';
    HANDLE handle = CreateFileW(top.c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return NO_HANDLE;
    }
    std::wstring tail = start < full.size() ? full.substr(start) : std::wstring();
    std::replace(tail.begin(), tail.end(), L'\\', L'/');
    rest = Utf8Of(tail);
    return Of(handle);
}

Handle OpenFolder(Handle dir, const std::string &name, bool follow) {
    HANDLE handle;
    NTSTATUS status = OpenIn(H(dir), name, FOLDER_ACCESS, FILE_OPEN,
                             FILE_DIRECTORY_FILE | (follow ? 0 : FILE_OPEN_REPARSE_POINT), handle);
    if (status < 0)
        return NO_HANDLE;
    if (!follow && (AttributesOf(handle) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        errno = ELOOP;
        return NO_HANDLE;
    }
    return Of(handle);
}

bool MakeFolder(Handle dir, const std::string &name) {
    HANDLE handle;
    if (OpenIn(H(dir), name, FOLDER_ACCESS, FILE_CREATE, FILE_DIRECTORY_FILE, handle) < 0)
        return false;
    CloseHandle(handle);
    return true;
}

Handle Duplicate(Handle handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), H(handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        errno = EMFILE;
        return NO_HANDLE;
    }
    return Of(copy);
}

void Close(Handle handle) {
    if (handle != NO_HANDLE)
        CloseHandle(H(handle));
}

namespace {

// What the handle's entry is, as Inspect tells it.
bool Describe(HANDLE handle, EntryInfo &info) {
    FILE_BASIC_INFO basic = {};
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        errno = EIO;
        return false;
    }
    info.kind = basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? Kind::Link
                : standard.Directory                                ? Kind::Folder
                                                                    : Kind::File;
    info.size = standard.EndOfFile.QuadPart;
    // 100 ns since 1601 as seconds and nanoseconds since 1970.
    const long long ticks = basic.LastWriteTime.QuadPart;
    info.mtime = ticks / 10000000 - 11644473600LL;
    info.mtimeNsec = static_cast<uint32_t>(ticks % 10000000) * 100;
    // The read-only attribute is all of a mode that Windows has.
    info.mode = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666) |
                (info.kind == Kind::Folder ? 0111 : 0);
    info.ours = true;
    info.links = standard.NumberOfLinks;
    return true;
}

} // namespace

bool Inspect(Handle dir, const std::string &name, EntryInfo &info) {
    HANDLE handle;
    if (OpenIn(H(dir), name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, handle) < 0)
        return false;
    bool known = Describe(handle, info);
    CloseHandle(handle);
    return known;
}

bool InspectFile(int fd, EntryInfo &info) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return Describe(handle, info);
}

bool ReadFile(Handle dir, const std::string &name, EntryInfo &info, TakeBytes take, void *context) {
    HANDLE file;
    if (OpenIn(H(dir), name, FILE_GENERIC_READ, FILE_OPEN, FILE_OPEN_REPARSE_POINT, file) < 0)
        return false;
    bool known = Describe(file, info);
    if (known && info.kind == Kind::Link) {
        CloseHandle(file);
        errno = ELOOP;
        return false;
    }
    int code = known ? 0 : errno;
    char buffer[65536];
    for (DWORD got = 0; known && info.kind == Kind::File;) {
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            code = EIO;
            break;
        }
        if (got == 0 || !take(context, buffer, got))
            break;
    }
    CloseHandle(file);
    errno = code;
    return code == 0;
}

bool ListFolder(Handle dir, std::vector<std::string> &names) {
    names.clear();
    // The listing starts again from the first entry at each call.
    std::vector<ULONGLONG> buffer(8192); // 64 KB, aligned for the entries
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io = {};
        NTSTATUS status = NtQueryDirectoryFile(
            H(dir), nullptr, nullptr, nullptr, &io, buffer.data(),
            static_cast<ULONG>(buffer.size() * sizeof buffer[0]), FILE_NAMES_INFORMATION_CLASS,
            FALSE, nullptr, first ? TRUE : FALSE);
        if (status == NO_MORE_FILES)
            break;
        if (Failed(status))
            return false;
        const BYTE *bytes = reinterpret_cast<const BYTE *>(buffer.data());
        for (size_t at = 0;;) {
            const auto *entry = reinterpret_cast<const FILE_NAMES_INFORMATION *>(bytes + at);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(Utf8Of(name));
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    return true;
}

int NewFile(Handle dir, const std::string &name, uint32_t) {
    HANDLE file;
    if (OpenIn(H(dir), name, FILE_GENERIC_WRITE | DELETE, FILE_CREATE,
               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file) < 0)
        return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        SetDisposition(file);
        CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}

bool CreatesWithMode(uint32_t) {
    return true;
} // modes are not kept: nothing to set later

bool Rename(Handle dir, const std::string &from, const std::string &to, bool replace, bool folder) {
    HANDLE entry;
    if (OpenIn(H(dir), from, DELETE, FILE_OPEN,
               FILE_OPEN_REPARSE_POINT | (folder ? FILE_DIRECTORY_FILE : 0), entry) < 0)
        return false;
    std::wstring name = Utf16Of(to);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = H(dir);
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtSetInformationFile(entry, &io, rename, static_cast<ULONG>(buffer.size()),
                                           FileRenameInformation);
    CloseHandle(entry);
    return !Failed(status);
}

bool Remove(Handle dir, const std::string &name, bool folder) {
    HANDLE entry;
    if (OpenIn(H(dir), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
               FILE_OPEN_REPARSE_POINT | (folder ? FILE_DIRECTORY_FILE : 0), entry) < 0)
        return false;
    NTSTATUS status = DeleteByHandle(entry);
    CloseHandle(entry);
    return !Failed(status);
}

bool MakeSymlink(Handle, const std::string &, const std::string &, const EntryAttributes &) {
    errno = ENOTSUP;
    return false;
}

bool MakeHardLink(Handle, const std::string &, Handle, const std::string &) {
    errno = ENOTSUP;
    return false;
}

bool ApplyToFile(int fd, const EntryAttributes &attributes) {
    if (!attributes.hasTime)
        return true;
    // Seconds since 1970 as a FILETIME (100 ns since 1601).
    const uint64_t ticks = static_cast<uint64_t>(attributes.mtime + 11644473600LL) * 10000000ULL +
                           attributes.mtimeNsec / 100;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !SetFileTime(handle, nullptr, &time, &time)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool ApplyToFolder(Handle, const EntryAttributes &) {
    return true;
}

Handle OpenHeld(Handle dir, const char *name) {
    // Shared with nobody: another process's open fails until this handle
    // closes, which the system does when the process ends, however.
    HANDLE file;
    NTSTATUS status =
        OpenIn(H(dir), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, FILE_OPEN_IF,
               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file, 0);
    if (status == SHARING_VIOLATION) {
        errno = EWOULDBLOCK;
        return NO_HANDLE;
    }
    if (status == FILE_IS_A_DIRECTORY) {
        errno = EINVAL;
        return NO_HANDLE;
    }
    if (status < 0)
        return NO_HANDLE;
    if (AttributesOf(file) & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(file);
        errno = EINVAL;
        return NO_HANDLE;
    }
    return Of(file);
}

bool ReadAll(Handle file, std::string &text) {
    text.clear();
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(H(file), zero, nullptr, FILE_BEGIN)) {
        errno = EIO;
        return false;
    }
    char buffer[65536];
    for (DWORD got = 0;; text.append(buffer, got)) {
        if (!::ReadFile(H(file), buffer, sizeof buffer, &got, nullptr)) {
            errno = EIO;
            return false;
        }
        if (got == 0)
            return true;
    }
}

// The number of names only: who may write the target's files is its
// folder's access list.
std::string NotOwnFile(Handle file) {
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(H(file), FileStandardInfo, &standard, sizeof standard))
        return "it cannot be examined";
    if (standard.NumberOfLinks != 1)
        return "it has " + std::to_string(standard.NumberOfLinks) +
               " names (hard links): writing it would change a file elsewhere";
    return std::string();
}

bool Truncate(Handle file, long long size) {
    LARGE_INTEGER at = {};
    at.QuadPart = size;
    if (SetFilePointerEx(H(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(H(file)))
        return true;
    errno = EIO;
    return false;
}

bool Append(Handle file, std::string_view text) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(H(file), zero, nullptr, FILE_END)) {
        errno = EIO;
        return false;
    }
    while (!text.empty()) {
        DWORD wrote = 0;
        DWORD part = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
        if (!WriteFile(H(file), text.data(), part, &wrote, nullptr) || wrote == 0) {
            errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
        text.remove_prefix(wrote);
    }
    return true;
}

void RemoveHeld(Handle, const char *, Handle file) {
    SetDisposition(H(file));
    CloseHandle(H(file));
}

bool SyncData(Handle file) {
    if (FlushFileBuffers(H(file)))
        return true;
    errno = EIO;
    return false;
}

bool SyncFolder(Handle) {
    return true;
}

bool CloseFile(int fd, bool flush) {
    return flush ? FlushAndClose(fd) : _close(fd) == 0;
}

// Without an administrator's rights a volume cannot be flushed: each file
// is, by the flushing threads, and this waits for them.
bool SyncFileSystem(Handle) {
    return ReportFlushes();
}

unsigned RemovalThreads() {
    return 3;
}

// The files of a tree rolled back: removed next, which their open handles
// would hold up. What became of their flushes no longer matters.
void StopFlushing() {
    ReportFlushes();
}

} // namespace host
