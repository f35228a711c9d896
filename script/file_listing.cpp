// The listing line of a file (see file_listing.h).
#include "file_listing.h"

#include <cinttypes>
#include <cstdio>

#include "text_escape.h"

std::string FileListLine(const ScriptFile &file) {
    char fields[80];
    std::snprintf(fields, sizeof fields, "%12" PRIu64 " %12" PRIu32 " %08" PRIx32 " %3" PRIu32 "  ",
                  file.size, file.packed, file.crc, file.volume);
    return fields + EscapeControls(file.name);
}
