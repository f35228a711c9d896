// One line per file of an installer, as the installer's /LIST and
// `instkit list` show it: size, packed size, CRC-32, volume, name (escaped).
#ifndef ENGINE_FILE_LISTING_H
#define ENGINE_FILE_LISTING_H

#include <string>

#include "install_script.h"

// The line without its line end.
std::string FileListLine(const ScriptFile &file);

#endif
