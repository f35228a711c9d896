// The shared fields of the script's and the manifest's records
// (record_fields.h).
#include "record_fields.h"

#include <cinttypes>
#include <cstdio>

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

// Writes and reads the space-separated fields of text records. Readers take fields off the front
// through NextField, which shortens the caller's view, so they must be called in the order of the
// fields. A reader that returns false may already have changed its outputs.
void AppendLine(std::string &out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back(' ');
    out.append(value);
    out.push_back('\n');
}

std::string_view NextField(std::string_view &rest) {
    size_t space = rest.find(' ');
    std::string_view field = rest.substr(0, space);
    // With no space left the whole of `rest` was the field, and an empty view remains.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

std::string TimeField(const ScriptTime &t) {
    if (!t.known)
        return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRIu32, t.seconds, t.nanoseconds);
    return text;
}

bool ParseTime(std::string_view field, ScriptTime &t) {
    t = ScriptTime();
    if (field == "-"sv)
        return true;
    size_t point = field.find('.');
    // Nine digits are nanoseconds as they stand: "5.000000001" is accepted, "5.1" refused.
    if (point == std::string_view::npos || field.size() - point - 1 != 9)
        return false;
    t.known = true;
    return ParseNumber(field.substr(0, point), t.seconds) &&
           ParseNumber(field.substr(point + 1), t.nanoseconds) && t.nanoseconds < 1000000000;
}

std::string ModeField(uint32_t mode) {
    char text[8];
    // The mask drops the file type bits, so 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04" PRIo32, mode & 07777);
    return text;
}

bool ParseMode(std::string_view field, uint32_t &mode) {
    return field.size() == 4 && ParseNumber(field, mode, 8) && mode <= 07777;
}

std::string CountedFields(std::string_view first, std::string_view second) {
    std::string out = std::to_string(first.size());
    out += ' ';
    out += first;
    out += ' ';
    out += second;
    return out;
}

bool ParseCountedFields(std::string_view rest, std::string &first, std::string &second) {
    size_t length = 0;
    // NextField has already cut `rest` when its size is compared, and that bound must hold before
    // rest[length] is read. From "3 a b c" the length 3 leaves "a b c", whose byte 3 is the space
    // between "a b" and "c".
    if (!ParseNumber(NextField(rest), length) || length == 0 || length >= rest.size() ||
        rest[length] != ' ')
        return false;
    first = rest.substr(0, length);
    second = rest.substr(length + 1);
    return true;
}

bool ParseSymlinkFields(std::string_view rest, ScriptTime &time, std::string &target,
                        std::string &name) {
    // The && takes the time off `rest` before the counted fields are read.
    return ParseTime(NextField(rest), time) && ParseCountedFields(rest, target, name);
}
