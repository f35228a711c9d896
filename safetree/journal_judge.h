// A journal found in a target, judged line by line before anything of it is
// obeyed (format in commit_journal.h). Its lines must be the ones a tree
// writes, in the order it writes them; every folder a relative name beneath
// the root and every entry one component of it, judged as an install
// script's names are; every temporary and backup of the shape the tree gives
// that entry for the journal's process (temp_names.h); no name twice in a
// folder. Recovery then acts on nothing but names proven here.
#ifndef ENGINE_JOURNAL_JUDGE_H
#define ENGINE_JOURNAL_JUDGE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "commit_journal.h"
#include "name_index.h"

class JournalJudge {
  public:
    // The next whole line, its LF taken off. False once the journal is
    // refused: Problem() says why.
    bool Line(std::string_view line);
    // Whether any whole line was read (a tree cut short before its first
    // line ended left nothing to obey).
    bool Any() const { return lines_ > 0; }
    // What the lines say; the judge is spent.
    JournalContents Take() { return std::move(left_); }
    bool Refuse(std::string problem);
    const std::string &Problem() const { return problem_; }
    size_t Lines() const { return lines_; }

  private:
    bool Rename(std::string_view fields);
    bool NewName(const std::string &dir, std::string_view name);

    JournalContents left_;
    size_t lines_ = 0;
    bool closed_ = false; // "rollback" or "done" was the last line
    NameIndex names_;     // "DIR/NAME" of every name the renames give
    std::string problem_;
};

#endif
