// The system's lists on POSIX hosts (product_life.h): desktop entries in the
// XDG applications folder, icons in the XDG icon theme's folder and commands
// linked in the folder of commands, for root /usr/local/share/applications,
// /usr/local/share/icons/hicolor and /usr/local/bin (another prefix than
// /usr/local in $INSTKIT_PREFIX), for anyone else the same under
// $XDG_DATA_HOME (else ~/.local/share) and ~/.local/bin. These folders are
// shared: an entry is opened by name within its folder, never through a link
// at the name, and one that another product or the user put there is never
// replaced or removed; ours is told by what the manifest recorded (a desktop
// entry's SHA-256, a link's target). An icon, like a command, is a link to
// the installed file. The folders themselves stay: others' entries may come
// and go in them.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_state.h"
#include "product_life.h"
#include "sha256.h"
#include "text_escape.h"
#include "text_format.h"

namespace {

struct Places {
    std::string share, bin; // share: of the applications folder and the icon theme
};

struct Planned {
    Places places;                  // empty: none
    std::vector<std::string> texts; // of the desktop entries recorded, in order
};
Planned planned;

// The folders for this user; false (said) when $HOME is needed and unusable.
bool Folders(Places &places) {
    if (geteuid() == 0) {
        const char *prefix = std::getenv("INSTKIT_PREFIX");
        std::string root = prefix && prefix[0] == '/' ? prefix : "/usr/local";
        places = {root + "/share", root + "/bin"};
        return true;
    }
    const char *home = std::getenv("HOME"), *data = std::getenv("XDG_DATA_HOME");
    if (!home || home[0] != '/') {
        Say("no desktop entries, icons or commands: $HOME is not an absolute path");
        return false;
    }
    places = {data && data[0] == '/' ? std::string(data) : std::string(home) + "/.local/share",
              std::string(home) + "/.local/bin"};
    return true;
}

// Where an entry lies: its folder, and its name there.
struct Place {
    std::string folder, name;
};
Place PlaceOf(const Places &places, SystemKind kind, const std::string &name) {
    if (kind == SystemKind::BinLink)
        return {places.bin, name};
    if (kind == SystemKind::DesktopEntry)
        return {places.share + "/applications", name};
    size_t slash = name.rfind('/'); // SIZE/apps/NAME
    return {Formatted("%s/icons/hicolor/%.*s", places.share.c_str(), int(slash), name.c_str()),
            name.substr(slash + 1)};
}

// The folder opened, made (with its parents) when it is missing.
int OpenFolder(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
        if (slash == std::string::npos)
            break;
    }
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The SHA-256 of a regular file of at most 64 KB at `name`, never through a
// link; empty when there is none such (ENOENT: nothing there).
std::string DigestOf(int dir, const std::string &name) {
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return std::string();
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= 65536)
            text.append(buffer, size_t(n));
    }
    close(fd);
    errno = EEXIST;
    return text.empty() ? std::string("-") : Sha256Hex(Sha256(text.data(), text.size()));
}

std::string LinkOf(int dir, const std::string &name) {
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, size_t(n));
}

const SystemEntry *Recorded(const Manifest *old, SystemKind kind, const std::string &name) {
    if (old)
        for (const SystemEntry &e : old->systemEntries)
            if (e.kind == kind && e.name == name)
                return &e;
    return nullptr;
}

// Whether the entry at `name` is what `e` recorded (or nothing is there).
bool OursOrFree(int dir, const SystemEntry *e, SystemKind kind, const std::string &name,
                const std::string &linkTarget) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (kind != SystemKind::DesktopEntry)
        return S_ISLNK(st.st_mode) && LinkOf(dir, name) == linkTarget;
    return e && DigestOf(dir, name) == e->sha256;
}

// Puts `make`'s temporary in place as `name`: over it when `replace`, else
// only where nothing has the name.
bool PutInPlace(int dir, const std::string &temp, const std::string &name, bool replace) {
    bool ok = replace ? renameat(dir, temp.c_str(), dir, name.c_str()) == 0
                      : linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0;
    int code = errno;
    if (!ok || !replace)
        unlinkat(dir, temp.c_str(), 0);
    errno = code;
    return ok;
}

bool WriteEntry(int dir, const std::string &name, const std::string &text, bool replace) {
    std::string temp = Formatted(".%s.%ld.tmp", name.c_str(), long(getpid()));
    int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written) {
        unlinkat(dir, temp.c_str(), 0);
        return false;
    }
    return PutInPlace(dir, temp, name, replace);
}

// A link that already leads there (its install's folder removed by hand,
// then installed again) is the product's as it stands.
bool WriteLink(int dir, const std::string &name, const std::string &target, bool replace) {
    std::string temp = Formatted(".%s.%ld.tmp", name.c_str(), long(getpid()));
    return (symlinkat(target.c_str(), dir, temp.c_str()) == 0 &&
            PutInPlace(dir, temp, name, replace)) ||
           (errno == EEXIST && LinkOf(dir, name) == target);
}

std::string Joined(const DesktopEntry &d, const std::string &target) {
    std::string text;
    for (const std::string &line : d.lines) {
        for (size_t at = 0;;) {
            size_t mark = line.find("@TARGET@", at);
            text.append(line, at, mark == std::string::npos ? std::string::npos : mark - at);
            if (mark == std::string::npos)
                break;
            text += target;
            at = mark + 8;
        }
        text += '\n';
    }
    return text;
}

// A theme whose icons changed: its folder's time moved, which tells the
// desktop's icon caches to look again.
void TouchTheme(const Places &places, bool iconsChanged) {
    if (iconsChanged)
        utimensat(AT_FDCWD, (places.share + "/icons/hicolor").c_str(), nullptr, 0);
}

// Removes the entries of `old` that `now` does not record as they are (the
// same text, the same program), while they are as written: one that `now`
// has otherwise is written anew.
void RemoveUnlisted(const std::string &target, const Manifest &old, const Manifest *now) {
    Places places;
    if (!Folders(places))
        return;
    bool icons = false;
    for (const SystemEntry &e : old.systemEntries) {
        const SystemEntry *kept = Recorded(now, e.kind, e.name);
        if (e.kind == SystemKind::Registry ||
            (kept && kept->sha256 == e.sha256 && kept->program == e.program))
            continue;
        Place place = PlaceOf(places, e.kind, e.name);
        int dir = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        if (OursOrFree(dir, &e, e.kind, place.name, target + "/" + e.program)) {
            if (unlinkat(dir, place.name.c_str(), 0) == 0) {
                Log(Formatted("removed %s/%s", place.folder.c_str(), place.name.c_str()));
                icons = icons || e.kind == SystemKind::Icon;
            }
            // An icon's SIZE/apps and SIZE go when nothing else is in them.
            if (e.kind == SystemKind::Icon && rmdir(place.folder.c_str()) == 0)
                rmdir(place.folder.substr(0, place.folder.rfind('/')).c_str());
        } else {
            Say(Formatted("kept %s/%s: it was changed since it was installed", place.folder.c_str(),
                          place.name.c_str()));
        }
        close(dir);
    }
    TouchTheme(places, icons);
}

} // namespace

std::string FullPath(const std::string &target) {
    char full[PATH_MAX];
    return realpath(target.c_str(), full) ? std::string(full) : target;
}

void PlanSystemEntries(const std::string &target, const Manifest *old, Manifest &now) {
    const InstallScript &script = engineRun.script;
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&planned);
    std::construct_at(&planned);
    if ((script.desktopEntries.empty() && script.binLinks.empty() && script.icons.empty()) ||
        !Folders(planned.places))
        return;
    auto plan = [&](SystemKind kind, const std::string &name, std::string sha,
                    const std::string &program) {
        Place place = PlaceOf(planned.places, kind, name);
        int dir = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A link of ours leads where the old manifest says: to a file the
        // user has changed since, the new version's goes beside it.
        const SystemEntry *was = Recorded(old, kind, name);
        bool free = dir < 0 || OursOrFree(dir, was, kind, place.name,
                                          target + "/" + (was ? was->program : program));
        if (dir >= 0)
            close(dir);
        if (!free) {
            Say(Formatted("%s/%s is not replaced: it is not this product's", place.folder.c_str(),
                          place.name.c_str()));
            return false;
        }
        now.systemEntries.push_back({kind, name, std::move(sha), program});
        return true;
    };
    for (const DesktopEntry &d : script.desktopEntries) {
        std::string text = Joined(d, target);
        if (plan(SystemKind::DesktopEntry, d.name, Sha256Hex(Sha256(text.data(), text.size())), ""))
            planned.texts.push_back(std::move(text));
    }
    for (const std::vector<BinLink> *links : {&script.binLinks, &script.icons})
        for (const BinLink &b : *links)
            plan(links == &script.icons ? SystemKind::Icon : SystemKind::BinLink, b.name, "",
                 InstalledName(b.program));
}

void WriteSystemEntries(const std::string &target, const Manifest *old, const Manifest &now) {
    if (old)
        RemoveUnlisted(target, *old, &now);
    size_t texts = 0;
    bool icons = false;
    for (const SystemEntry &e : now.systemEntries) {
        Place place = PlaceOf(planned.places, e.kind, e.name);
        bool entry = e.kind == SystemKind::DesktopEntry;
        const std::string *text = entry ? &planned.texts[texts++] : nullptr;
        int dir = OpenFolder(place.folder);
        bool replace = Recorded(old, e.kind, e.name) != nullptr;
        bool ok =
            dir >= 0 && (entry ? WriteEntry(dir, place.name, *text, replace)
                               : WriteLink(dir, place.name, target + "/" + e.program, replace));
        int code = errno;
        if (dir >= 0)
            close(dir);
        if (ok)
            Log(Formatted("installed %s/%s", place.folder.c_str(), place.name.c_str()));
        else
            Say(Formatted("cannot install %s/%s: %s", place.folder.c_str(), place.name.c_str(),
                          std::strerror(code)));
        icons = icons || (ok && e.kind == SystemKind::Icon);
    }
    TouchTheme(planned.places, icons);
}

void RemoveSystemEntries(const std::string &target, const Manifest &installed) {
    RemoveUnlisted(target, installed, nullptr);
}

void RemoveLeftEntries(const std::string &target, const Manifest *old, const Manifest &now,
                       long pid) {
    Places places;
    if (!Folders(places))
        return;
    for (const Manifest *m : {old, &now})
        for (const SystemEntry &e : m ? m->systemEntries : std::vector<SystemEntry>()) {
            if (e.kind == SystemKind::Registry || e.kind == SystemKind::Shortcut)
                continue;
            Place place = PlaceOf(places, e.kind, e.name);
            unlink(
                Formatted("%s/.%s.%ld.tmp", place.folder.c_str(), place.name.c_str(), pid).c_str());
        }
    if (old)
        RemoveUnlisted(target, *old, &now);
}
