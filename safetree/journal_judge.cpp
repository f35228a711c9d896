// Judging a journal found in a target (see journal_judge.h).
#include "journal_judge.h"

#include "install_script.h"
#include "number_field.h"
#include "temp_names.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

// A folder beneath the root: "" for the root itself.
bool IsFolderName(std::string_view dir) {
    return dir.empty() || IsSafeRelativeName(dir);
}

// One component of a folder.
bool IsEntryName(std::string_view name) {
    // A relative name such as "a/b" passes the first test and fails the second, so an entry can't
    // reach into another folder.
    return IsSafeRelativeName(name) && name.find('/') == std::string_view::npos;
}

// Splits off the field of `rest` up to its next tab.
std::string_view NextTabField(std::string_view &rest, bool &found) {
    // Without a tab the whole of `rest` is the field and `rest` ends empty: "a<TAB>b" gives "a"
    // with found true, then "b" with found false.
    size_t tab = rest.find('\t');
    found = tab != std::string_view::npos;
    std::string_view field = rest.substr(0, tab);
    rest = found ? rest.substr(tab + 1) : std::string_view();
    return field;
}

} // namespace

bool JournalJudge::Refuse(std::string problem) {
    // The first problem is kept. The result is always false, so that a caller can refuse and
    // return in one statement.
    if (problem_.empty())
        problem_ = std::move(problem);
    return false;
}

bool JournalJudge::Line(std::string_view line) {
    // A refusal is final: later lines are neither judged nor counted, so Lines() stays at the line
    // refused.
    if (!problem_.empty())
        return false;
    // Counted before it is judged, since Rename and NewName take the number for their messages
    // from lines_.
    size_t number = ++lines_;
    if (number == 1) {
        // The number must format back to the very text it was read from: "007" would come back as
        // "7" and is refused.
        if (!line.starts_with(JOURNAL_MAGIC) ||
            !ParseNumber(line.substr(JOURNAL_MAGIC.size()), left_.pid) || left_.pid <= 0 ||
            Formatted("%ld", left_.pid) != line.substr(JOURNAL_MAGIC.size()))
            return Refuse("it does not begin as a journal of this installer does");
        return true;
    }
    bool preparing = left_.stage == JournalStage::Preparing;
    // Once "commit" is read only one closing line may follow, and nothing after that.
    if (closed_ || (!preparing && line != "rollback"sv && line != "done"sv))
        return Refuse(Formatted("line %zu is out of the order this installer writes", number));
    if (line.starts_with("temps ")) {
        std::string_view dir = line.substr(6);
        if (!left_.renames.empty())
            return Refuse(
                Formatted("line %zu names a folder of temporaries after the renames", number));
        if (!IsFolderName(dir))
            return Refuse(Formatted("line %zu names \"%.100s\", which is no folder beneath the "
                                    "target",
                                    number, std::string(dir).c_str()));
        left_.tempFolders.emplace_back(dir);
        return true;
    }
    if (line.starts_with("rename "))
        return Rename(line.substr(7));
    // Renames are not required before it. A journal that ends here stays at Committing, and
    // recovery tries to finish its renames before it undoes them.
    if (line == "commit"sv && preparing) {
        left_.stage = JournalStage::Committing;
        return true;
    }
    if ((line == "rollback"sv || line == "done"sv) && left_.stage == JournalStage::Committing) {
        left_.stage = line == "done"sv ? JournalStage::Done : JournalStage::RollingBack;
        closed_ = true;
        return true;
    }
    // Also reached by "rollback" or "done" before any "commit": the order test above lets them
    // through, but their case needs the Committing stage.
    return Refuse(Formatted("line %zu is not one this installer writes", number));
}

// "rename DIR<TAB>TEMP<TAB>FINAL<TAB>BACKUP<TAB>SIZE"
bool JournalJudge::Rename(std::string_view fields) {
    size_t number = lines_;
    bool more[5];
    JournalRename r;
    r.dir = NextTabField(fields, more[0]);
    r.tempName = NextTabField(fields, more[1]);
    r.finalName = NextTabField(fields, more[2]);
    r.backup = NextTabField(fields, more[3]);
    std::string_view size = NextTabField(fields, more[4]);
    // Exactly four tabs: a fifth would mean a sixth field. The size must format back to its own
    // text, as the process number must, and REMOVED_FOLDER is the lowest accepted.
    if (!more[0] || !more[1] || !more[2] || !more[3] || more[4] || !ParseNumber(size, r.size) ||
        r.size < REMOVED_FOLDER || Formatted("%lld", r.size) != size)
        return Refuse(Formatted("line %zu is not one this installer writes", number));
    if (!IsFolderName(r.dir))
        return Refuse(Formatted("line %zu names \"%.100s\", which is no folder beneath the target",
                                number, r.dir.c_str()));
    // In the root the journal's own name is barred, as recovery would otherwise rename or remove
    // the journal it is working from. Deeper folders may hold an entry of that name.
    if (!IsEntryName(r.finalName) || (r.dir.empty() && r.finalName == CommitJournal::NAME))
        return Refuse(Formatted("line %zu names \"%.100s\", which is no name of an entry in its "
                                "folder",
                                number, r.finalName.c_str()));
    std::string_view entry = r.finalName;
    // A removal has no temporary (and a folder's nothing moved aside); any
    // other entry has one.
    bool removal = r.size <= REMOVED_ENTRY;
    // Wrong both ways: a removal that names a temporary, or another entry that names none.
    if (removal != r.tempName.empty() ||
        (!removal && !IsTemporaryName(r.tempName, left_.pid, PART_SUFFIX, &entry)))
        return Refuse(Formatted("line %zu names \"%.100s\", which is no temporary name this "
                                "installer gives \"%.100s\"",
                                number, r.tempName.c_str(), r.finalName.c_str()));
    // An empty backup is accepted for any size, as a new entry replaces nothing.
    if (!r.backup.empty() &&
        (r.size == REMOVED_FOLDER || !IsTemporaryName(r.backup, left_.pid, OLD_SUFFIX, &entry)))
        return Refuse(Formatted("line %zu names \"%.100s\", which is no name this installer "
                                "moves \"%.100s\" aside to",
                                number, r.backup.c_str(), r.finalName.c_str()));
    if (!NewName(r.dir, r.finalName) || (!removal && !NewName(r.dir, r.tempName)) ||
        (!r.backup.empty() && !NewName(r.dir, r.backup)))
        return false;
    // Stored only after every test, so the list never holds a rename judged in part.
    left_.renames.push_back(std::move(r));
    return true;
}

bool JournalJudge::NewName(const std::string &dir, std::string_view name) {
    // A name holds no slash, so the last slash parts folder from name: "b" in "a" is "a/b", in the
    // root "/b". The length is passed because a view need not end in a null.
    if (names_.Add(Formatted("%s/%.*s", dir.c_str(), int(name.size()), name.data())))
        return true;
    return Refuse(Formatted("line %zu names \"%.100s\" in its folder a second time", lines_,
                            std::string(name).c_str()));
}
