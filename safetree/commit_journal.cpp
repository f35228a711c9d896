// The safe tree's journal (format in commit_journal.h).
#include "commit_journal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_format.h"

namespace {

constexpr std::string_view MAGIC = "instkit-journal 1 ";

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Splits `line` at tabs into exactly `count` fields.
bool SplitTabs(std::string_view line, std::vector<std::string> &fields, size_t count) {
    fields.clear();
    while (true) {
        size_t tab = line.find('\t');
        fields.emplace_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    return fields.size() == count;
}

} // namespace

bool CommitJournal::Open(int rootFd) {
    Close();
    // The lock belongs to the file that the name holds: a journal that its
    // tree removed while this one waited for it is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openat(rootFd, NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat st, named;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EINVAL;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (fstatat(rootFd, NAME, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev) {
            fd_ = fd;
            rootFd_ = rootFd;
            return true;
        }
        close(fd);
    }
    errno = EWOULDBLOCK;
    return false;
}

bool CommitJournal::ReadLeft(JournalContents &left) {
    std::string text;
    char buffer[65536];
    lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    std::string_view rest = text;
    if (rest.substr(0, MAGIC.size()) != MAGIC)
        return false;
    left = JournalContents();
    std::vector<std::string> fields;
    bool first = true;
    for (size_t newline; (newline = rest.find('\n')) != std::string_view::npos;) {
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        if (first) {
            left.pid = std::atol(std::string(line.substr(MAGIC.size())).c_str());
            first = false;
        } else if (line.substr(0, 6) == "temps ") {
            left.tempFolders.emplace_back(line.substr(6));
        } else if (line.substr(0, 7) == "rename " && SplitTabs(line.substr(7), fields, 5)) {
            left.renames.push_back(
                {fields[0], fields[1], fields[2], fields[3], std::atoll(fields[4].c_str())});
        } else if (line == "commit") {
            left.stage = JournalStage::Committing;
        } else if (line == "rollback") {
            left.stage = JournalStage::RollingBack;
        } else if (line == "done") {
            left.stage = JournalStage::Done;
        }
    }
    return !first;
}

bool CommitJournal::Start() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
        return false;
    return Append(Formatted("%.*s%ld\n", int(MAGIC.size()), MAGIC.data(), long(getpid())));
}

void CommitJournal::TempFolder(const std::string &dir) {
    Append(Formatted("temps %s\n", dir.c_str()));
}

bool CommitJournal::Append(const std::string &text) {
    return fd_ >= 0 && WriteAll(fd_, text.data(), text.size());
}

bool CommitJournal::BeginCommit(const std::vector<JournalRename> &renames) {
    std::string text;
    for (const JournalRename &r : renames)
        text += Formatted("rename %s\t%s\t%s\t%s\t%lld\n", r.dir.c_str(), r.tempName.c_str(),
                          r.finalName.c_str(), r.backup.c_str(), r.size);
    text += "commit\n";
    if (!Append(text))
        return false;
    return fdatasync(fd_) == 0;
}

bool CommitJournal::MarkRollback() {
    return Append("rollback\n") && fdatasync(fd_) == 0;
}

void CommitJournal::MarkDone() {
    Append("done\n");
}

void CommitJournal::Remove() {
    if (fd_ < 0)
        return;
    unlinkat(rootFd_, NAME, 0);
    Close();
}

void CommitJournal::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}
