// The safe tree's journal (format in commit_journal.h).
#include "commit_journal.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "text_format.h"

namespace {

constexpr std::string_view MAGIC = "instkit-journal 1 ";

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

bool CommitJournal::Open(host::Handle root) {
    Close();
    file_ = host::OpenHeld(root, NAME);
    root_ = root;
    return file_ != host::NO_HANDLE;
}

bool CommitJournal::ReadLeft(JournalContents &left) {
    std::string text;
    if (!host::ReadAll(file_, text))
        return false;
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
    if (!host::Truncate(file_))
        return false;
    return Append(Formatted("%.*s%ld\n", int(MAGIC.size()), MAGIC.data(), host::ProcessId()));
}

void CommitJournal::TempFolder(const std::string &dir) {
    Append(Formatted("temps %s\n", dir.c_str()));
}

bool CommitJournal::Append(const std::string &text) {
    return file_ != host::NO_HANDLE && host::Append(file_, text);
}

bool CommitJournal::BeginCommit(const std::vector<JournalRename> &renames) {
    std::string text;
    for (const JournalRename &r : renames)
        text += Formatted("rename %s\t%s\t%s\t%s\t%lld\n", r.dir.c_str(), r.tempName.c_str(),
                          r.finalName.c_str(), r.backup.c_str(), r.size);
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
