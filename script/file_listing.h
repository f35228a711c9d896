// The listing of an installer, as its /LIST and `instkit list` show it: one
// line per file (size, packed size, CRC-32, volume, name), each further name
// of a file where it is, then the symbolic links; names escaped.
#ifndef ENGINE_FILE_LISTING_H
#define ENGINE_FILE_LISTING_H

#include <string>
#include <vector>

#include "install_script.h"

// The lines, without their line ends.
std::vector<std::string> ListingLines(const InstallScript &script);

#endif
