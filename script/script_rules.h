// How a script's names are judged before anything is written: the installer
// refuses a script for any of these, and `instkit verify` reports the same
// faults with the same reasons.
#ifndef ENGINE_SCRIPT_RULES_H
#define ENGINE_SCRIPT_RULES_H

#include <string>
#include <string_view>
#include <vector>

#include "install_script.h"

enum class NameFault {
    Unsafe,    // would leave the install folder (absolute, "..", a link out of it)
    Duplicate, // listed twice
    Clash,     // a folder that is also a file or link, or a name beneath one
};

struct NameProblem {
    NameFault fault;
    std::string name;
    std::string reason; // one phrase, naming the entries: "\"a\" is both a file and a folder"
};

// Names at the root of a target that belong to the installs themselves (the
// journal, the manifest, the uninstaller of either host), in any case: no
// script may put an entry there.
bool IsReservedName(std::string_view name);

// Every fault of the script's names (folders, files, hard links, symbolic
// links and their targets), each with its reason; with `windows` (an
// installer that installs on Windows: the host's rule by default) also those
// of JudgeWindowsNames.
#ifdef _WIN32
inline constexpr bool WINDOWS_HOST = true;
#else
inline constexpr bool WINDOWS_HOST = false;
#endif
std::vector<NameProblem> JudgeScriptNames(const InstallScript &script, bool windows = WINDOWS_HOST);

// The faults that only Windows has, as Unsafe: a part of a name that Windows
// cannot hold as it is written (windows_names.h), and names that differ only
// by case (one file there).
std::vector<NameProblem> JudgeWindowsNames(const InstallScript &script);

// The program to start after installing: none, a file of the script (a file
// or a hard link, started from the install folder), or an absolute path of
// the installer's system (`windows`: a drive's "X:\" or "X:/", or a share's
// "\\"; else "/"). Anything else (a bare command, a relative path) would be
// looked for along a search path or in the current folder: refused.
enum class RunProgram { None, ScriptFile, Absolute, Refused };
RunProgram JudgeRunProgram(const InstallScript &script, bool windows);

// The reason given when JudgeRunProgram refuses the script's program.
std::string RunProgramRefusal(const InstallScript &script);

#endif
