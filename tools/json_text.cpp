/*
 * Builds JSON text by appending to strings, with no tree in between. JsonObject's methods all add
 * their field through Raw, which places the comma and escapes the key through JsonString; values
 * passed to Raw or JsonArray go in as they are and must be valid JSON already. Nested reports are
 * therefore made from the inside out, a finished object's text becoming a value of the next.
 */
#include "json_text.h"

#include <cstdint>
#include <cstdio>

#include "text_escape.h"

namespace {

bool IsUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        size_t length = Utf8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string HexBytes(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index outside the digits; 0xE9 gives "e9".
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            // One byte only, so that a valid sequence right after a bad byte is still found: FF FE
            // 41 gives two replacements and then "A".
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F ||
                   (length == 2 && c == 0xC2 && uint8_t(text[at + 1]) < 0xA0)) {
            // Every control, C1 among them (U+0080-U+009F, a terminal's CSI is U+009B):
            // JSON output is read on terminals too.
            unsigned code = length == 1 ? c : uint8_t(text[at + 1]);
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    out.push_back('"');
    return out;
}

JsonObject &JsonObject::Raw(std::string_view key, std::string_view json) {
    // The text starts as "{", so a length of 1 means no field has been added yet. Repeated keys
    // are not noticed.
    if (text_.size() > 1)
        text_ += ", ";
    text_ += JsonString(key);
    text_ += ": ";
    text_ += json;
    return *this;
}

JsonObject &JsonObject::Text(std::string_view key, std::string_view text) {
    Raw(key, JsonString(text));
    if (!IsUtf8(text))
        Raw(std::string(key) + "Bytes", "\"" + HexBytes(text) + "\"");
    return *this;
}

JsonObject &JsonObject::Number(std::string_view key, uint64_t value) {
    return Raw(key, std::to_string(value));
}

JsonObject &JsonObject::Bool(std::string_view key, bool value) {
    return Raw(key, value ? "true" : "false");
}

JsonObject &JsonObject::TextOrNull(std::string_view key, std::string_view text) {
    // An empty text is written as null, where Text would write "".
    return text.empty() ? Raw(key, "null") : Text(key, text);
}

std::string JsonArray(const std::vector<std::string> &values) {
    std::string out = "[";
    // No values give "[]", on one line.
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ",\n  " : "\n  ") + values[i];
    return out + (values.empty() ? "]" : "\n]");
}

std::string Hex8(uint32_t value) {
    char text[12];
    // Zero-padded to a fixed width: 0x1F becomes "0000001f".
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}
