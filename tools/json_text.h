// Text forms of instkit's reports: JSON strings, CRC-32 values.
#ifndef TOOLS_JSON_TEXT_H
#define TOOLS_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

// `text` as a quoted JSON string; bytes >= 0x80 pass through (names are
// UTF-8 or bytes as the file system gave them).
std::string JsonString(std::string_view text);

// A CRC-32 as 8 lowercase hex digits, as the script and the reports show it.
std::string Hex8(uint32_t value);

#endif
