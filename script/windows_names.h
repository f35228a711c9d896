// What Windows can hold as a name, judged on the script's UTF-8 names on any
// host: the installer on Windows refuses what fails here, and `instkit build
// --target windows-*` refuses it before anything is packed.
#ifndef SCRIPT_WINDOWS_NAMES_H
#define SCRIPT_WINDOWS_NAMES_H

#include <string>
#include <string_view>

// Why Windows cannot hold the path part `part` as it is written, or null when
// it can: a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9 and COM/LPT with a superscript 1, 2 or 3, whatever the extension or
// the spaces before it), a character Windows forbids in names (< > : " / \ |
// ? * and controls), a trailing dot or space, bytes that are not UTF-8 (the
// name is made wide from UTF-8), or more than 255 UTF-16 units.
const char *WindowsPartProblem(std::string_view part);

// The first part of the relative name `name` that Windows cannot hold, as
// "\"PART\" is a device name on Windows"; empty when it can hold them all.
std::string WindowsNameProblem(std::string_view name);

// `name` with the letters that Windows takes as one whatever their case
// folded to one of them (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic):
// two names with the same fold are one file there.
std::string WindowsFoldedName(std::string_view name);

#endif
