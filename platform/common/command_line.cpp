// Splitting and joining command lines by the Windows quoting rules.
#include "command_line.h"

#include <string.h>

#include <memory>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool NeedsQuotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

char *Backslashes(size_t count, char *out) {
    memset(out, '\\', count);
    return out + count;
}

} // namespace

const char *SplitArgument(const char *at, const char *end, char *out, size_t *length) {
    while (at < end && IsBlank(*at))
        at++;
    if (at == end)
        return nullptr;
    char *const start = out;
    bool quoted = false;
    while (at < end && (quoted || !IsBlank(*at))) {
        char c = *at;
        if (c == '\\') {
            size_t backslashes = 0;
            while (at < end && *at == '\\') {
                backslashes++;
                at++;
            }
            if (at < end && *at == '"') {
                out = Backslashes(backslashes / 2, out);
                if (backslashes % 2 == 1) {
                    *out++ = '"'; /* escaped: a literal quote */
                    at++;
                }
                // An even count leaves the quote to the next turn.
            } else {
                out = Backslashes(backslashes, out);
            }
        } else if (c == '"') {
            if (quoted && at + 1 < end && at[1] == '"') {
                *out++ = '"'; /* doubled inside a quoted part */
                at += 2;
            } else {
                quoted = !quoted;
                at++;
            }
        } else {
            *out++ = c;
            at++;
        }
    }
    *length = size_t(out - start);
    return at;
}

char *JoinArgument(std::string_view argument, char *out) {
    if (!NeedsQuotes(argument)) {
        memcpy(out, argument.data(), argument.size());
        return out + argument.size();
    }
    *out++ = '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out = Backslashes(c == '"' ? backslashes * 2 + 1 : backslashes, out);
        backslashes = 0;
        *out++ = c;
    }
    // Before the closing quote they are doubled too.
    out = Backslashes(backslashes * 2, out);
    *out++ = '"';
    return out;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::unique_ptr<char[]> text(new char[commandLine.size()]);
    const char *const end = commandLine.data() + commandLine.size();
    size_t length;
    for (const char *at = commandLine.data(); (at = SplitArgument(at, end, text.get(), &length));)
        arguments.push_back(std::string(text.get(), length));
    return arguments;
}

std::string JoinCommandLine(const std::vector<std::string> &arguments) {
    size_t room = 0;
    for (const std::string &argument : arguments)
        room += JoinedRoom(argument.size()) + 1; // and a blank before the next
    std::unique_ptr<char[]> line(new char[room]);
    char *out = line.get();
    for (const std::string &argument : arguments) {
        if (out != line.get())
            *out++ = ' ';
        out = JoinArgument(argument, out);
    }
    return std::string(line.get(), size_t(out - line.get()));
}
