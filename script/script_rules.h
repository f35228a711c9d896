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
// links and their targets), each with its reason.
std::vector<NameProblem> JudgeScriptNames(const InstallScript &script);

#endif
