// What the safe tree asks of its host: folders opened relative to other
// folders, never through a link at the name's end; entries created
// exclusively, renamed, moved aside and removed by name within a folder;
// times, modes and flushes. Implemented once for POSIX descriptors
// (host_posix.cpp) and once for the handles of Windows (host_win32.cpp);
// the tree's algorithm (safe_tree.cpp) and its journal use nothing else of
// the system.
//
// Names are one component each, in UTF-8, already judged by the tree.
// Every call that can fail returns false, -1 or NO_HANDLE with errno set.
#ifndef SAFETREE_HOST_H
#define SAFETREE_HOST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct EntryAttributes;

namespace host {

// A folder or a file of the host: a descriptor, or a handle of the system.
using Handle = intptr_t;
inline constexpr Handle NO_HANDLE = -1;

enum class Kind { File, Folder, Link, Other };

struct EntryInfo {
    Kind kind = Kind::Other;
    long long size = 0; // a file's
    int64_t mtime = 0;  // modification time: seconds since 1970, UTC
    uint32_t mtimeNsec = 0;
    uint32_t mode = 0; // permission bits
    bool ours = true; // owned by this process's user or root (always, where the host has no owners)
    unsigned links = 1; // names of a file
};

// Whether the host stores the component as written and reads it as nothing
// else (beyond "", ".", "..", and "/", which the tree refuses itself).
bool IsSafeComponent(std::string_view name);
// The form under which the host takes two names for one: the name itself
// on POSIX, upper case on Windows.
std::string FoldName(std::string_view name);
long ProcessId();

// The folder a caller's path starts from ("/", ".", a drive), with the rest
// of the path as components separated by '/'.
Handle OpenStart(const std::string &path, std::string &rest);
// `name` in `dir`; `follow` lets a link at the name be followed (the
// caller's own root only). ELOOP or ENOTDIR: a link or a file is there.
Handle OpenFolder(Handle dir, const std::string &name, bool follow = false);
bool MakeFolder(Handle dir, const std::string &name); // EEXIST: taken
Handle Duplicate(Handle handle);
void Close(Handle handle);
// What `name` in `dir` is, never through a link. ENOENT: nothing.
bool Inspect(Handle dir, const std::string &name, EntryInfo &info);
// What the file of a descriptor of the C runtime is (as Inspect).
bool InspectFile(int fd, EntryInfo &info);
// What `name` in `dir` is, opened without following a link or blocking on a
// FIFO or a device, and, when it is a regular file, its bytes, handed to
// `take` piece by piece until it returns false or the file ends. False with
// errno (ELOOP: a link).
using TakeBytes = bool (*)(void *context, const char *bytes, size_t count);
bool ReadFile(Handle dir, const std::string &name, EntryInfo &info, TakeBytes take, void *context);
// The names of a folder's entries, but "." and "..".
bool ListFolder(Handle dir, std::vector<std::string> &names);

// A new file, never through a name that exists (EEXIST): a write-only
// descriptor of the C runtime, which the caller closes.
int NewFile(Handle dir, const std::string &name, uint32_t mode);
// The permission bits the host creates a file with when asked to: all of
// `mode`'s (the umask keeps them) or not.
bool CreatesWithMode(uint32_t mode);
// Renames within `dir`. With `replace`, over a file that has the name;
// without, never over anything (EEXIST).
bool Rename(Handle dir, const std::string &from, const std::string &to, bool replace, bool folder);
// Removes a file or a link (an empty folder: `folder`); a read-only file
// too, where the host would refuse it.
bool Remove(Handle dir, const std::string &name, bool folder);
bool MakeSymlink(Handle dir, const std::string &name, const std::string &target,
                 const EntryAttributes &attributes);
bool MakeHardLink(Handle fromDir, const std::string &from, Handle dir, const std::string &name);
// Mode and time of a file through its descriptor, of a folder through its
// handle.
bool ApplyToFile(int fd, const EntryAttributes &attributes);
bool ApplyToFolder(Handle dir, const EntryAttributes &attributes);

// A file of `dir` opened for reading and writing, created when missing,
// never through a link nor blocking on what is no file, and held by this
// process alone until closed (EWOULDBLOCK: another holds it; EINVAL: not a
// plain file).
Handle OpenHeld(Handle dir, const char *name);
// Why a held file is not this process's own to read and write: it has
// another name too (a hard link), or it belongs to neither this process's
// user nor the system's; empty when it is.
std::string NotOwnFile(Handle file);
bool ReadAll(Handle file, std::string &text);
// Cuts the file to `size` bytes; what follows is appended from there.
bool Truncate(Handle file, long long size = 0);
bool Append(Handle file, std::string_view text);
// Removes the held file and closes it.
void RemoveHeld(Handle dir, const char *name, Handle file);

// Flushes: a file's data (and size) to the disk, a folder's entries.
bool SyncData(Handle file);
bool SyncFolder(Handle dir);
// Closes a descriptor of NewFile; with `flush`, its data is first sent to
// the disk: started without waiting (POSIX: written back by a thread of the
// host's while the caller goes on), or by threads beside the caller's
// (Windows).
bool CloseFile(int fd, bool flush);
// Waits until everything written to the file system that holds `dir`
// is on the disk: the one wait for the data that CloseFile started.
bool SyncFileSystem(Handle dir);
// How many threads besides the caller's may remove entries at once (the
// replaced entries of a commit, each thread in folders of its own).
unsigned RemovalThreads();
// Ends what CloseFile started and no SyncFileSystem waited for (a tree
// rolled back): nothing of the host's runs on after it.
void StopFlushing();

} // namespace host

#endif
