// The names a safe tree gives what it writes before its commit: a temporary
// ".BASE.PID.N.part" beside the entry it becomes, and ".BASE.PID.N.old" for
// a replaced entry until the commit ends. BASE is the entry's own name (cut
// to fit in one component), PID the tree's process, N its counter: a later
// tree tells the debris of one that was cut short by these shapes alone.
#ifndef ENGINE_TEMP_NAMES_H
#define ENGINE_TEMP_NAMES_H

#include <string>
#include <string_view>

inline constexpr char PART_SUFFIX[] = "part"; // a temporary being written
inline constexpr char OLD_SUFFIX[] = "old";   // a replaced entry, until the commit ends

std::string TemporaryName(std::string_view base, long pid, unsigned counter,
                          std::string_view suffix);

// Whether `name` is TemporaryName(base, pid, some counter, suffix), where
// base is `entry` when given, else any name.
bool IsTemporaryName(std::string_view name, long pid, std::string_view suffix,
                     const std::string_view *entry = nullptr);

#endif
