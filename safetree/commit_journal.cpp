// The safe tree's journal (format in commit_journal.h).
#include "commit_journal.h"

#include <cerrno>
#include <string_view>

#include "journal_judge.h"
#include "text_format.h"

namespace {

// What the journal's name holds, when it is no file.
const char *KindOf(host::Kind kind) {
    return kind == host::Kind::Folder ? "a folder"
           : kind == host::Kind::Link ? "a symbolic link"
                                      : "a FIFO, a socket or a device";
}

} // namespace

bool CommitJournal::Refuse(std::string problem) {
    problem_ = std::move(problem);
    errno = EPERM;
    return false;
}

bool CommitJournal::Open(host::Handle root) {
    Close();
    problem_.clear();
    cutAt_ = -1;
    file_ = host::OpenHeld(root, NAME);
    root_ = root;
    host::EntryInfo info;
    if (file_ == host::NO_HANDLE) {
        int code = errno;
        if (code != EWOULDBLOCK && host::Inspect(root, NAME, info) && info.kind != host::Kind::File)
            return Refuse(Formatted("it is %s, not a file", KindOf(info.kind)));
        errno = code;
        return false;
    }
    // Whoever could plant it could write anything: only a file of this
    // user's (or root's) and of no other name is read, written or cut.
    std::string problem = host::NotOwnFile(file_);
    if (!problem.empty()) {
        Close();
        return Refuse(std::move(problem));
    }
    return true;
}

bool CommitJournal::ReadLeft(JournalContents &left) {
    std::string text;
    if (!host::ReadAll(file_, text))
        return false;
    JournalJudge judge;
    size_t start = 0;
    for (size_t newline; (newline = text.find('\n', start)) != std::string::npos;
         start = newline + 1)
        if (!judge.Line(std::string_view(text).substr(start, newline - start)))
            return Refuse(judge.Problem());
    if (!judge.Any()) {
        // Nothing to obey only when cut short in its first line.
        std::string_view cut = text;
        bool header = cut.size() <= JOURNAL_MAGIC.size()
                          ? JOURNAL_MAGIC.starts_with(cut)
                          : cut.starts_with(JOURNAL_MAGIC) &&
                                cut.find_first_not_of("0123456789", JOURNAL_MAGIC.size()) ==
                                    std::string_view::npos;
        return header ? false : Refuse("it does not begin as a journal of this installer does");
    }
    // A line cut short goes before anything is added, so that what recovery
    // adds starts a line; not now: the journal may yet be refused.
    cutAt_ = start < text.size() ? static_cast<long long>(start) : -1;
    left = judge.Take();
    return true;
}

// The journal and each of its folders are on the disk before the first
// temporary that they account for, so that no power loss leaves one that
// recovery would not find.
bool CommitJournal::Start() {
    if (!host::Truncate(file_))
        return false;
    cutAt_ = -1;
    return Append(Formatted("%.*s%ld\n", int(JOURNAL_MAGIC.size()), JOURNAL_MAGIC.data(),
                            host::ProcessId())) &&
           host::SyncData(file_) && host::SyncFolder(root_);
}

void CommitJournal::TempFolder(const std::string &dir) {
    if (Append(Formatted("temps %s\n", dir.c_str())))
        host::SyncData(file_);
}

bool CommitJournal::Append(const std::string &text) {
    if (file_ == host::NO_HANDLE || (cutAt_ >= 0 && !host::Truncate(file_, cutAt_)))
        return false;
    cutAt_ = -1;
    return host::Append(file_, text);
}

bool CommitJournal::BeginCommit(const std::function<bool(JournalRename &)> &next) {
    // Every file that the renames put in place is on the disk before the
    // journal says that they may begin.
    if (!host::SyncFileSystem(root_))
        return false;
    std::string text; // whole lines, appended at 64 KB: a tree's renames may be millions
    for (JournalRename r; next(r);) {
        text += Formatted("rename %s\t%s\t%s\t%s\t%lld\n", r.dir.c_str(), r.tempName.c_str(),
                          r.finalName.c_str(), r.backup.c_str(), r.size);
        if (text.size() >= 65536) {
            if (!Append(text))
                return false;
            text.clear();
        }
    }
    text += "commit\n";
    if (!Append(text))
        return false;
    return host::SyncData(file_);
}

bool CommitJournal::MarkRollback() {
    return Append("rollback\n") && host::SyncData(file_);
}

void CommitJournal::MarkDone() {
    Append("done\n");
}

void CommitJournal::Remove() {
    if (file_ == host::NO_HANDLE)
        return;
    host::RemoveHeld(root_, NAME, file_);
    file_ = host::NO_HANDLE;
}

void CommitJournal::Close() {
    host::Close(file_);
    file_ = host::NO_HANDLE;
}
