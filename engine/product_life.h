// A product's life in its target folder (upgrade.cpp): the manifest of an
// earlier install read and judged, what of it this install replaces, removes
// or keeps because the user changed it, and the manifest of this install,
// written in the same commit as its files.
//
// The rule: a file or link that an earlier install of the same product put
// there and that is as it was then (its SHA-256 where both manifests have
// one, else its size and modification time) is the product's: replaced, or
// removed when the new version lacks it. Anything else is the user's and is
// never lost: kept, and the new version's entry written beside it as
// NAME.new (NAME.new2 ... NAME.new9 when that is taken), each said on
// standard error and in the log. A folder the new version lacks goes when
// nothing is left in it. Without a manifest in the target, an install
// replaces what it finds, as before.
#ifndef ENGINE_PRODUCT_LIFE_H
#define ENGINE_PRODUCT_LIFE_H

#include <string>
#include <string_view>

#include "manifest.h"
#include "payload_format.h"
#include "safe_tree.h"

struct EngineSwitches;

// Reads the target's manifest, when it has one, and judges it: a different
// product's id is refused unless `replaceOther` (/REPLACE); a downgrade is
// said. Then plans where each of the script's entries goes. RESULT_INSTALLED
// or the result with the cause in `error`.
int16_t PlanInstall(SafeTree &tree, bool replaceOther, std::string &error);

// Reads the target's manifest for an uninstall: false when there is none,
// it cannot be trusted, or it is another product's (`productId`).
int16_t PlanUninstall(SafeTree &tree, const std::string &productId, std::string &error);
// The manifest found in the target by PlanInstall or PlanUninstall.
const Manifest &TargetManifest();

// Adds to the commit the removal of every entry of the target's manifest
// that this install does not put in place and that is as it was installed;
// the others are kept, each said with `why`. Folders go once empty.
struct Removals {
    size_t removed = 0, kept = 0;
};
Removals AddRemovals(SafeTree &tree, const char *why);

// Whether `name` lies beneath a folder that the upgrade replaces in whole
// (nothing of the user's in it): it goes into a new folder.
bool InWholeFolder(std::string_view name);

// Where the script's entry `name` is installed: the name itself, or the
// name beside a file of the user's.
const std::string &InstalledName(const std::string &name);

// Records what this install puts in place, for its manifest.
void RecordFolder(const ScriptDir &dir);
// A file once written, by its descriptor (its size and time as the file
// system keeps them).
bool RecordFile(const ScriptFile &file, const std::string &name, int fd);
// Another name of the file recorded last.
void RecordHardLink(const std::string &name);
void RecordLink(const ScriptLink &link, const std::string &name);

// Starts this install's manifest and its uninstaller, added to the tree's
// commit, their entries' lines written as the Record calls come. False with
// errno.
bool BeginManifest(SafeTree &tree, const std::string &installerName);
// Adds the removals of what the earlier version had and this one lacks to
// the tree's commit, and finishes the manifest and the uninstaller. False
// with errno (the first failure of any write to them since BeginManifest).
bool AddManifestToCommit(SafeTree &tree, const std::string &target);
// Closes the manifest's files when the install goes no further: the tree's
// rollback removes them.
void AbandonManifest();

// The script's id; a script of an older version has none, and its name
// gives one.
std::string ProductId(const InstallScript &script);

// The target opened with its journal, what an earlier run that was cut short
// left finished or undone and said (engine_main.cpp).
int16_t OpenTarget(SafeTree &tree, const std::string &target, std::string &error);
// The tree's commit (abandoned when the installer is cancelled): on a
// failure undone, with the result and its cause in words. `entries` runs
// once it is done, while the old manifest still waits aside in the journal.
int16_t CommitTree(SafeTree &tree, std::string &error, void (*entries)() = nullptr);

// Removes the product `productId` from `target` as its manifest there lists
// it (uninstall.cpp): the uninstaller, and any installer with /UNINSTALL.
int16_t Uninstall(const std::string &target, const std::string &productId, std::string &error);

// The system's lists (system_entries.cpp; on Windows the uninstall entry of
// the registry, system_entries_win32.cpp). Before the commit: which of the
// script's entries this install may write (none that another product or the
// user put there), recorded in `now`. After it: those written, and those of
// `old` that `now` lacks removed while they are as written. An uninstall
// removes every one of them that is as written. Failures are said, never
// fatal: the files are in place by then. These run inside the commit, once
// its renames are done and before the old manifest moved aside goes, so
// that a kill among them leaves that manifest to the next run's recovery.
void PlanSystemEntries(const std::string &target, const Manifest *old, Manifest &now);
void WriteSystemEntries(const std::string &target, const Manifest *old, const Manifest &now);
void RemoveSystemEntries(const std::string &target, const Manifest &installed);
// `text` on standard error, after the caption, and in the log.
void Say(const std::string &text);
// The target as an absolute path, as the system's lists name it.
std::string FullPath(const std::string &target);
// WriteSystemEntries of this install, once its commit is done (upgrade.cpp).
void FinishSystemEntries();
// The recovery's part of a commit done and cut short (SafeTree::Finish):
// the old manifest, waiting aside, and the new one in place (none after an
// uninstall) read and judged like any found on disk, the old one's entries
// that the new one does not record as they are removed as written, and the
// temporaries of the killed process `pid` removed (RemoveLeftEntries).
void FinishLeftEntries(SafeTree &tree, const JournalContents &left, const std::string &target);
void RemoveLeftEntries(const std::string &target, const Manifest *old, const Manifest &now,
                       long pid);

// The uninstaller's name in the target, on this host.
#ifdef _WIN32
inline constexpr const char UNINSTALLER_NAME[] = "uninstall.exe";
#else
inline constexpr const char UNINSTALLER_NAME[] = "uninstall";
#endif

// Writes to a file an uninstaller of the manifest whose text it is handed
// as the install makes it (uninstaller_file.cpp): the running installer's
// launcher and engine, copied from its open file, and the manifest as stream
// 1, in stored blocks. What depends on the text's length and CRC-32 (the
// payload's header, the framing, the last block's head) is put right by
// Finish, so that no part of the text need be held.
class UninstallerWriter {
  public:
    // The launcher and the payload's header to `fd`; false with errno when
    // the installer cannot be read or `fd` written (so for every call).
    bool Begin(int fd);
    bool Put(std::string_view piece);
    // The rest; `size` is the uninstaller's length.
    bool Finish(uint64_t &size);

  private:
    static std::string BlockHead(uint32_t length, bool last);
    bool Patch(uint64_t at, std::string_view bytes);
    int fd_ = -1;
    bool zip_ = false;
    PayloadHeader header_{};
    std::string head_;      // the framing's head, before the stored blocks
    uint64_t position_ = 0; // in the file
    uint64_t lastHead_ = 0; // where the head of the block being filled is
    uint64_t text_ = 0;     // of the manifest, so far
    uint32_t crc_ = 0;
};

// Little-endian fields appended to `out` (uninstaller_file.cpp).
void PutLe16(std::string &out, uint32_t value);
void PutLe32(std::string &out, uint32_t value);

// `count` bytes of the installer's first volume from `offset`, copied to
// `fd` a piece at a time (the installer may be far larger than memory
// should hold). False with errno.
bool CopyInstaller(uint64_t offset, uint64_t count, int fd);

// Where a running program's file cannot be removed (Windows), the uninstall's
// commit leaves the uninstaller renamed aside, its journal kept
// (uninstall_copy_win32.cpp): a copy of the uninstaller, started from a
// private temporary folder with /FINISH, finishes (FinishUninstall). False
// when the copy cannot be started (elsewhere: nothing to hand on).
bool HandOnToCopy(const std::string &target);
// The copy's work, with the inherited handles of /FINISH=PROCESS,FILE: waits
// for the uninstaller's process to end, finishes the journal of `target`,
// removes the folder when empty, then moves its own file (held by FILE,
// which deletes it when the copy ends) out of its private folder and removes
// that folder; the file and folder are left alone when FILE is not the
// copy's own file or the copy runs from anywhere else.
int16_t FinishUninstall(const std::string &target, const std::string &handles, std::string &error);

// The CRC-32 of the payload's framings (reflected, polynomial 0xEDB88320) of
// `crc`'s bytes followed by `bytes`; 0 before the first.
uint32_t Crc32(uint32_t crc, std::string_view bytes);

// All of `bytes` to `fd`, whatever the short writes; false with errno.
bool WriteAll(int fd, std::string_view bytes);

#endif
