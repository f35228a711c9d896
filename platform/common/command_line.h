/*
 * Command lines by the Windows rules, for a program's arguments in one string
 * and back: the launcher joins its arguments into the command line, an engine
 * and WinExec split one.
 *
 * Splitting: arguments are separated by spaces and tabs. A quote starts or
 * ends a quoted part, in which spaces and tabs belong to the argument; inside
 * a quoted part two quotes in a row give one quote. Backslashes are literal,
 * except before a quote: 2n backslashes and a quote give n backslashes and
 * the quote's usual meaning, 2n+1 backslashes and a quote give n backslashes
 * and a literal quote. The first argument follows the same rules as the rest.
 *
 * Joining quotes an argument that is empty or holds a space, a tab or a quote,
 * so that splitting the result gives the same arguments back.
 *
 * Self-contained (no other platform code), so that a library with its own
 * copy of it does not need the layer. The rules work on characters in place
 * (SplitArgument, JoinArgument), for callers that want no allocation; the
 * string forms are built on them.
 */
#ifndef PLATFORM_COMMAND_LINE_H
#define PLATFORM_COMMAND_LINE_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

/* The next argument of the line that ends at `end`, from `at` on (blanks
 * before it skipped): its text written to `out`, which it never outgrows the
 * characters it came from, and its length to *length. Where the rest of the
 * line begins; null when no argument is left. */
const char *SplitArgument(const char *at, const char *end, char *out, size_t *length);

/* At most how many characters JoinArgument writes for an argument of
 * `length` characters: quotes around it, each character doubled at worst. */
constexpr size_t JoinedRoom(size_t length) {
    return 2 * length + 2;
}
/* The argument as a joined command line holds it, quoted if it must be,
 * written to `out`; the end of what it wrote. */
char *JoinArgument(std::string_view argument, char *out);

std::vector<std::string> SplitCommandLine(std::string_view commandLine);
std::string JoinCommandLine(const std::vector<std::string> &arguments);

#endif
