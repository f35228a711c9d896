// Splitting and joining command lines by the Windows quoting rules.
#include "command_line.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Backslashes alone need no quotes: the splitter takes them literally unless a quote follows, and
// an argument holding a quote is quoted here anyway.
bool NeedsQuotes(const std::string &argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
}

} // namespace

// Each turn of the outer loop yields one argument. The only return follows the skipping of blanks,
// so an empty or blank line gives an empty vector and trailing blanks add no argument.
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    size_t at = 0;
    const size_t end = commandLine.size();
    for (;;) {
        while (at < end && IsBlank(commandLine[at]))
            at++;
        if (at == end)
            return arguments;
        std::string argument;
        bool quoted = false;
        // Blanks end the argument only outside quotes, so an unclosed quote runs to the end of the
        // line. A lone "" still reaches the push below, as an empty argument.
        while (at < end && (quoted || !IsBlank(commandLine[at]))) {
            char c = commandLine[at];
            if (c == '\\') {
                size_t backslashes = 0;
                while (at < end && commandLine[at] == '\\') {
                    backslashes++;
                    at++;
                }
                if (at < end && commandLine[at] == '"') {
                    // Three backslashes and a quote give 3 / 2 = 1 backslash, and the odd one left
                    // over makes the quote literal.
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"'; /* escaped: a literal quote */
                        at++;
                    }
                    // An even count leaves the quote to the next turn.
                } else {
                    argument.append(backslashes, '\\');
                }
            } else if (c == '"') {
                if (quoted && at + 1 < end && commandLine[at + 1] == '"') {
                    argument += '"'; /* doubled inside a quoted part */
                    at += 2;
                } else {
                    quoted = !quoted;
                    at++;
                }
            } else {
                argument += c;
                at++;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string JoinCommandLine(const std::vector<std::string> &arguments) {
    std::string line;
    for (const std::string &argument : arguments) {
        // Works as a test for the first argument, since even an empty one has added its two
        // quotes.
        if (!line.empty())
            line += ' ';
        if (!NeedsQuotes(argument)) {
            line += argument;
            continue;
        }
        line += '"';
        // The run is held back as a count, because how many to write depends on the character
        // after it.
        size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                backslashes++;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            if (c == '"')
                line.append(backslashes * 2 + 1, '\\');
            else
                line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        // Before the closing quote they are doubled too.
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}
