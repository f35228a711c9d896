// The journal of a safe tree's transaction: a small file at the tree's root,
// locked while its tree is alive, so that a tree opened later on the same
// root can tell a commit that was cut short (by SIGKILL, a crash or a power
// loss) and finish or undo it.
//
// Lines of text, each ended by LF (a line cut short by a crash is ignored);
// names are judged safe, so they hold neither tabs nor line ends:
//
//   instkit-journal 1 PID       the tree's process, which named its temporaries
//   temps DIR                   a folder in which it made temporaries, files or
//                               new folders under temporary names ("" the root)
//   rename DIR<TAB>TEMP<TAB>FINAL<TAB>BACKUP<TAB>SIZE   one per entry, before "commit"
//   commit                      every rename is listed; renames may have begun
//   rollback                    the commit is being undone
//   done                        every rename is done; replaced entries go
//
// BACKUP is the name the replaced entry is moved to, empty when nothing is
// replaced; SIZE the size of a file's data, -1 for a link, -2 for a new
// folder renamed in whole with what it holds (FOLDER_ENTRY), -3 and -4 for a
// removal of an entry or a folder (REMOVED_ENTRY, REMOVED_FOLDER): a commit is
// finished only while every file it puts in place is whole, which a power
// loss before the file system wrote the data would break.
#ifndef ENGINE_COMMIT_JOURNAL_H
#define ENGINE_COMMIT_JOURNAL_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

// The journal's first line, before the process number.
inline constexpr std::string_view JOURNAL_MAGIC = "instkit-journal 1 ";

// The SIZE of a new folder's entry.
inline constexpr long long FOLDER_ENTRY = -2;
// The SIZE of a removal, whose TEMP is empty: a file or link moved aside to
// BACKUP and removed with the replaced entries; a folder removed once the
// commit is done, when it is empty by then (no BACKUP).
inline constexpr long long REMOVED_ENTRY = -3;
inline constexpr long long REMOVED_FOLDER = -4;

struct JournalRename {
    std::string dir, tempName, finalName, backup;
    long long size = -1;
};

enum class JournalStage { Preparing, Committing, RollingBack, Done };

struct JournalContents {
    long pid = 0;
    JournalStage stage = JournalStage::Preparing;
    std::vector<std::string> tempFolders;
    std::vector<JournalRename> renames; // in commit order
};

class CommitJournal {
  public:
    static constexpr const char *NAME = ".instkit-journal";

    CommitJournal() = default;
    CommitJournal(const CommitJournal &) = delete;
    CommitJournal &operator=(const CommitJournal &) = delete;
    ~CommitJournal() { Close(); }

    // Opens or creates the journal in the root and locks it. False with
    // errno: EWOULDBLOCK when another live tree holds it; EPERM when what
    // has its name is neither obeyed nor written, and Problem() says why: a
    // link, not a regular file, a file with another name too, or one owned
    // by neither this process's user nor root.
    bool Open(host::Handle root);
    bool IsOpen() const { return file_ != host::NO_HANDLE; }

    // What a tree that ended without removing the journal left in it, every
    // line judged (journal_judge.h); false when there is nothing to obey.
    // False with errno EPERM and Problem() when the journal fails the judge:
    // it is left as it is.
    bool ReadLeft(JournalContents &left);
    // Why the journal found is not obeyed; empty when it is.
    const std::string &Problem() const { return problem_; }

    // Starts this tree's own record, dropping what was there, durably.
    bool Start();
    // Durably, before the first temporary in `dir` is made.
    void TempFolder(const std::string &dir);
    // Makes the temporaries' data durable (the whole file system's, one
    // wait), then records every rename and the commit mark durably; `next`
    // hands out the renames one at a time, false after the last, so that
    // none need be copied whole. False with errno: no rename may begin.
    bool BeginCommit(const std::function<bool(JournalRename &)> &next);
    // Durably, before the first rename is undone.
    bool MarkRollback();
    // Once the tree has made the renames durable (their folders flushed).
    void MarkDone();
    // Removes the journal: the tree's work is complete or undone.
    void Remove();
    void Close();

  private:
    bool Append(const std::string &text);
    bool Refuse(std::string problem);

    host::Handle file_ = host::NO_HANDLE;
    host::Handle root_ = host::NO_HANDLE; // not owned
    std::string problem_;
    long long cutAt_ = -1; // where a last line cut short begins, cut before the next append
};

#endif
