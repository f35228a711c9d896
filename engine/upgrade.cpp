// What an install finds of an earlier one and what it records of itself
// (the rule in product_life.h).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "engine_state.h"
#include "name_index.h"
#include "product_identity.h"
#include "product_life.h"
#include "sha256.h"
#include "text_escape.h"
#include "text_format.h"

namespace {

struct Life {
    bool upgrading = false; // the target holds a manifest this install replaces
    Manifest old;
    NameIndex oldNames; // old.entries' names, by the same number
    NameIndex moved;    // script names installed beside the user's file
    std::vector<std::string> movedTo;
    NameIndex installed; // every name this install puts in place, when upgrading
    NameIndex whole;     // folders of the product's replaced in whole
    Manifest now;        // its head and system entries; its entries are written as they come
    std::string full;    // the target, as the system's lists name it
};

// This install's manifest and uninstaller, open while the install writes
// their text: at 300,000 files the manifest is 35 MB, and its entries are
// never held.
struct ManifestFiles {
    int manifest = -1, uninstaller = -1;
    bool manifestModeSet = true, uninstallerModeSet = true;
    UninstallerWriter writer;
    std::string lines; // not yet written, handed on at 64 KB
    uint64_t textSize = 0;
    int failure = 0; // errno of the first write that failed
};

Life life;
ManifestFiles files;

// The entry as the earlier install left it: the same kind, and a file of
// the same size and modification time.
bool AsInstalled(SafeTree &tree, const ManifestEntry &e) {
    host::EntryInfo info;
    if (!tree.Look(e.name, info))
        return false;
    switch (e.kind) {
    case ManifestKind::Folder:
        return info.kind == host::Kind::Folder;
    case ManifestKind::Link:
        return info.kind == host::Kind::Link;
    case ManifestKind::File:
        break;
    }
    if (info.kind != host::Kind::File || static_cast<uint64_t>(info.size) != e.size)
        return false;
    if (info.mtime == e.mtime.seconds && info.mtimeNsec == e.mtime.nanoseconds)
        return true;
    // Touched since: its bytes decide, where the manifest has their digest.
    if (!e.sha256)
        return false;
    Sha256Context sha;
    auto take = [](void *context, const char *bytes, size_t count) {
        static_cast<Sha256Context *>(context)->Update(bytes, count);
        return true;
    };
    return tree.ReadFile(e.name, info, take, &sha) && info.kind == host::Kind::File &&
           sha.Finish() == *e.sha256;
}

// The earlier install's entry of `name`, as it is now: the product's.
bool IsProducts(SafeTree &tree, const std::string &name) {
    size_t i = life.oldNames.Find(name);
    return i != NameIndex::NONE && AsInstalled(tree, life.old.entries[i]);
}

} // namespace

bool InWholeFolder(std::string_view name) {
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
        if (life.whole.Contains(name.substr(0, slash)))
            return true;
    return false;
}

namespace {

// Whether everything in the folder `dir` is the product's, as it was
// installed (nothing of the user's in it, at any depth).
bool AllProducts(SafeTree &tree, const std::string &dir) {
    std::vector<std::string> names;
    if (!tree.ListFolder(dir, names))
        return false;
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        size_t i = life.oldNames.Find(path);
        if (i == NameIndex::NONE || !AsInstalled(tree, life.old.entries[i]) ||
            (life.old.entries[i].kind == ManifestKind::Folder && !AllProducts(tree, path)))
            return false;
    }
    return true;
}

// Where the script's file or link `name` goes: its own name unless a file
// of the user's holds it. False with the cause when every name beside it
// is taken.
bool PlanEntry(SafeTree &tree, const std::string &name, const NameIndex &scriptNames,
               std::string &error) {
    host::EntryInfo info;
    if (InWholeFolder(name) || !tree.Look(name, info) || info.kind == host::Kind::Folder ||
        IsProducts(tree, name))
        return true; // replaced with its folder, nothing there, the product's, or a conflict
    for (int n = 1; n <= 9; ++n) {
        std::string beside = name + ".new" + (n == 1 ? std::string() : std::to_string(n));
        if (scriptNames.Contains(beside) || !IsSafeRelativeName(beside))
            continue;
        bool free = !tree.Look(beside, info) && errno == ENOENT;
        if (free || (info.kind != host::Kind::Folder && IsProducts(tree, beside))) {
            life.moved.Add(name);
            life.movedTo.push_back(beside);
            Say(Formatted("kept \"%s\": changed since it was installed; the new version is "
                          "\"%s\"",
                          name.c_str(), beside.c_str()));
            return true;
        }
    }
    Format(error,
           "conflict in the target folder: \"%s\" was changed since it was installed, "
           "and \"%s.new\" to \"%s.new9\" are all taken",
           name.c_str(), name.c_str(), name.c_str());
    return false;
}

const char *ManifestProblem(int code) {
    switch (code) {
    case ELOOP:
        return "it is a symbolic link";
    case EINVAL:
        return "it is not a regular file";
    case EPERM:
        return "it belongs to another user, or has more than one name";
    case EFBIG:
        return "it is larger than 256 MB"; // MANIFEST_MAX
    default:
        return std::strerror(code);
    }
}

// What the product was and what it becomes, said once.
void SayUpgrade(const InstallScript &script) {
    const std::string &from = life.old.productVersion, &to = script.productVersion;
    if (life.old.productId != ProductId(script))
        Say(Formatted("replacing %s %s with %s %s (/REPLACE)", life.old.productId.c_str(),
                      from.c_str(), ProductId(script).c_str(), to.c_str()));
    else if (!from.empty() && !to.empty() && CompareVersions(to, from) < 0)
        Say(Formatted("downgrading %s from version %s to %s", ProductId(script).c_str(),
                      from.c_str(), to.c_str()));
    else if (from != to)
        Say(Formatted("upgrading %s from version %s to %s", ProductId(script).c_str(),
                      from.empty() ? "(none)" : from.c_str(), to.empty() ? "(none)" : to.c_str()));
    else
        Log(Formatted("installing %s %s again", ProductId(script).c_str(), to.c_str()));
}

// Hands the lines made so far to both files (all of them when `last`).
void HandOn(bool last) {
    if (files.lines.size() < 65536 && !last)
        return;
    if (files.failure == 0 &&
        (!WriteAll(files.manifest, files.lines) || !files.writer.Put(files.lines)))
        files.failure = errno ? errno : EIO;
    files.textSize += files.lines.size();
    files.lines.clear();
}

void Emit(const ManifestEntry &entry) {
    AppendManifestEntry(files.lines, entry);
    HandOn(false);
}

// Closes one of this install's own files once written: its mode, when the
// umask kept it from being created with it, and its size for the journal.
bool CloseOwnFile(SafeTree &tree, const char *name, int &fd, uint32_t mode, bool modeSet,
                  uint64_t size) {
    EntryAttributes attributes;
    attributes.mode = int(mode);
    bool written = modeSet || SafeTree::ApplyAttributes(fd, attributes);
    int code = errno;
    if (!tree.CloseTemporary(fd) && written) {
        written = false;
        code = errno;
    }
    fd = -1;
    if (!written) {
        errno = code ? code : EIO;
        return false;
    }
    tree.RecordSize(name, size);
    return true;
}

// Reads and judges the target's manifest into life.old; `found` false when
// the target has none.
int16_t ReadTargetManifest(SafeTree &tree, bool &found, std::string &error) {
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&life);
    std::construct_at(&life);
    std::string text, problem;
    found = tree.ReadSmallFile(MANIFEST_NAME, MANIFEST_MAX, text);
    if (!found) {
        if (errno == ENOENT)
            return RESULT_INSTALLED;
        problem = ManifestProblem(errno);
    } else if (!ParseManifest(text, life.old, problem)) {
        problem = "it is damaged (" + problem + ")";
    }
    if (!problem.empty()) {
        Format(error,
               "the target folder's manifest \"%s\" cannot be trusted: %s; nothing was "
               "changed (remove it to install over what it lists)",
               MANIFEST_NAME, problem.c_str());
        return RESULT_WRITE_FAILED;
    }
    life.upgrading = true;
    for (const ManifestEntry &e : life.old.entries)
        life.oldNames.Add(e.name);
    return RESULT_INSTALLED;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

std::string ProductId(const InstallScript &script) {
    return script.productId.empty() ? ProductIdFrom(script.product) : script.productId;
}

int16_t PlanInstall(SafeTree &tree, bool replaceOther, std::string &error) {
    const InstallScript &script = engineRun.script;
    bool found = false;
    if (int16_t r = ReadTargetManifest(tree, found, error))
        return r;
    if (!found)
        return RESULT_INSTALLED;
    if (life.old.productId != ProductId(script) && !replaceOther) {
        Format(error,
               "the target folder holds another product, %s (id %s); /REPLACE "
               "installs over it",
               life.old.product.c_str(), life.old.productId.c_str());
        return RESULT_WRITE_FAILED;
    }
    SayUpgrade(script);
    // A folder of the product's that the new version has too and that holds
    // nothing of the user's is replaced in whole: two renames for all it
    // holds, as a new folder is put in place, rather than three steps a file.
    for (const ScriptDir &dir : script.dirs)
        if (!InWholeFolder(dir.name) && IsProducts(tree, dir.name) && AllProducts(tree, dir.name)) {
            tree.ReplaceInWhole(dir.name);
            life.whole.Add(dir.name);
        }
    NameIndex scriptNames;
    for (const ScriptDir &dir : script.dirs)
        scriptNames.Add(dir.name);
    ForEachFile(script, [&](const ScriptFile &f) {
        scriptNames.Add(f.name);
        for (const std::string &link : f.hardLinks)
            scriptNames.Add(link);
        return true;
    });
    for (const ScriptLink &link : script.links)
        scriptNames.Add(link.name);
    bool planned = ForEachFile(script, [&](const ScriptFile &f) {
        bool ok = PlanEntry(tree, f.name, scriptNames, error);
        for (size_t i = 0; i < f.hardLinks.size() && ok; ++i)
            ok = PlanEntry(tree, f.hardLinks[i], scriptNames, error);
        return ok;
    });
    if (!planned)
        return RESULT_WRITE_FAILED;
    for (const ScriptLink &link : script.links)
        if (!PlanEntry(tree, link.name, scriptNames, error))
            return RESULT_WRITE_FAILED;
    return RESULT_INSTALLED;
}

const std::string &InstalledName(const std::string &name) {
    size_t i = life.moved.Find(name);
    return i == NameIndex::NONE ? name : life.movedTo[i];
}

namespace {

// The last file recorded, for its hard links.
ManifestEntry lastFile;

void Installs(const std::string &name) {
    if (life.upgrading) // only what the earlier version had asks
        life.installed.Add(name);
}

} // namespace

void RecordFolder(const ScriptDir &dir) {
    Installs(dir.name);
    Emit({ManifestKind::Folder, dir.name, 0, {}, dir.mode, dir.mtime, {}});
}

bool RecordFile(const ScriptFile &file, const std::string &name, int fd) {
    host::EntryInfo info;
    if (!SafeTree::InspectFile(fd, info))
        return false;
    Installs(name);
    lastFile = {ManifestKind::File,
                name,
                static_cast<uint64_t>(info.size),
                file.sha256,
                info.mode,
                ScriptTime{true, info.mtime, info.mtimeNsec},
                {}};
    Emit(lastFile);
    return true;
}

void RecordHardLink(const std::string &name) {
    lastFile.name = name;
    Installs(name);
    Emit(lastFile);
}

void RecordLink(const ScriptLink &link, const std::string &name) {
    Installs(name);
    Emit({ManifestKind::Link, name, 0, {}, 0, link.mtime, link.target});
}

int16_t PlanUninstall(SafeTree &tree, const std::string &productId, std::string &error) {
    bool found = false;
    if (int16_t r = ReadTargetManifest(tree, found, error))
        return r;
    if (!found) {
        Format(error,
               "there is no manifest \"%s\" in the folder: no product is installed "
               "there, nothing was changed",
               MANIFEST_NAME);
        return RESULT_USAGE;
    }
    if (life.old.productId != productId) {
        Format(error,
               "the folder holds another product, %s (id %s), which its own "
               "uninstaller removes; nothing was changed",
               life.old.product.c_str(), life.old.productId.c_str());
        return RESULT_WRITE_FAILED;
    }
    return RESULT_INSTALLED;
}

Removals AddRemovals(SafeTree &tree, const char *why) {
    Removals counts;
    if (!life.upgrading)
        return counts;
    std::vector<const ManifestEntry *> folders;
    for (const ManifestEntry &e : life.old.entries) {
        host::EntryInfo info;
        if (life.installed.Contains(e.name) || life.moved.Contains(e.name) ||
            InWholeFolder(e.name) || !tree.Look(e.name, info))
            continue;
        if (e.kind == ManifestKind::Folder) {
            folders.push_back(&e);
        } else if (AsInstalled(tree, e)) {
            tree.RemoveInCommit(e.name, false);
            ++counts.removed;
        } else {
            Say(Formatted("kept \"%s\": changed since it was installed (%s)", e.name.c_str(), why));
            ++counts.kept;
        }
    }
    // The manifest lists parents first: in reverse, a folder comes after
    // those beneath it, and is empty once they are gone.
    for (auto e = folders.rbegin(); e != folders.rend(); ++e)
        tree.RemoveInCommit((*e)->name, true);
    return counts;
}

void Say(const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", Caption(), EscapeControls(text).c_str());
    Log(text);
}

const Manifest &TargetManifest() {
    return life.old;
}

void FinishSystemEntries() {
    WriteSystemEntries(life.full, life.upgrading ? &life.old : nullptr, life.now);
}

void FinishLeftEntries(SafeTree &tree, const JournalContents &left, const std::string &target) {
    for (const JournalRename &r : left.renames) {
        if (!r.dir.empty() || r.finalName != MANIFEST_NAME)
            continue;
        // Found on disk: judged as any manifest is, and nothing done unless
        // each that is there passes.
        Manifest old, now;
        std::string text, problem;
        bool hasOld = !r.backup.empty() && tree.ReadSmallFile(r.backup, MANIFEST_MAX, text);
        if ((hasOld && !ParseManifest(text, old, problem)) ||
            (tree.ReadSmallFile(MANIFEST_NAME, MANIFEST_MAX, text)
                 ? !ParseManifest(text, now, problem)
                 : errno != ENOENT))
            return;
        RemoveLeftEntries(target, hasOld ? &old : nullptr, now, left.pid);
    }
}

bool BeginManifest(SafeTree &tree, const std::string &installerName) {
    const InstallScript &script = engineRun.script;
    files = ManifestFiles();
    lastFile = ManifestEntry();
    Manifest &m = life.now;
    m.product = script.product;
    m.productId = ProductId(script);
    m.productVersion = script.productVersion;
    m.publisher = script.publisher;
    bool plainName =
        IsSafeRelativeName(installerName) && installerName.find('/') == std::string::npos;
    m.installer = plainName ? installerName : "installer";
    files.manifest = tree.CreateTemporary(MANIFEST_NAME, 0644, files.manifestModeSet);
    if (files.manifest < 0)
        return false;
    files.uninstaller = tree.CreateTemporary(UNINSTALLER_NAME, 0755, files.uninstallerModeSet);
    if (files.uninstaller < 0 || !files.writer.Begin(files.uninstaller))
        return false;
    AppendManifestHead(files.lines, m);
    return true;
}

void AbandonManifest() {
    for (int *fd : {&files.manifest, &files.uninstaller})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

bool AddManifestToCommit(SafeTree &tree, const std::string &target) {
    AddRemovals(tree, "the new version has no such entry");
    Manifest &m = life.now;
    life.full = FullPath(target);
    PlanSystemEntries(life.full, life.upgrading ? &life.old : nullptr, m);
    AppendSystemEntries(files.lines, m);
    HandOn(true);
    uint64_t uninstallerSize = 0;
    if (files.failure) {
        errno = files.failure;
        return false;
    }
    if (!files.writer.Finish(uninstallerSize) ||
        !CloseOwnFile(tree, MANIFEST_NAME, files.manifest, 0644, files.manifestModeSet,
                      files.textSize) ||
        !CloseOwnFile(tree, UNINSTALLER_NAME, files.uninstaller, 0755, files.uninstallerModeSet,
                      uninstallerSize))
        return false;
    Log(Formatted("the uninstaller %s is %" PRIu64 " bytes; its payload, the manifest, %" PRIu64,
                  UNINSTALLER_NAME, uninstallerSize, files.textSize));
    return true;
}
