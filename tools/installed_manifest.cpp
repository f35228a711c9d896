// Reading and showing an installed folder's manifest (installed_manifest.h).
#include "installed_manifest.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "json_text.h"
#include "record_fields.h"
#include "sha256.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

// Reads the manifest in an installed folder, shows it as text or JSON, and checks its entries
// against what the folder holds now. ReadInstalledManifest yields the Manifest that the print,
// JSON and compare functions take; none of them changes it. CompareWithFolder opens the folder
// once and lends that descriptor to ChangeOf for each entry. ChangeOf answers in words instead of
// throwing, so one changed or unreadable entry does not stop the rest, while a manifest or folder
// that cannot be opened ends in Fail.
std::string ReadManifestText(const std::string &dir) {
    std::string path = dir + "/" + MANIFEST_NAME;
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // O_NOFOLLOW refuses a link under the manifest's name, and O_NONBLOCK keeps a FIFO there from
    // stalling the open before fstat can reject it.
    int fd = folder < 0
                 ? -1
                 : openat(folder, MANIFEST_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved before close can overwrite it. It belongs to whichever of the two opens failed, so one
    // message serves both.
    int code = errno;
    if (folder >= 0)
        close(folder);
    if (fd < 0)
        Fail(CLASS_IO, "cannot open " + path + ": " +
                           (code == ELOOP ? "it is a symbolic link" : std::strerror(code)));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > MANIFEST_MAX) {
        close(fd);
        Fail(CLASS_IO, path + " is not a regular file of at most 256 MB");
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    // The file may grow after fstat, so the loop has its own bound: text ends at most one buffer
    // past MANIFEST_MAX.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= MANIFEST_MAX)
        text.append(buffer, static_cast<size_t>(n));
    code = errno;
    close(fd);
    if (n < 0)
        Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(code));
    return text;
}

// Any kind but Folder and File comes out as "symlink". ManifestJson writes these words too, so
// changing one changes the JSON.
const char *KindName(ManifestKind kind) {
    return kind == ManifestKind::Folder ? "dir" : kind == ManifestKind::File ? "file" : "symlink";
}

// A descriptor closed with its owner.
struct Fd {
    // Negative means nothing was opened. Copying an Fd would close the same descriptor twice.
    int fd;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

// The folder holding `name` (relative, judged), opened from `root` one
// component at a time without following a link; -1 with errno.
int OpenParent(int root, const std::string &name) {
    // A duplicate, because the loop closes each folder it leaves and the caller still needs root
    // for later entries.
    int dir = dup(root);
    // For "a/b/c.txt" this opens "a", then "b" inside it, and stops as no slash follows; the last
    // component is left to the caller. A name without a slash returns the duplicate of root.
    for (size_t at = 0, slash; dir >= 0 && (slash = name.find('/', at)) != std::string::npos;
         at = slash + 1) {
        int next = openat(dir, name.substr(at, slash - at).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept across close, since ChangeOf reads errno to tell a missing entry from one it could
        // not look at.
        int code = errno;
        close(dir);
        dir = next;
        errno = code;
    }
    return dir;
}

// What is wrong with `e` in the folder, or "".
std::string ChangeOf(int root, const ManifestEntry &e, const char *&errorClass) {
    errorClass = CLASS_CHANGED;
    Fd parent{OpenParent(root, e.name)};
    std::string base = BaseName(e.name);
    struct stat st;
    if (parent.fd < 0 || fstatat(parent.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR and ELOOP arise when a folder on the way has become a file or a link, so the
        // entry is no longer at its place. Other errors, such as EACCES, say nothing about that
        // and are reported as CLASS_IO.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return "missing";
        errorClass = CLASS_IO;
        return std::string("cannot be looked at: ") + std::strerror(errno);
    }
    // Only the type counts for a folder; its mode and time are not compared.
    if (e.kind == ManifestKind::Folder)
        return S_ISDIR(st.st_mode) ? "" : "no longer a folder";
    if (e.kind == ManifestKind::Link) {
        char target[PATH_MAX];
        ssize_t n =
            S_ISLNK(st.st_mode) ? readlinkat(parent.fd, base.c_str(), target, sizeof target) : -1;
        // readlinkat writes no terminating zero, so the length must come from n. Something that is
        // not a link has n at -1 and fails here too.
        return n >= 0 && std::string(target, size_t(n)) == e.target
                   ? ""
                   : "no longer the link installed";
    }
    if (!S_ISREG(st.st_mode))
        return "no longer a regular file";
    // Comparing sizes first spares hashing a file that is already known to differ.
    if (uint64_t(st.st_size) != e.size)
        return "changed since it was installed (" + std::to_string(st.st_size) + " bytes, " +
               std::to_string(e.size) + " installed)";
    // Without a recorded digest the time decides, compared as TimeField writes it, so only
    // differences visible in that text count.
    if (!e.sha256) {
        ScriptTime now{true, int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
        return TimeField(now) == TimeField(e.mtime) ? ""
                                                    : "changed since it was installed (its time)";
    }
    // The name may have been replaced since fstatat, so the open again refuses links and does not
    // wait on a FIFO.
    Fd file{openat(parent.fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    Sha256Context sha;
    char buffer[65536];
    // Starting at -1 sends a failed open to the same branch as a failed read, with errno intact.
    // An empty file leaves n at 0 and is judged by the digest of no data.
    ssize_t n = file.fd < 0 ? -1 : 0;
    while (file.fd >= 0 && (n = read(file.fd, buffer, sizeof buffer)) > 0)
        sha.Update(buffer, size_t(n));
    if (n < 0) {
        errorClass = CLASS_IO;
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    return sha.Finish() == *e.sha256 ? "" : "changed since it was installed (its SHA-256)";
}

} // namespace

Manifest ReadInstalledManifest(const std::string &dir) {
    Manifest m;
    std::string problem;
    // A refused manifest throws here, so no partly filled one reaches a caller.
    if (!ParseManifest(ReadManifestText(dir), m, problem))
        Fail(CLASS_UNSAFE, dir + "/" + MANIFEST_NAME + " is refused: " + problem);
    return m;
}

std::string ManifestJson(const char *whereKey, const std::string &where, const Manifest &m) {
    std::vector<std::string> entries;
    for (const ManifestEntry &e : m.entries) {
        char mode[8];
        // Octal text, because JSON numbers have no octal form: a mode of 493 is written "0755".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(e.mode));
        JsonObject entry;
        entry.Text("kind", KindName(e.kind)).Text("name", e.name);
        if (e.kind == ManifestKind::File)
            entry.Number("size", e.size)
                .TextOrNull("sha256", e.sha256 ? Sha256Hex(*e.sha256) : std::string());
        if (e.kind == ManifestKind::Link)
            entry.Text("target", e.target);
        else
            entry.Text("mode", mode);
        entries.push_back(entry.Text("mtime", TimeField(e.mtime)).Done());
    }
    JsonObject object;
    object.Number("schema", 1).Text(whereKey, where);
    return object.Text("product", m.product)
        .Text("id", m.productId)
        .TextOrNull("version", m.productVersion)
        .TextOrNull("publisher", m.publisher)
        .Text("installer", m.installer)
        .Raw("entries", JsonArray(entries))
        .Done();
}

// Names and other free text pass through EscapeControls, as a newline in one would otherwise break
// the rows.
void PrintManifestText(const Manifest &m) {
    std::printf("product    %s\nid         %s\n", EscapeControls(m.product).c_str(),
                m.productId.c_str());
    if (!m.productVersion.empty())
        std::printf("version    %s\n", m.productVersion.c_str());
    if (!m.publisher.empty())
        std::printf("publisher  %s\n", EscapeControls(m.publisher).c_str());
    std::printf("installer  %s\n", EscapeControls(m.installer).c_str());
    for (const ManifestEntry &e : m.entries)
        std::printf("%-7s %04o %12" PRIu64 " %s%s%s\n", KindName(e.kind),
                    static_cast<unsigned>(e.mode), e.size, EscapeControls(e.name).c_str(),
                    e.kind == ManifestKind::Link ? " -> " : "", EscapeControls(e.target).c_str());
}

namespace {

struct Counts {
    size_t files = 0, folders = 0, links = 0;
    uint64_t bytes = 0;
};

// Sizes are summed for files alone: a 10-byte file, a folder and a link give one of each and 10
// bytes.
Counts CountsOf(const Manifest &m) {
    Counts c;
    for (const ManifestEntry &e : m.entries) {
        c.files += e.kind == ManifestKind::File;
        c.folders += e.kind == ManifestKind::Folder;
        c.links += e.kind == ManifestKind::Link;
        c.bytes += e.kind == ManifestKind::File ? e.size : 0;
    }
    return c;
}

// The last branch takes every kind not named before it, so a new SystemKind would show as
// "registry" until it gets its own.
const char *SystemKindName(SystemKind kind) {
    return kind == SystemKind::DesktopEntry ? "desktop entry"
           : kind == SystemKind::BinLink    ? "command"
           : kind == SystemKind::Icon       ? "icon"
           : kind == SystemKind::Shortcut   ? "Start-menu shortcut"
                                            : "registry";
}

} // namespace

// The order is fixed: desktop entries, commands, then icons. Desktop entries carry no program, so
// they are printed without an arrow.
std::vector<SystemEntry> SystemEntriesOf(const InstallScript &script) {
    std::vector<SystemEntry> entries;
    for (const DesktopEntry &d : script.desktopEntries)
        entries.push_back({SystemKind::DesktopEntry, d.name, {}, {}});
    for (const BinLink &b : script.binLinks)
        entries.push_back({SystemKind::BinLink, b.name, {}, b.program});
    for (const BinLink &i : script.icons)
        entries.push_back({SystemKind::Icon, i.name, {}, i.program});
    return entries;
}

void PrintSystemEntries(const std::vector<SystemEntry> &entries) {
    for (const SystemEntry &e : entries)
        std::printf("system entry    %s %s%s%s\n", SystemKindName(e.kind),
                    EscapeControls(e.name).c_str(), e.program.empty() ? "" : " -> ",
                    EscapeControls(e.program).c_str());
}

// The result is finished JSON text, which has to go in with Raw; Text would make it a quoted
// string.
std::string SystemEntriesJson(const std::vector<SystemEntry> &entries) {
    std::vector<std::string> list;
    for (const SystemEntry &e : entries)
        list.push_back(JsonObject()
                           .Text("kind", SystemKindName(e.kind))
                           .Text("name", e.name)
                           .TextOrNull("program", e.program)
                           .Done());
    return JsonArray(list);
}

void PrintManifestSummary(const Manifest &m) {
    Counts c = CountsOf(m);
    std::printf("installed by    %s\n", EscapeControls(m.installer).c_str());
    std::printf("files           %zu (%" PRIu64 " bytes) in %zu folders, %zu symbolic links\n",
                c.files, c.bytes, c.folders, c.links);
    PrintSystemEntries(m.systemEntries);
}

// Done is left to the caller, who may add more fields before or after these.
void ManifestSummaryJson(JsonObject &object, const Manifest &m) {
    Counts c = CountsOf(m);
    object.Text("installedBy", m.installer)
        .Number("files", c.files)
        .Number("bytes", c.bytes)
        .Number("folders", c.folders)
        .Number("symlinks", c.links)
        .Raw("systemEntries", SystemEntriesJson(m.systemEntries));
}

void PrintManifestSha256(const Manifest &m) {
    for (const ManifestEntry &e : m.entries) {
        // Files recorded without a digest are left out silently, so the list may be shorter than
        // the manifest.
        if (e.kind != ManifestKind::File || !e.sha256)
            continue;
        // The list holds one name per line as it stands, so a name that needs escaping cannot be
        // written. Rows before it have already been printed when this throws.
        if (EscapeControls(e.name) != e.name)
            Fail(CLASS_USAGE, "\"" + EscapeControls(e.name) + "\" cannot be listed for sha256sum");
        std::printf("%s  %s\n", Sha256Hex(*e.sha256).c_str(), e.name.c_str());
    }
}

std::vector<EntryChange> CompareWithFolder(const std::string &dir, const Manifest &m) {
    // No O_NOFOLLOW here: the folder the user names may itself be a link, and only the entries
    // below it are held to the stricter rule.
    Fd root{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0)
        Fail(CLASS_IO, "cannot open " + dir + ": " + std::strerror(errno));
    std::vector<EntryChange> changes;
    for (const ManifestEntry &e : m.entries) {
        CheckInterrupt();
        const char *errorClass = CLASS_IO;
        std::string what = ChangeOf(root.fd, e, errorClass);
        // An empty answer means unchanged, so an empty result says that each entry passed its
        // check. Changes keep the manifest's order.
        if (!what.empty())
            changes.push_back({e.name, errorClass, what});
    }
    return changes;
}
