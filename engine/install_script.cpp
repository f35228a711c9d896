// Writing and reading the install script (format in install_script.h).
#include "install_script.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

// Turns an InstallScript into line-based text and back. WriteInstallScript puts out one record
// after another through AppendLine; ParseInstallScript cuts off a line at a time, takes its key
// with NextField and hands the rest to the parser for that record. These parsers eat their fields
// from the left, so the order of their NextField calls is the file format. The version on the
// first line steers both directions, and some records lean on earlier ones: links and execute
// marks on the last file, a file's volume on the volume records before it. The name and target
// checks at the end are separate; parsing does not call them.
constexpr std::string_view MAGIC = "instkit-script";

void AppendLine(std::string &out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back(' ');
    out.append(value);
    out.push_back('\n');
}

// One decimal or hex number that must fill `field` exactly.
template <typename T> bool ParseNumber(std::string_view field, T &value, int base = 10) {
    if (field.empty())
        return false;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    return ec == std::errc() && end == field.data() + field.size();
}

// Splits off the first space-separated field of `rest`.
std::string_view NextField(std::string_view &rest) {
    // Without a space the whole text is the field and `rest` becomes empty, so later calls return
    // empty fields, which the number, time and mode parsers refuse. Two spaces in a row also give
    // an empty field.
    size_t space = rest.find(' ');
    std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

bool ParseFileLine(std::string_view rest, ScriptFile &file) {
    std::string_view size = NextField(rest), packed = NextField(rest), crc = NextField(rest),
                     volume = NextField(rest), offset = NextField(rest);
    file.name = std::string(rest);
    return ParseNumber(size, file.size) && ParseNumber(packed, file.packed) && crc.size() == 8 &&
           ParseNumber(crc, file.crc, 16) && ParseNumber(volume, file.volume) && file.volume >= 1 &&
           ParseNumber(offset, file.offset) && !file.name.empty();
}

} // namespace

std::string WriteInstallScript(const InstallScript &script) {
    std::string out;
    AppendLine(out, MAGIC, std::to_string(INSTALL_SCRIPT_VERSION));
    AppendLine(out, "product", script.product);
    AppendLine(out, "default-dir", script.defaultDir);
    if (!script.runProgram.empty())
        AppendLine(out, "run", script.runProgram);
    if (!script.runArgs.empty())
        AppendLine(out, "run-args", script.runArgs);
    AppendLine(out, "restart", script.restart ? "yes" : "no");
    for (size_t i = 0; i < script.volumeStarts.size(); ++i)
        AppendLine(out, "volume",
                   std::to_string(i + 2) + ' ' + std::to_string(script.volumeStarts[i]));
    for (const std::string &dir : script.dirs)
        AppendLine(out, "dir", dir);
    for (const ScriptFile &f : script.files) {
        char fields[96];
        std::snprintf(fields, sizeof fields,
                      "%" PRIu64 " %" PRIu32 " %08" PRIx32 " %" PRIu32 " %" PRIu32 " ", f.size,
                      f.packed, f.crc, f.volume, f.offset);
        AppendLine(out, "file", std::string(fields) + f.name);
        if (f.executable)
            AppendLine(out, "executable", f.name);
    }
    return out;
}

bool ParseInstallScript(std::string_view text, InstallScript &script, std::string &error) {
    script = InstallScript();
    size_t lineNumber = 0;
    bool sawMagic = false;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            error = "line " + std::to_string(lineNumber + 1) + ": no line end";
            return false;
        }
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        ++lineNumber;
        std::string_view rest = line;
        std::string_view key = NextField(rest);
        bool ok = true;
        if (!sawMagic) {
            int version = 0;
            if (key != MAGIC || !ParseNumber(rest, version)) {
                error = "not an install script";
                return false;
            }
            if (version != INSTALL_SCRIPT_VERSION) {
                error = "script version " + std::string(rest) + " is not supported";
                return false;
            }
            sawMagic = true;
            continue;
        }
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            ok = false;
        else if (key == "product")
            script.product = std::string(rest);
        else if (key == "default-dir")
            script.defaultDir = std::string(rest);
        else if (key == "run")
            script.runProgram = std::string(rest);
        else if (key == "run-args")
            script.runArgs = std::string(rest);
        else if (key == "restart") {
            ok = rest == "yes" || rest == "no";
            script.restart = rest == "yes";
        } else if (key == "volume") {
            uint32_t number = 0, start = 0;
            std::string_view numberField = NextField(rest);
            ok = ParseNumber(numberField, number) && ParseNumber(rest, start) &&
                 number == script.volumeStarts.size() + 2 &&
                 (script.volumeStarts.empty() || start > script.volumeStarts.back());
            if (ok)
                script.volumeStarts.push_back(start);
        } else if (key == "dir") {
            ok = !rest.empty();
            script.dirs.emplace_back(rest);
        } else if (key == "file") {
            ScriptFile file;
            ok = ParseFileLine(rest, file) && file.volume <= script.volumeStarts.size() + 1;
            script.files.push_back(std::move(file));
        } else if (key == "executable") {
            ok = !script.files.empty() && script.files.back().name == rest;
            if (ok)
                script.files.back().executable = true;
        } else {
            error = "line " + std::to_string(lineNumber) + ": unknown record \"" +
                    std::string(key) + "\"";
            return false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": malformed \"" + std::string(key) +
                    "\" record";
            return false;
        }
    }
    if (!sawMagic) {
        error = "empty script";
        return false;
    }
    return true;
}

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not count as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    while (true) {
        size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        // The empty part also catches doubled and trailing slashes: "a/" yields "a", then "".
        if (part.empty() || part == "." || part == ".." || part.size() > 255)
            return false;
        if (slash == std::string_view::npos)
            return true;
        name.remove_prefix(slash + 1);
    }
}

bool FitsOnScriptLine(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before it.
    return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}
