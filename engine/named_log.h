// The log file that /LOG=FILE names, opened safely for writing: never
// through a link at its name, only a new name or a regular file of one name
// (no hard link elsewhere, no FIFO or device), cut only once judged.
#ifndef ENGINE_NAMED_LOG_H
#define ENGINE_NAMED_LOG_H

#include <string>

// A write-only descriptor of the C runtime, or -1 with errno, or with `why`
// saying what has the name.
int OpenNamedLog(const std::string &path, std::string &why);

#endif
