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
 * copy of it does not need the layer.
 */
#ifndef PLATFORM_COMMAND_LINE_H
#define PLATFORM_COMMAND_LINE_H

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> SplitCommandLine(std::string_view commandLine);
std::string JoinCommandLine(const std::vector<std::string> &arguments);

#endif
