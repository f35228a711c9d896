// The Windows host's native layer and its names (see safe_tree_win32.h).
#include "safe_tree_win32.h"

#include <cerrno>

namespace host {
namespace {

// Maps each UTF-16 unit in place, so the length never changes. IsReservedDevice and FoldName both
// go through it and so share one rule for case.
std::wstring Upper(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Device names that Windows opens whatever the folder, with or without an
// extension, and whatever spaces stand before the extension.
bool IsReservedDevice(const std::wstring &name) {
    // Without a dot, find gives npos and substr takes the whole name. "con .tar.gz" is cut at its
    // first dot to "CON ", and the loop below trims that to "CON".
    std::wstring stem = Upper(name.substr(0, name.find(L'.')));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    static const wchar_t *const devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t *device : devices)
        if (stem == device)
            return true;
    // The exact length of four lets "COM10" and "COMA" through, while "lpt1.txt" is caught by its
    // stem "LPT1".
    return stem.size() == 4 &&
           (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

} // namespace

int ErrnoOf(NTSTATUS status) {
    switch (status) {
    case NAME_COLLISION:
        return EEXIST;
    case NAME_NOT_FOUND:
    case PATH_NOT_FOUND:
    case DELETE_PENDING:
        return ENOENT;
    case NOT_A_DIRECTORY:
        return ENOTDIR;
    case FILE_IS_A_DIRECTORY:
        return EISDIR;
    case ACCESS_DENIED:
    case CANNOT_DELETE:
        return EACCES;
    case DISK_FULL:
        return ENOSPC;
    case SHARING_VIOLATION:
        return EBUSY;
    case NOT_EMPTY:
        return ENOTEMPTY;
    default:
        return EIO;
    }
}

// Opens or creates `name` relative to the handle `dir`, so the folder's own path is not resolved
// again. On success the caller owns `handle`; on failure it is null and errno is set from the
// status that is returned.
NTSTATUS OpenIn(HANDLE dir, const std::string &name, ACCESS_MASK access, ULONG disposition,
                ULONG options, HANDLE &handle, ULONG share) {
    std::wstring wide = Utf16Of(name);
    UNICODE_STRING text;
    // The string is borrowed, not copied, so `wide` must outlive the NtCreateFile call. Lengths
    // count bytes without a terminator: "abc" gives 6.
    text.Buffer = wide.data();
    text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io = {};
    handle = nullptr;
    // Synchronous I/O on the handle requires SYNCHRONIZE access, so it is added to whatever the
    // caller asks for.
    NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, share, disposition,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        errno = ErrnoOf(status);
        handle = nullptr;
    }
    return status;
}

DWORD AttributesOf(HANDLE handle) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return FILE_ATTRIBUTE_REPARSE_POINT; // what cannot be inspected is not entered
    return basic.FileAttributes;
}

// Only marks the file for deletion, through a handle that needs DELETE access; the name may remain
// until handles to it are closed.
NTSTATUS SetDisposition(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    IO_STATUS_BLOCK io = {};
    return NtSetInformationFile(handle, &io, &disposition, sizeof disposition,
                                FILE_DISPOSITION_CLASS);
}

// Windows refuses to delete a read-only file: the attribute goes first,
// and comes back when the file still cannot go.
NTSTATUS DeleteByHandle(HANDLE handle) {
    NTSTATUS status = SetDisposition(handle);
    FILE_BASIC_INFO basic = {};
    if (status != CANNOT_DELETE ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
        return status;
    FILE_BASIC_INFO cleared = basic;
    cleared.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    // Zero attributes tell Windows to leave them unchanged, so a file whose sole attribute was
    // read-only would stay read-only; NORMAL really clears it.
    if (cleared.FileAttributes == 0)
        cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &cleared, sizeof cleared))
        return status;
    status = SetDisposition(handle);
    if (status < 0)
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    return status;
}

bool Failed(NTSTATUS status) {
    if (status >= 0)
        return false;
    errno = ErrnoOf(status);
    return true;
}

bool IsSafeComponent(std::string_view name) {
    std::wstring wide = Utf16Of(name);
    // The empty test comes first because back() needs a character. The limit counts UTF-16 units,
    // not the bytes of `name`.
    if (wide.empty() || wide.size() > 255 || wide.back() == L'.' || wide.back() == L' ')
        return false;
    for (wchar_t c : wide)
        if (c < 0x20 || c == 0x7F ||
            std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    return !IsReservedDevice(wide);
}

// Gives a key for comparing names: "Readme" and "README" both become "README".
std::string FoldName(std::string_view name) {
    return Utf8Of(Upper(Utf16Of(name)));
}

long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

} // namespace host
