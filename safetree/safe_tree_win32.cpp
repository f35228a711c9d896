// Folders and files beneath a root on Windows, each opened relative to its
// parent's handle and never through a reparse point (see safe_tree_win32.h).
#include "safe_tree_win32.h"

#include "windows.h" // the seam's: the system's, lean
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS DISK_FULL = static_cast<NTSTATUS>(0xC000007F);

int ErrnoOf(NTSTATUS status) {
    switch (status) {
    case NAME_COLLISION:
        return EEXIST;
    case NAME_NOT_FOUND:
    case PATH_NOT_FOUND:
        return ENOENT;
    case NOT_A_DIRECTORY:
        return ENOTDIR;
    case FILE_IS_A_DIRECTORY:
        return EISDIR;
    case ACCESS_DENIED:
        return EACCES;
    case DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

std::wstring Wide(std::string_view text, UINT codePage) {
    if (text.empty())
        return std::wstring();
    int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length);
    return wide;
}

std::wstring Upper(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Device names that Windows opens whatever the folder, with or without an
// extension, and whatever spaces stand before the extension.
bool IsReservedDevice(const std::wstring &name) {
    std::wstring stem = Upper(name.substr(0, name.find(L'.')));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    static const wchar_t *const devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t *device : devices)
        if (stem == device)
            return true;
    return stem.size() == 4 &&
           (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

// One component that Windows stores as it is written, and nothing else.
bool IsSafeComponent(const std::wstring &name) {
    if (name.empty() || name == L"." || name == L".." || name.size() > 255)
        return false;
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F ||
            std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    return !IsReservedDevice(name);
}

// Opens `name` inside `dir`, never through a reparse point at its end; the
// handle or null with errno.
HANDLE OpenIn(HANDLE dir, const std::wstring &name, ACCESS_MASK access, ULONG disposition,
              ULONG options, NTSTATUS *status = nullptr) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE handle = nullptr;
    NTSTATUS result = NtCreateFile(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, SHARE_ALL,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status)
        *status = result;
    if (result < 0) {
        errno = ErrnoOf(result);
        return nullptr;
    }
    return handle;
}

bool IsReparsePoint(HANDLE handle) {
    FILE_BASIC_INFORMATION basic = {};
    IO_STATUS_BLOCK io = {};
    if (NtQueryInformationFile(handle, &io, &basic, sizeof basic, FileBasicInformation) < 0)
        return true; // what cannot be inspected is not entered
    return (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A folder inside `dir`, made when missing and asked for; `made` says which.
HANDLE OpenFolderIn(HANDLE dir, const std::wstring &name, bool create, bool *made) {
    *made = false;
    NTSTATUS status = 0;
    HANDLE handle = OpenIn(dir, name, FOLDER_ACCESS, FILE_OPEN, FILE_DIRECTORY_FILE, &status);
    if (!handle && status == NAME_NOT_FOUND && create) {
        handle =
            OpenIn(dir, name, FOLDER_ACCESS | DELETE, FILE_CREATE, FILE_DIRECTORY_FILE, &status);
        *made = handle != nullptr;
        if (!handle && status == NAME_COLLISION) // made meanwhile by someone else
            handle = OpenIn(dir, name, FOLDER_ACCESS, FILE_OPEN, FILE_DIRECTORY_FILE);
    }
    if (!handle)
        return nullptr;
    if (IsReparsePoint(handle)) {
        CloseHandle(handle);
        errno = ELOOP;
        return nullptr;
    }
    return handle;
}

// Deletes what the handle names (a folder only when empty).
void DeleteByHandle(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    IO_STATUS_BLOCK io = {};
    NtSetInformationFile(handle, &io, &disposition, sizeof disposition,
                         static_cast<FILE_INFORMATION_CLASS>(13)); // FileDispositionInformation
}

// Renames what the handle names to `name` in `dir`; never over an entry.
bool RenameByHandle(HANDLE file, HANDLE dir, const std::wstring &name) {
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    rename->ReplaceIfExists = FALSE; // what stands there was moved aside first
    rename->RootDirectory = dir;
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                           FileRenameInformation);
    if (status < 0)
        errno = ErrnoOf(status);
    return status >= 0;
}

// What stands at `name` in `dir`: nothing (false), and else whether it is a
// folder and whether it is a reparse point.
bool Inspect(HANDLE dir, const std::wstring &name, bool *folder, bool *reparse) {
    HANDLE handle = OpenIn(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!handle)
        return false;
    FILE_BASIC_INFORMATION basic = {};
    IO_STATUS_BLOCK io = {};
    NtQueryInformationFile(handle, &io, &basic, sizeof basic, FileBasicInformation);
    CloseHandle(handle);
    *folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *reparse = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return true;
}

// Seconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME FileTimeOf(int64_t seconds, uint32_t nanoseconds) {
    const uint64_t ticks =
        static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + nanoseconds / 100;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// The folder part of a relative name (empty for none) and its last part.
void SplitName(std::string_view name, std::string_view *folder, std::string_view *base) {
    const size_t slash = name.rfind('/');
    *folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    *base = slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

SafeTree::~SafeTree() {
    Rollback();
    for (const auto &folder : folders_)
        CloseHandle(folder.second);
    if (root_)
        CloseHandle(root_);
}

bool SafeTree::Fail(std::string_view name, TreeFault fault, int code) {
    failedName_ = std::string(name);
    fault_ = fault;
    errno = code;
    return false;
}

bool SafeTree::OpenRoot(const std::string &root) {
    // The root is the caller's own path, in the system's code page: links in
    // it are followed. Its missing parts are made one by one and remembered.
    std::wstring path = Wide(root.empty() ? std::string(".") : root, CP_ACP);
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(path.c_str(), length, full.data(), nullptr) >= length)
        return Fail(root, TreeFault::System, ENOENT);
    full.resize(wcslen(full.c_str()));
    std::replace(full.begin(), full.end(), L'/', L'\\');
    for (size_t at = full.find(L'\\', 3);; at = full.find(L'\\', at + 1)) {
        std::wstring part = full.substr(0, at);
        if (CreateDirectoryW(part.c_str(), nullptr))
            createdRoot_.push_back(part);
        if (at == std::wstring::npos)
            break;
    }
    root_ = CreateFileW(full.c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root_ == INVALID_HANDLE_VALUE) {
        root_ = nullptr;
        return Fail(root, TreeFault::System,
                    GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
    }
    return true;
}

bool SafeTree::UseJournal(std::string &recovered) {
    recovered.clear();
    return true;
}

// Each folder is opened once and kept, by its upper-cased name: Windows
// takes two names that differ only by case for one folder.
void *SafeTree::OpenFolder(std::string_view relativeDir, bool create) {
    HANDLE dir = root_;
    for (size_t start = 0; start < relativeDir.size();) {
        size_t end = std::min(relativeDir.find('/', start), relativeDir.size());
        std::string path(relativeDir.substr(0, end));
        std::wstring part = Wide(relativeDir.substr(start, end - start), CP_UTF8);
        std::wstring key = Upper(Wide(path, CP_UTF8));
        start = end + 1;
        if (!IsSafeComponent(part)) {
            Fail(path, TreeFault::System, EINVAL);
            return nullptr;
        }
        if (auto known = folders_.find(key); known != folders_.end()) {
            dir = known->second;
            continue;
        }
        bool made = false;
        HANDLE next = OpenFolderIn(dir, part, create, &made);
        if (!next) {
            int code = errno;
            bool folder = false, reparse = false;
            const bool exists = Inspect(dir, part, &folder, &reparse);
            Fail(path,
                 reparse             ? TreeFault::Link
                 : exists && !folder ? TreeFault::Conflict
                                     : TreeFault::System,
                 reparse             ? ELOOP
                 : exists && !folder ? ENOTDIR
                                     : code);
            return nullptr;
        }
        if (made)
            created_.push_back(next);
        folders_.emplace(std::move(key), next);
        dir = next;
    }
    return dir;
}

bool SafeTree::MakeFolders(std::string_view relativeDir) {
    return OpenFolder(relativeDir, true) != nullptr;
}

int SafeTree::CreateTemporary(std::string_view name, uint32_t mode, bool &modeSet) {
    (void)mode;
    modeSet = true;
    return CreateTemporary(name);
}

void SafeTree::RecordSize(std::string_view name, uint64_t size) {
    (void)name;
    (void)size;
}

int SafeTree::CreateTemporary(std::string_view name, bool executable) {
    (void)executable; // Windows runs a program by its name, not by a mode
    std::string_view folder, baseName;
    SplitName(name, &folder, &baseName);
    std::wstring base = Wide(baseName, CP_UTF8);
    if (!IsSafeComponent(base) || !entryNames_.insert(Upper(Wide(name, CP_UTF8))).second) {
        Fail(name, TreeFault::System, EINVAL);
        return -1;
    }
    HANDLE dir = OpenFolder(folder, true);
    if (!dir)
        return -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        wchar_t suffix[48];
        std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%u.part",
                      static_cast<unsigned long>(GetCurrentProcessId()), counter_++);
        std::wstring temp = L"." + base.substr(0, 200) + suffix;
        NTSTATUS status = 0;
        HANDLE file = OpenIn(dir, temp, FILE_GENERIC_WRITE | DELETE, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE, &status);
        if (!file) {
            if (status == NAME_COLLISION)
                continue;
            {
                Fail(name, TreeFault::System, errno);
                return -1;
            }
        }
        HANDLE writer = nullptr;
        int fd = -1;
        if (DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &writer, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            fd = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            if (writer)
                CloseHandle(writer);
            DeleteByHandle(file);
            CloseHandle(file);
            {
                Fail(name, TreeFault::System, EMFILE);
                return -1;
            }
        }
        pending_.push_back({file, dir, temp, base, std::string(name), nullptr, {}});
        return fd;
    }
    {
        Fail(name, TreeFault::System, EEXIST);
        return -1;
    }
}

bool SafeTree::InspectFile(int fd, host::EntryInfo &info) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0)
        return false;
    info.kind = host::Kind::File;
    info.size = st.st_size;
    info.mtime = st.st_mtime;
    info.mtimeNsec = 0;
    info.mode = st.st_mode & 0777;
    return true;
}

bool SafeTree::ApplyAttributes(int fd, const EntryAttributes &attributes) {
    if (!attributes.hasTime)
        return true;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const FILETIME time = FileTimeOf(attributes.mtime, attributes.mtimeNsec);
    if (handle == INVALID_HANDLE_VALUE || !SetFileTime(handle, nullptr, &time, &time)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool SafeTree::AddSymlink(std::string_view name, std::string_view target,
                          const EntryAttributes &attributes) {
    (void)target;
    (void)attributes;
    return Fail(name, TreeFault::System, ENOTSUP);
}

bool SafeTree::AddHardLink(std::string_view name, std::string_view existing) {
    (void)existing;
    return Fail(name, TreeFault::System, ENOTSUP);
}

void SafeTree::SetFolderAttributes(std::string_view relativeDir,
                                   const EntryAttributes &attributes) {
    (void)relativeDir;
    (void)attributes;
}

bool SafeTree::FindConflict(std::string_view name, bool folder, bool *exists) {
    if (exists)
        *exists = false;
    // The folders opened on the way, all closed when the walk ends.
    struct Opened {
        std::vector<HANDLE> handles;
        ~Opened() {
            for (HANDLE h : handles)
                CloseHandle(h);
        }
    } opened;
    HANDLE dir = root_;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string path(name.substr(0, end));
        const std::wstring part = Wide(name.substr(start, end - start), CP_UTF8);
        const bool last = end == name.size();
        start = end + 1;
        if (!IsSafeComponent(part))
            return !Fail(path, TreeFault::System, EINVAL);
        bool isFolder = false, reparse = false;
        if (!Inspect(dir, part, &isFolder, &reparse))
            return false; // missing: nothing stands in the way
        if (last && exists)
            *exists = true;
        // A file (or a link) where a file goes is replaced, never written through.
        if (last && !folder)
            return isFolder && !reparse ? !Fail(path, TreeFault::Conflict, EISDIR) : false;
        if (reparse)
            return !Fail(path, TreeFault::Link, ELOOP);
        if (!isFolder)
            return !Fail(path, TreeFault::Conflict, ENOTDIR);
        if (last)
            return false;
        bool made = false;
        HANDLE next = OpenFolderIn(dir, part, false, &made);
        if (!next)
            return !Fail(path, TreeFault::System, errno);
        opened.handles.push_back(next);
        dir = next;
    }
    return false;
}

// Each pending file in creation order: what stands at its name moved aside,
// then the temporary renamed in. Polls `stop` between entries.
bool SafeTree::RenamePending(size_t &done, bool (*stop)()) {
    for (done = 0; done < pending_.size(); ++done) {
        Pending &p = pending_[done];
        if (stop && stop())
            return Fail("", TreeFault::None, ECANCELED);
        bool folder = false, reparse = false;
        if (Inspect(p.dir, p.finalName, &folder, &reparse)) {
            if (folder && !reparse)
                return Fail(p.name, TreeFault::Conflict, EISDIR);
            p.replaced = OpenIn(p.dir, p.finalName, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
            wchar_t suffix[48];
            std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%u.old",
                          static_cast<unsigned long>(GetCurrentProcessId()), counter_++);
            p.backup = L"." + p.finalName.substr(0, 200) + suffix;
            if (!p.replaced || !RenameByHandle(p.replaced, p.dir, p.backup)) {
                int code = errno;
                if (p.replaced)
                    CloseHandle(p.replaced);
                p.replaced = nullptr;
                return Fail(p.name, TreeFault::System, code);
            }
        }
        if (!RenameByHandle(p.file, p.dir, p.finalName)) {
            int code = errno;
            if (p.replaced) { // put it back, so that this entry is as it was
                RenameByHandle(p.replaced, p.dir, p.finalName);
                CloseHandle(p.replaced);
                p.replaced = nullptr;
            }
            return Fail(p.name, TreeFault::System, code);
        }
    }
    return true;
}

// Puts back what the first `done` renames changed, last first.
void SafeTree::UndoRenames(size_t done) {
    while (done > 0) {
        Pending &p = pending_[--done];
        RenameByHandle(p.file, p.dir, p.tempName);
        if (p.replaced) {
            RenameByHandle(p.replaced, p.dir, p.finalName);
            CloseHandle(p.replaced);
            p.replaced = nullptr;
        }
    }
}

bool SafeTree::Commit(bool (*stop)()) {
    size_t done = 0;
    if (!RenamePending(done, stop)) {
        const int code = errno;
        UndoRenames(done);
        errno = code;
        return false;
    }
    for (Pending &p : pending_) {
        CloseHandle(p.file);
        if (p.replaced) { // the commit stands: what it replaced goes
            DeleteByHandle(p.replaced);
            CloseHandle(p.replaced);
        }
    }
    pending_.clear();
    created_.clear();
    createdRoot_.clear();
    return true;
}

void SafeTree::Rollback() {
    for (const Pending &p : pending_) {
        DeleteByHandle(p.file);
        CloseHandle(p.file);
    }
    pending_.clear();
    // A folder goes when its last handle closes: close each created one now.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        DeleteByHandle(*it);
        for (auto known = folders_.begin(); known != folders_.end(); ++known)
            if (known->second == *it) {
                folders_.erase(known);
                break;
            }
        CloseHandle(*it);
    }
    created_.clear();
    if (!createdRoot_.empty() && root_) {
        CloseHandle(root_);
        root_ = nullptr;
    }
    for (auto it = createdRoot_.rbegin(); it != createdRoot_.rend(); ++it)
        RemoveDirectoryW(it->c_str());
    createdRoot_.clear();
}
