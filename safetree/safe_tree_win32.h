// The Windows host's native layer (host_win32.cpp stands on it): opens
// relative to a folder's handle through NtCreateFile, NTSTATUS codes as
// errno values, and
// deletion that a read-only attribute does not stop; with the rules that
// tell the names Windows would read as something else.
#ifndef SAFETREE_SAFE_TREE_WIN32_H
#define SAFETREE_SAFE_TREE_WIN32_H

#include "windows.h" // the seam's: the system's, lean
#include <winternl.h>

#include <string>
#include <string_view>

#include "host.h"
#include "utf16.h"

namespace host {

inline constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);
inline constexpr NTSTATUS DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
inline constexpr NTSTATUS SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101);
inline constexpr NTSTATUS NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);
inline constexpr auto FILE_NAMES_INFORMATION_CLASS = static_cast<FILE_INFORMATION_CLASS>(12);
inline constexpr auto FILE_DISPOSITION_CLASS = static_cast<FILE_INFORMATION_CLASS>(13);
inline constexpr ACCESS_MASK FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

int ErrnoOf(NTSTATUS status);
// False for a status of success; else true, with errno.
bool Failed(NTSTATUS status);
inline HANDLE H(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
inline Handle Of(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}
// Opens `name` (UTF-8) inside `dir`: the NTSTATUS of the open, the handle
// in `handle` (null and errno on a failure).
NTSTATUS OpenIn(HANDLE dir, const std::string &name, ACCESS_MASK access, ULONG disposition,
                ULONG options, HANDLE &handle, ULONG share = SHARE_ALL);
// A handle's attributes; a reparse point's when they cannot be read (what
// cannot be inspected is not entered).
DWORD AttributesOf(HANDLE handle);
NTSTATUS SetDisposition(HANDLE handle);
// Deletes what the handle names, clearing a read-only attribute that stops it.
NTSTATUS DeleteByHandle(HANDLE handle);

} // namespace host

#endif
