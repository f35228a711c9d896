// Text forms of instkit's reports: JSON values, CRC-32 values.
//
// Every JSON document is valid UTF-8. A text that is not (a name with the
// bytes the file system gave it) is written twice: as the field itself, each
// byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, and as
// the same field name with "Bytes" appended holding the exact bytes as
// lowercase hex digits, from which the name comes back byte for byte.
#ifndef TOOLS_JSON_TEXT_H
#define TOOLS_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `text` as a quoted JSON string (see above for bytes that are not UTF-8).
std::string JsonString(std::string_view text);

// One JSON object built field by field, in order.
class JsonObject {
  public:
    // A value that is JSON already (an object, an array, a literal).
    JsonObject &Raw(std::string_view key, std::string_view json);
    // A text, with its "Bytes" twin when it is not UTF-8.
    JsonObject &Text(std::string_view key, std::string_view text);
    JsonObject &Number(std::string_view key, uint64_t value);
    JsonObject &Bool(std::string_view key, bool value);
    // A text, or null when it is empty.
    JsonObject &TextOrNull(std::string_view key, std::string_view text);
    std::string Done() const { return text_ + "}"; }

  private:
    std::string text_ = "{";
};

// JSON values as an array, one per line.
std::string JsonArray(const std::vector<std::string> &values);

// A CRC-32 as 8 lowercase hex digits, as the script and the reports show it.
std::string Hex8(uint32_t value);

#endif
