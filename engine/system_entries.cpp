// The system's lists on POSIX hosts (product_life.h): desktop entries in the
// XDG applications folder and commands linked in the folder of commands, for
// root /usr/local/share/applications and /usr/local/bin (another prefix than
// /usr/local in $INSTKIT_PREFIX), for anyone else
// $XDG_DATA_HOME/applications (else ~/.local/share/applications) and
// ~/.local/bin. These folders are shared: an entry is opened by name within
// its folder, never through a link at the name, and one that another product
// or the user put there is never replaced or removed; ours is told by what
// the manifest recorded (a desktop entry's SHA-256, a link's target).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_state.h"
#include "product_life.h"
#include "sha256.h"
#include "text_escape.h"
#include "text_format.h"

namespace {

struct Planned {
    std::string applications, bin;  // the folders, empty: none
    std::vector<std::string> texts; // of the desktop entries recorded, in order
};
Planned planned;

void Say(const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", Caption(), EscapeControls(text).c_str());
    Log(text);
}

// The folders for this user; false (said) when $HOME is needed and unusable.
bool Folders(std::string &applications, std::string &bin) {
    if (geteuid() == 0) {
        const char *prefix = std::getenv("INSTKIT_PREFIX");
        std::string root = prefix && prefix[0] == '/' ? prefix : "/usr/local";
        applications = root + "/share/applications";
        bin = root + "/bin";
        return true;
    }
    const char *home = std::getenv("HOME"), *data = std::getenv("XDG_DATA_HOME");
    if (!home || home[0] != '/') {
        Say("no desktop entries or commands: $HOME is not an absolute path");
        return false;
    }
    applications =
        (data && data[0] == '/' ? std::string(data) : std::string(home) + "/.local/share") +
        "/applications";
    bin = std::string(home) + "/.local/bin";
    return true;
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
    if (kind == SystemKind::BinLink)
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

bool WriteLink(int dir, const std::string &name, const std::string &target, bool replace) {
    std::string temp = Formatted(".%s.%ld.tmp", name.c_str(), long(getpid()));
    return symlinkat(target.c_str(), dir, temp.c_str()) == 0 &&
           PutInPlace(dir, temp, name, replace);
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

// Removes the entries of `old` that `now` does not record, while they are as
// written.
void RemoveUnlisted(const std::string &target, const Manifest &old, const Manifest *now) {
    std::string applications, bin;
    if (!Folders(applications, bin))
        return;
    for (const SystemEntry &e : old.systemEntries) {
        if (e.kind == SystemKind::Registry || (now && Recorded(now, e.kind, e.name)))
            continue;
        bool link = e.kind == SystemKind::BinLink;
        int dir = open((link ? bin : applications).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        if (OursOrFree(dir, &e, e.kind, e.name, target + "/" + e.program)) {
            if (unlinkat(dir, e.name.c_str(), 0) == 0)
                Log(Formatted("removed %s/%s", (link ? bin : applications).c_str(),
                              e.name.c_str()));
        } else {
            Say(Formatted("kept %s/%s: it was changed since it was installed",
                          (link ? bin : applications).c_str(), e.name.c_str()));
        }
        close(dir);
    }
}

} // namespace

std::string FullPath(const std::string &target) {
    char full[PATH_MAX];
    return realpath(target.c_str(), full) ? std::string(full) : target;
}

void PlanSystemEntries(const std::string &target, const Manifest *old, Manifest &now) {
    const InstallScript &script = engineRun.script;
    planned = Planned();
    if ((script.desktopEntries.empty() && script.binLinks.empty()) ||
        !Folders(planned.applications, planned.bin))
        return;
    auto plan = [&](SystemKind kind, const std::string &name, const std::string &linkTarget,
                    std::string sha, const std::string &program) {
        bool link = kind == SystemKind::BinLink;
        const std::string &folder = link ? planned.bin : planned.applications;
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool free = dir < 0 || OursOrFree(dir, Recorded(old, kind, name), kind, name, linkTarget);
        if (dir >= 0)
            close(dir);
        if (!free) {
            Say(Formatted("%s/%s is not replaced: it is not this product's", folder.c_str(),
                          name.c_str()));
            return false;
        }
        now.systemEntries.push_back({kind, name, std::move(sha), program});
        return true;
    };
    for (const DesktopEntry &d : script.desktopEntries) {
        std::string text = Joined(d, target);
        if (plan(SystemKind::DesktopEntry, d.name, "", Sha256Hex(Sha256(text.data(), text.size())),
                 ""))
            planned.texts.push_back(std::move(text));
    }
    for (const BinLink &b : script.binLinks)
        plan(SystemKind::BinLink, b.name, target + "/" + InstalledName(b.program), "",
             InstalledName(b.program));
}

void WriteSystemEntries(const std::string &target, const Manifest *old, const Manifest &now) {
    if (old)
        RemoveUnlisted(target, *old, &now);
    size_t text = 0;
    for (const SystemEntry &e : now.systemEntries) {
        bool link = e.kind == SystemKind::BinLink;
        const std::string &folder = link ? planned.bin : planned.applications;
        int dir = OpenFolder(folder);
        bool replace = Recorded(old, e.kind, e.name) != nullptr;
        bool ok = dir >= 0 && (link ? WriteLink(dir, e.name, target + "/" + e.program, replace)
                                    : WriteEntry(dir, e.name, planned.texts[text++], replace));
        int code = errno;
        if (dir >= 0)
            close(dir);
        if (ok)
            Log(Formatted("installed %s/%s", folder.c_str(), e.name.c_str()));
        else
            Say(Formatted("cannot install %s/%s: %s", folder.c_str(), e.name.c_str(),
                          std::strerror(code)));
    }
}

void RemoveSystemEntries(const std::string &target, const Manifest &installed) {
    RemoveUnlisted(target, installed, nullptr);
}
