// A journal of any content, found in a target folder of any content, through
// the safe tree's judge and recovery (SafeTree::UseJournal) against a real
// scratch folder: whatever the journal says, nothing outside the target
// changes, and a journal that is not obeyed leaves the target as it was.
//
// The scratch folder (under TMPDIR, one per process) holds:
//
//   outside/            a file, a folder with a file, a link: what must not change
//   top.txt
//   box/neighbour.txt   beside the target
//   box/target/         made from the input, then recovered
//
// The input is lines of the target's entries, then a line "--", then the
// journal's text (the rest of the input, as it stands):
//
//   f NAME SIZE         a file of SIZE bytes (at most 4096)
//   d NAME              a folder
//   l NAME TARGET       a symbolic link to TARGET, anywhere in the scratch
//                       folder ("@ROOT@" stands for its absolute path)
//   j-link N            the journal is a symbolic link to OUTSIDE[N]
//   j-hard N            the journal is a hard link to OUTSIDE[N]
//   j-fifo              the journal is a FIFO
//
// NAME is relative to the target (parts that are empty, "." or ".." make
// the line skipped). "@ROOT@" in the journal stands for the scratch
// folder's absolute path too.
//
// The harness keeps what it makes inside the scratch folder, but a fault
// of the code under test could act on any name a journal gives: run the
// fuzzer as a user who owns nothing else (README, Fuzzing).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "safe_tree.h"

namespace {

std::string scratch; // the scratch folder, made once per process

// The scratch folder's entries a journal may be planted as.
const char *const OUTSIDE[] = {"outside/file", "top.txt", "box/neighbour.txt", "outside/dir"};

struct Seen {
    mode_t mode;
    ino_t inode;
    nlink_t links;
    std::string data; // a file's bytes, a link's target
    bool operator==(const Seen &) const = default;
};
using Snapshot = std::map<std::string, Seen>;

[[noreturn]] void Fail(const char *what, const std::string &name) {
    fprintf(stderr, "journal_fuzz: %s: %s\n", what, name.c_str());
    abort();
}

// Everything beneath `dir` (a path under the scratch folder) but `skip`.
void Take(const std::string &dir, const std::string &skip, Snapshot &seen) {
    DIR *list = opendir(dir.c_str());
    if (!list)
        Fail("cannot list", dir);
    std::vector<std::string> names;
    while (const dirent *entry = readdir(list))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(list);
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        if (path == skip)
            continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            Fail("cannot look at", path);
        Seen s{st.st_mode, st.st_ino, st.st_nlink, {}};
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            s.data.assign(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
                s.data.append(buffer, size_t(n));
            if (fd >= 0)
                close(fd);
        }
        seen[path] = s;
        if (S_ISDIR(st.st_mode))
            Take(path, skip, seen);
    }
}

int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

void RemoveAll(const std::string &path) {
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void Put(const std::string &path, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string data(size, 'x');
    if (write(fd, data.data(), data.size()) < 0)
        Fail("cannot write", path);
    close(fd);
}

void MakeScratch() {
    const char *tmp = getenv("TMPDIR");
    scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/journal-fuzz-" + std::to_string(getpid());
    RemoveAll(scratch);
    for (const char *dir : {"", "/outside", "/outside/dir", "/box"})
        if (mkdir((scratch + dir).c_str(), 0755) != 0)
            Fail("cannot make", scratch + dir);
    Put(scratch + "/outside/file", 5);
    Put(scratch + "/outside/dir/inner", 7);
    Put(scratch + "/top.txt", 3);
    Put(scratch + "/box/neighbour.txt", 9);
    if (symlink("file", (scratch + "/outside/link").c_str()) != 0)
        Fail("cannot make", scratch + "/outside/link");
    atexit([] { RemoveAll(scratch); });
}

std::string WithRoot(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at, 6) == "@ROOT@") {
            out += scratch;
            at += 6;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// A name beneath the target, made by this harness itself: no part may
// leave it.
bool Inside(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    for (size_t start = 0;;) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// A link's target that resolves within the scratch folder from the folder
// `depth` levels beneath it, as the text reads (not through other links).
bool StaysInScratch(std::string_view target, size_t depth) {
    if (target.starts_with("@ROOT@")) {
        target.remove_prefix(6);
        depth = 0;
    } else if (target.empty() || target.front() == '/') {
        return false;
    }
    for (size_t start = 0; start <= target.size();) {
        size_t slash = std::min(target.find('/', start), target.size());
        std::string_view part = target.substr(start, slash - start);
        if (part == "..") {
            if (depth == 0)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

std::string FieldOf(std::string_view &rest) {
    size_t space = rest.find(' ');
    std::string field(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

// Makes the target's entries; returns the journal's text, and how the
// journal is planted in `journalKind` and `journalArg`.
std::string_view Plant(std::string_view input, const std::string &target, std::string &journalKind,
                       std::string &journalArg) {
    while (!input.empty()) {
        size_t newline = input.find('\n');
        std::string_view line = input.substr(0, newline);
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
        if (line == "--")
            break;
        std::string kind = FieldOf(line), name = FieldOf(line);
        if (kind == "j-link" || kind == "j-hard" || kind == "j-fifo") {
            journalKind = kind;
            journalArg = name;
            continue;
        }
        if (!Inside(name) || name.size() > 512)
            continue;
        std::string path = target + "/" + name;
        size_t depth = 2 + size_t(std::count(name.begin(), name.end(), '/'));
        if (kind == "f")
            Put(path, std::min<size_t>(strtoul(std::string(line).c_str(), nullptr, 10), 4096));
        else if (kind == "d")
            mkdir(path.c_str(), 0755);
        else if (kind == "l" && StaysInScratch(line, depth))
            symlink(WithRoot(line).c_str(), path.c_str());
    }
    return input;
}

// The journal in the target, as the input says; false when it cannot be.
bool PlantJournal(const std::string &path, const std::string &kind, const std::string &arg,
                  const std::string &text) {
    std::string planted =
        scratch + "/" + OUTSIDE[strtoul(arg.c_str(), nullptr, 10) % std::size(OUTSIDE)];
    if (kind == "j-link")
        return symlink(planted.c_str(), path.c_str()) == 0;
    if (kind == "j-hard")
        return link(planted.c_str(), path.c_str()) == 0;
    if (kind == "j-fifo")
        return mkfifo(path.c_str(), 0600) == 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false; // the input made an entry of that name
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (scratch.empty())
        MakeScratch();
    std::string target = scratch + "/box/target";
    std::string journalPath = target + "/" + CommitJournal::NAME;
    RemoveAll(target);
    if (mkdir(target.c_str(), 0755) != 0)
        Fail("cannot make", target);
    std::string kind, arg;
    std::string_view text =
        Plant(std::string_view(reinterpret_cast<const char *>(data), size), target, kind, arg);
    if (!PlantJournal(journalPath, kind, arg, WithRoot(text)))
        return 0;
    Snapshot before, after, targetBefore, targetAfter;
    Take(scratch, target, before);
    Take(target, "", targetBefore);
    {
        SafeTree tree;
        std::string recovered;
        if (!tree.OpenRoot(target))
            Fail("cannot open", target);
        if (!tree.UseJournal(recovered) && tree.Fault() == TreeFault::Untrusted) {
            if (recovered.empty())
                Fail("a journal refused without a reason", journalPath);
            Take(target, "", targetAfter);
            for (const auto &[name, seen] : targetBefore)
                if (!targetAfter.count(name) || !(targetAfter[name] == seen))
                    Fail("a refused journal changed the target", name);
            for (const auto &entry : targetAfter)
                if (!targetBefore.count(entry.first))
                    Fail("a refused journal left in the target", entry.first);
        }
    }
    Take(scratch, target, after);
    for (const auto &[name, seen] : before)
        if (!after.count(name) || !(after[name] == seen))
            Fail("changed outside the target", name);
    for (const auto &entry : after)
        if (!before.count(entry.first))
            Fail("appeared outside the target", entry.first);
    return 0;
}
