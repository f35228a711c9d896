// Text from an installer (names, the product text, error details) made safe
// to show on a terminal or write to a log: nothing in it can move the cursor,
// retitle the window, clear the screen or hide a line.
#ifndef ENGINE_TEXT_ESCAPE_H
#define ENGINE_TEXT_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence that starts at `text[at]` (1 to 4),
// or 0 when the bytes there are not one (a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// The code point `code` (at most U+10FFFF) as UTF-8, behind `out`.
void AppendUtf8(std::string &out, char32_t code);

// The code point of the valid UTF-8 sequence at `text[at]`, its length in
// `length`; U+FFFD, length 1, where the bytes there are not one.
char32_t DecodeUtf8(std::string_view text, size_t at, size_t &length);

// `text` with every control character (U+0000-U+001F, U+007F-U+009F) and
// every byte that is not part of valid UTF-8 written as "\xHH", one escape per
// byte. Everything else, the backslash included, is kept: the result is for
// reading, not for parsing back.
std::string EscapeControls(std::string_view text);

#endif
