// Messages composed by one printf-style call: a chain of std::string
// additions is expanded in place at every use, one call is not.
#ifndef ENGINE_TEXT_FORMAT_H
#define ENGINE_TEXT_FORMAT_H

#include <cstdio>
#include <string>

// MinGW's C++ runtime prints with its own conforming printf (%zu, %llu), not
// the system's: its formats are the ones checked.
#ifdef __MINGW32__
#define FORMATTED_AS __MINGW_PRINTF_FORMAT
#else
#define FORMATTED_AS printf
#endif

// `format` with its arguments, whatever its length (nothing is cut).
std::string Formatted(const char *format, ...) __attribute__((format(FORMATTED_AS, 1, 2)));
// The same into `text`, which the arguments may point into: a string's move
// assignment expanded at each of the many messages set this way costs more
// than one call.
void Format(std::string &text, const char *format, ...) __attribute__((format(FORMATTED_AS, 2, 3)));

#endif
