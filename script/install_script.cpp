// Writing and reading the install script (format in install_script.h).
#include "install_script.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "product_identity.h"
#include "record_fields.h"
#include "text_format.h"
#include "windows_names.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

constexpr std::string_view MAGIC = "instkit-script";

bool ParseFileLine(std::string_view rest, int version, ScriptFile &file) {
    std::string_view size = NextField(rest), packed = NextField(rest), crc = NextField(rest),
                     volume = NextField(rest), offset = NextField(rest);
    bool ok = true;
    if (version >= 2) {
        ok = ParseMode(NextField(rest), file.mode) && ParseTime(NextField(rest), file.mtime);
        file.executable = (file.mode & 0100) != 0;
    }
    if (version >= 3) {
        Sha256Digest digest;
        ok = ok && ParseSha256Hex(NextField(rest), digest);
        file.sha256 = digest;
    }
    file.name.assign(rest); // its room kept, for a record parsed again into the same file
    return ok && ParseNumber(size, file.size) && ParseNumber(packed, file.packed) &&
           crc.size() == 8 && ParseNumber(crc, file.crc, 16) && ParseNumber(volume, file.volume) &&
           file.volume >= 1 && ParseNumber(offset, file.offset) && !file.name.empty();
}

bool ParseDirLine(std::string_view rest, int version, ScriptDir &dir) {
    bool ok = true;
    if (version >= 2)
        ok = ParseMode(NextField(rest), dir.mode) && ParseTime(NextField(rest), dir.mtime);
    dir.name = rest;
    return ok && !dir.name.empty();
}

bool ParseSymlinkLine(std::string_view rest, ScriptLink &link) {
    return ParseSymlinkFields(rest, link.mtime, link.target, link.name) && !link.name.empty();
}

// The record of the identity named `key`, or none.
std::string *IdentityField(InstallScript &script, std::string_view key) {
    return key == "id"sv            ? &script.productId
           : key == "version"sv     ? &script.productVersion
           : key == "publisher"sv   ? &script.publisher
           : key == "description"sv ? &script.description
                                    : nullptr;
}

bool ParseIdentity(std::string_view value, std::string_view key, std::string &field) {
    field = value;
    return key == "id"sv        ? IsProductId(value)
           : key == "version"sv ? IsProductVersion(value)
                                : value.size() <= PRODUCT_TEXT_MAX;
}

void WriteFileRecords(std::string &out, const ScriptFile &f, int version) {
    char fields[96];
    std::snprintf(fields, sizeof fields,
                  "%" PRIu64 " %" PRIu32 " %08" PRIx32 " %" PRIu32 " %" PRIu32 " ", f.size,
                  f.packed, f.crc, f.volume, f.offset);
    if (version < 2) {
        AppendLine(out, "file"sv, std::string(fields) + f.name);
        if (f.executable)
            AppendLine(out, "executable"sv, f.name);
        return;
    }
    std::string digest =
        version >= 3 ? Sha256Hex(f.sha256.value_or(Sha256Digest{})) + ' ' : std::string();
    AppendLine(out, "file"sv,
               std::string(fields) + ModeField(f.mode) + ' ' + TimeField(f.mtime) + ' ' + digest +
                   f.name);
    if (version >= 3 && f.chained)
        out += "chained\n";
    for (const std::string &link : f.hardLinks)
        AppendLine(out, "hardlink"sv, link);
}

} // namespace

std::string WriteInstallScript(const InstallScript &script) {
    // Sized once, about: grown by doubling, the text of 300,000 files held
    // its last two copies at once.
    size_t size = 4096;
    for (const ScriptFile &f : script.files)
        size += 160 + f.name.size();
    std::string out;
    out.reserve(size);
    AppendLine(out, MAGIC, std::to_string(script.version));
    AppendLine(out, "product"sv, script.product);
    if (script.version >= 3) {
        AppendLine(out, "id"sv, script.productId);
        for (auto [key, value] : {std::pair{"version", &script.productVersion},
                                  {"publisher", &script.publisher},
                                  {"description", &script.description}})
            if (!value->empty())
                AppendLine(out, key, *value);
    }
    AppendLine(out, "default-dir"sv, script.defaultDir);
    if (!script.runProgram.empty())
        AppendLine(out, "run"sv, script.runProgram);
    if (!script.runArgs.empty())
        AppendLine(out, "run-args"sv, script.runArgs);
    AppendLine(out, "restart"sv, script.restart ? "yes" : "no");
    for (size_t i = 0; i < script.volumeStarts.size(); ++i)
        AppendLine(out, "volume"sv,
                   std::to_string(i + 2) + ' ' + std::to_string(script.volumeStarts[i]));
    if (script.version >= 3 && script.streamsSha256)
        AppendLine(out, "streams-sha256"sv, Sha256Hex(*script.streamsSha256));
    for (const ScriptDir &dir : script.dirs)
        AppendLine(out, "dir"sv,
                   script.version < 2
                       ? dir.name
                       : ModeField(dir.mode) + ' ' + TimeField(dir.mtime) + ' ' + dir.name);
    for (const ScriptFile &f : script.files)
        WriteFileRecords(out, f, script.version);
    if (script.version >= 2)
        for (const ScriptLink &l : script.links)
            AppendLine(out, "symlink"sv,
                       TimeField(l.mtime) + ' ' + CountedFields(l.target, l.name));
    if (script.version >= 3) {
        for (const DesktopEntry &d : script.desktopEntries) {
            AppendLine(out, "desktop-entry"sv, d.name);
            for (const std::string &line : d.lines)
                AppendLine(out, "desktop-line"sv, line);
        }
        for (const BinLink &b : script.binLinks)
            AppendLine(out, "bin-link"sv, b.name + ' ' + b.program);
        for (const BinLink &i : script.icons)
            AppendLine(out, "icon"sv, i.name + ' ' + i.program);
        for (const BinLink &s : script.shortcuts)
            AppendLine(out, "shortcut"sv, CountedFields(s.program, s.name));
    }
    return out;
}

bool IsSystemEntryName(std::string_view name, bool desktopEntry) {
    return IsSafeRelativeName(name) && name.find_first_of("/ ") == std::string_view::npos &&
           (!desktopEntry || (name.size() > 8 && name.ends_with(".desktop")));
}

bool IsShortcutName(std::string_view name) {
    return IsSafeRelativeName(name) && name.find('/') == std::string_view::npos &&
           name.size() <= 200 && WindowsPartProblem(name) == nullptr;
}

bool IsIconPath(std::string_view path) {
    size_t apps = path.find("/apps/");
    return apps != std::string_view::npos && IsSystemEntryName(path.substr(0, apps), false) &&
           IsSystemEntryName(path.substr(apps + 6), false);
}

bool ParseInstallScript(std::string_view text, InstallScript &script, std::string &error,
                        bool byReference) {
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&script);
    std::construct_at(&script);
    // Sized once: grown by doubling, the records of 300,000 files held their
    // last copy and its successor at once (125 MB where 48 MB are used).
    size_t fileLines = 0;
    for (size_t at = text.find("\nfile "); at != std::string_view::npos;
         at = text.find("\nfile ", at + 1))
        ++fileLines;
    if (byReference) {
        script.text = text;
        script.fileLines.reserve(fileLines);
    } else {
        script.files.reserve(fileLines);
    }
    const std::string_view whole = text;
    ScriptFile read;            // the record read last, by reference
    ScriptFile *last = nullptr; // the file that "chained" and "hardlink" records add to
    size_t lineNumber = 0, entries = 0;
    bool sawMagic = false;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            Format(error, "line %" PRIu64 ": no line end", uint64_t(lineNumber + 1));
            return false;
        }
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        ++lineNumber;
        std::string_view rest = line;
        std::string_view key = NextField(rest);
        bool ok = true;
        const std::string *entry = nullptr; // the name of the entry the line adds
        if (!sawMagic) {
            int &version = script.version;
            if (key != MAGIC || !ParseNumber(rest, version)) {
                error = "not an install script";
                return false;
            }
            if (version < 1 || version > 3) {
                Format(error, "script version %.*s is not supported", int(rest.size()),
                       rest.data());
                return false;
            }
            sawMagic = true;
            continue;
        }
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            ok = false;
        else if (key == "product"sv)
            script.product = rest;
        else if (script.version >= 3 && IdentityField(script, key))
            ok = ParseIdentity(rest, key, *IdentityField(script, key));
        else if (key == "default-dir"sv)
            script.defaultDir = rest;
        else if (key == "run"sv)
            script.runProgram = rest;
        else if (key == "run-args"sv)
            script.runArgs = rest;
        else if (key == "restart"sv) {
            ok = rest == "yes"sv || rest == "no"sv;
            script.restart = rest == "yes"sv;
        } else if (key == "volume"sv) {
            uint32_t number = 0, start = 0;
            std::string_view numberField = NextField(rest);
            ok = ParseNumber(numberField, number) && ParseNumber(rest, start) &&
                 number == script.volumeStarts.size() + 2 &&
                 (script.volumeStarts.empty() || start > script.volumeStarts.back());
            if (ok)
                script.volumeStarts.push_back(start);
        } else if (key == "streams-sha256"sv && script.version >= 3) {
            Sha256Digest digest;
            ok = !script.streamsSha256 && ParseSha256Hex(rest, digest);
            script.streamsSha256 = digest;
        } else if (key == "dir"sv) {
            ScriptDir dir;
            ok = ParseDirLine(rest, script.version, dir);
            script.dirs.push_back(std::move(dir));
            entry = &script.dirs.back().name;
        } else if (key == "file"sv) {
            last = byReference ? &read : &script.files.emplace_back();
            last->hardLinks.clear();
            *last =
                ScriptFile{.name = std::move(last->name), .hardLinks = std::move(last->hardLinks)};
            ok = ParseFileLine(rest, script.version, *last) &&
                 last->volume <= script.volumeStarts.size() + 1;
            if (byReference)
                script.fileLines.push_back(uint32_t(line.data() - whole.data()));
            script.filesSize += last->size;
            entry = &last->name;
        } else if (key == "executable"sv && script.version == 1) {
            ok = last && last->name == rest;
            if (ok) {
                last->executable = true;
                last->mode = 0755;
            }
        } else if (key == "chained"sv && script.version >= 3) {
            ok = last && !last->chained && rest.empty();
            if (ok)
                last->chained = true;
        } else if (key == "hardlink"sv && script.version >= 2) {
            ok = last && !rest.empty();
            if (ok)
                entry = &last->hardLinks.emplace_back(rest);
        } else if (key == "desktop-entry"sv && script.version >= 3) {
            ok = IsSystemEntryName(rest, true) && script.desktopEntries.size() < 256;
            script.desktopEntries.push_back({std::string(rest), {}});
        } else if (key == "desktop-line"sv && script.version >= 3) {
            ok = !script.desktopEntries.empty() && script.desktopEntries.back().lines.size() < 4096;
            if (ok)
                script.desktopEntries.back().lines.emplace_back(rest);
        } else if ((key == "bin-link"sv || key == "icon"sv) && script.version >= 3) {
            bool icon = key == "icon"sv;
            std::vector<BinLink> &links = icon ? script.icons : script.binLinks;
            std::string_view name = NextField(rest);
            ok = (icon ? IsIconPath(name) : IsSystemEntryName(name, false)) &&
                 IsSafeRelativeName(rest) && links.size() < 256;
            links.push_back({std::string(name), std::string(rest)});
        } else if (key == "shortcut"sv && script.version >= 3) {
            BinLink &s = script.shortcuts.emplace_back();
            ok = ParseCountedFields(rest, s.program, s.name) && IsShortcutName(s.name) &&
                 IsSafeRelativeName(s.program) && script.shortcuts.size() <= 256;
        } else if (key == "symlink"sv && script.version >= 2) {
            ScriptLink link;
            ok = ParseSymlinkLine(rest, link) && link.target.size() <= SCRIPT_NAME_MAX;
            script.links.push_back(std::move(link));
            entry = &script.links.back().name;
        } else {
            Format(error, "line %" PRIu64 ": unknown record \"%.*s\"", uint64_t(lineNumber),
                   int(key.size()), key.data());
            return false;
        }
        if (!ok) {
            Format(error, "line %" PRIu64 ": malformed \"%.*s\" record", uint64_t(lineNumber),
                   int(key.size()), key.data());
            return false;
        }
        // Refused as soon as it is seen: what is read grows no further.
        if (entry && ++entries > SCRIPT_ENTRIES_MAX) {
            Format(error,
                   "line %" PRIu64 ": more than %zu entries (folders, files and links), "
                   "the most an installer takes",
                   uint64_t(lineNumber), SCRIPT_ENTRIES_MAX);
            return false;
        }
        if (entry && entry->size() > SCRIPT_NAME_MAX) {
            Format(error,
                   "line %" PRIu64 ": a name of %zu bytes, longer than the %zu an "
                   "installer takes",
                   uint64_t(lineNumber), entry->size(), SCRIPT_NAME_MAX);
            return false;
        }
    }
    if (!sawMagic) {
        error = "empty script";
        return false;
    }
    if (script.version >= 3 && script.productId.empty()) {
        error = "no \"id\" record";
        return false;
    }
    return true;
}

size_t FileCount(const InstallScript &script) {
    return script.text.empty() ? script.files.size() : script.fileLines.size();
}

uint64_t FilesSize(const InstallScript &script) {
    if (!script.text.empty())
        return script.filesSize;
    uint64_t bytes = 0;
    for (const ScriptFile &f : script.files)
        bytes += f.size;
    return bytes;
}

bool VisitFiles(const InstallScript &script, bool (*visit)(void *context, const ScriptFile &file),
                void *context) {
    if (script.text.empty()) {
        for (const ScriptFile &f : script.files)
            if (!visit(context, f))
                return false;
        return true;
    }
    // Read whole before: every record is known good, and ends where the
    // next file's begins (what lies between adds to it or to nothing).
    ScriptFile file;
    const std::vector<uint32_t> &lines = script.fileLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t end = i + 1 < lines.size() ? lines[i + 1] : script.text.size();
        std::string_view rest = script.text.substr(lines[i], end - lines[i]);
        file.hardLinks.clear();
        file.chained = file.executable = false;
        file.mode = 0644; // what version 1 does not say
        while (!rest.empty()) {
            std::string_view fields = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), fields.size() + 1));
            std::string_view key = NextField(fields);
            if (key == "file"sv)
                ParseFileLine(fields, script.version, file);
            else if (key == "chained"sv)
                file.chained = true;
            else if (key == "hardlink"sv)
                file.hardLinks.emplace_back(fields);
            else if (key == "executable"sv)
                file.executable = true, file.mode = 0755;
        }
        if (!visit(context, file))
            return false;
    }
    return true;
}

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    while (true) {
        size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "."sv || part == ".."sv || part.size() > 255)
            return false;
        if (slash == std::string_view::npos)
            return true;
        name.remove_prefix(slash + 1);
    }
}

bool SymlinkStaysInside(std::string_view name, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    // Depth of the link's folder below the top, then the target's walk from it.
    long depth = static_cast<long>(std::count(name.begin(), name.end(), '/'));
    while (!target.empty()) {
        size_t slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        if (part == ".."sv)
            --depth;
        else if (!part.empty() && part != "."sv)
            ++depth;
        if (depth < 0)
            return false;
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    }
    return true;
}

bool FitsOnScriptLine(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}
