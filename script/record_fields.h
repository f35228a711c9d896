// The fields of the line-based records that the install script and the
// manifest share: one record a line, fields separated by one space, numbers
// that fill their field exactly, modes as 4 octal digits, times as
// SECONDS.NANOSECONDS (or "-").
#ifndef SCRIPT_RECORD_FIELDS_H
#define SCRIPT_RECORD_FIELDS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "install_script.h"
#include "number_field.h"

// `key`, a space, `value` and a line end.
void AppendLine(std::string &out, std::string_view key, std::string_view value);

// Splits off the first space-separated field of `rest`.
std::string_view NextField(std::string_view &rest);

// "-" or SECONDS.NANOSECONDS with 9 digits after the point.
std::string TimeField(const ScriptTime &t);
bool ParseTime(std::string_view field, ScriptTime &t);

// Permission bits as 4 octal digits.
std::string ModeField(uint32_t mode);
bool ParseMode(std::string_view field, uint32_t &mode);

// "LENGTH FIRST SECOND": FIRST is the next LENGTH bytes (it may hold
// spaces), SECOND the rest; both may hold spaces.
std::string CountedFields(std::string_view first, std::string_view second);
bool ParseCountedFields(std::string_view rest, std::string &first, std::string &second);

// The fields of "symlink TIME LENGTH TARGET NAME" after its key: TARGET is
// the next LENGTH bytes (it may hold spaces), NAME the rest.
bool ParseSymlinkFields(std::string_view rest, ScriptTime &time, std::string &target,
                        std::string &name);

#endif
