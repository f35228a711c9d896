// Writing and reading the manifest (format in manifest.h).
#include "manifest.h"

#include <cinttypes>
#include <memory>

#include "product_identity.h"
#include "record_fields.h"
#include "script_rules.h"
#include "sha256.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

// This word opens the first line that AppendManifestHead writes, and ParseManifest compares
// against it, so changing it makes manifests already on disk read as "not a manifest".
constexpr std::string_view MAGIC = "instkit-manifest";

// file SIZE SHA256 MODE TIME NAME
bool ParseFile(std::string_view rest, ManifestEntry &e) {
    // Declarators are initialised from left to right, so each NextField call takes its field in
    // record order and leaves the name, spaces included, in `rest`. As arguments of one call their
    // order would be unspecified.
    std::string_view size = NextField(rest), digest = NextField(rest), mode = NextField(rest),
                     time = NextField(rest);
    Sha256Digest sha;
    e.kind = ManifestKind::File;
    e.name = rest;
    // A "-" is a valid field meaning that no digest is known: it passes here but leaves `e.sha256`
    // empty, whereas a malformed digest fails the record.
    bool shaOk = digest == "-"sv || ParseSha256Hex(digest, sha);
    if (digest != "-"sv && shaOk)
        e.sha256 = sha;
    // A file must carry a known time, so "-" is refused here, while ParseDir accepts it for a
    // folder.
    return ParseNumber(size, e.size) && shaOk && ParseMode(mode, e.mode) &&
           ParseTime(time, e.mtime) && e.mtime.known;
}

bool ParseDir(std::string_view rest, ManifestEntry &e) {
    e.kind = ManifestKind::Folder;
    // The && fixes the order: the mode field is taken before the time field. If the mode is bad,
    // the time stays in `rest` and ends up in the name, which does no harm because the record is
    // refused.
    bool ok = ParseMode(NextField(rest), e.mode) && ParseTime(NextField(rest), e.mtime);
    e.name = rest;
    return ok;
}

bool ParseLink(std::string_view rest, ManifestEntry &e) {
    e.kind = ManifestKind::Link;
    return ParseSymlinkFields(rest, e.mtime, e.target, e.name);
}

// Appends the entry first and fills it in place, so a refused record leaves a half-filled entry in
// `m`; ParseManifest then returns false for the whole manifest.
bool ParseSystemEntry(std::string_view key, std::string_view rest, Manifest &m) {
    SystemEntry &e = m.systemEntries.emplace_back();
    Sha256Digest sha;
    if (key == "desktop-entry"sv) {
        // The digest is kept as text, and `sha` only receives the result of checking its form. The
        // kind needs no setting, since DesktopEntry is the default.
        e.sha256 = NextField(rest);
        e.name = rest;
        return ParseSha256Hex(e.sha256, sha) && IsSystemEntryName(e.name, true);
    }
    // Neither name may hold a space, so it comes first and the program takes the rest: "bin-link
    // tool bin/my tool" gives the name "tool" and the program "bin/my tool".
    if (key == "bin-link"sv || key == "icon"sv) {
        bool icon = key == "icon"sv;
        e.kind = icon ? SystemKind::Icon : SystemKind::BinLink;
        e.name = NextField(rest);
        e.program = rest;
        return (icon ? IsIconPath(e.name) : IsSystemEntryName(e.name, false)) &&
               IsSafeRelativeName(e.program);
    }
    // Here the name may hold spaces and so comes last; `program` carries the scope instead of a
    // path.
    if (key == "shortcut"sv) {
        e.kind = SystemKind::Shortcut;
        e.sha256 = NextField(rest);
        e.program = NextField(rest);
        e.name = rest;
        return ParseSha256Hex(e.sha256, sha) && (e.program == "user"sv || e.program == "all"sv) &&
               IsShortcutName(e.name);
    }
    // ParseManifest passes just five keys, so what reaches this point is "registry". A new key
    // needs its own branch above.
    e.kind = SystemKind::Registry;
    e.name = rest;
    return e.name == "HKCU"sv || e.name == "HKLM"sv;
}

// The names judged by the script's own judge: the same faults, the same words.
bool JudgeNames(const Manifest &m, std::string &error) {
    // Copies the entries into a script holding just what the judge needs; files bring their name
    // alone. The first problem becomes the error, without a line number.
    InstallScript names;
    for (const ManifestEntry &e : m.entries) {
        if (e.kind == ManifestKind::Folder)
            names.dirs.push_back({e.name, e.mode, e.mtime});
        else if (e.kind == ManifestKind::File)
            names.files.push_back(ScriptFile{.name = e.name});
        else
            names.links.push_back({e.name, e.target, e.mtime});
    }
    std::vector<NameProblem> problems = JudgeScriptNames(names);
    if (!problems.empty())
        error = problems.front().reason;
    return problems.empty();
}

} // namespace

void AppendManifestHead(std::string &out, const Manifest &m) {
    AppendLine(out, MAGIC, "1");
    AppendLine(out, "product"sv, m.product);
    AppendLine(out, "id"sv, m.productId);
    // Empty optional values get no line, and reading the manifest back leaves them empty again.
    if (!m.productVersion.empty())
        AppendLine(out, "version"sv, m.productVersion);
    if (!m.publisher.empty())
        AppendLine(out, "publisher"sv, m.publisher);
    AppendLine(out, "installer"sv, m.installer);
}

void AppendManifestEntry(std::string &out, const ManifestEntry &e) {
    switch (e.kind) {
    case ManifestKind::Folder:
        AppendLine(out, "dir"sv, ModeField(e.mode) + ' ' + TimeField(e.mtime) + ' ' + e.name);
        break;
    case ManifestKind::File:
        AppendLine(out, "file"sv,
                   std::to_string(e.size) + ' ' + (e.sha256 ? Sha256Hex(*e.sha256) : "-") + ' ' +
                       ModeField(e.mode) + ' ' + TimeField(e.mtime) + ' ' + e.name);
        break;
    case ManifestKind::Link:
        // The target's length is written before it, so that a target with spaces can be told from
        // the name after it.
        AppendLine(out, "symlink"sv, TimeField(e.mtime) + ' ' + CountedFields(e.target, e.name));
        break;
    }
}

// Both chains end in a default: "registry" for the key, and name then program for links and icons.
// The field order must match what ParseSystemEntry takes, and a new SystemKind needs a case in
// both.
void AppendSystemEntries(std::string &out, const Manifest &m) {
    for (const SystemEntry &e : m.systemEntries)
        AppendLine(out,
                   e.kind == SystemKind::DesktopEntry ? "desktop-entry"sv
                   : e.kind == SystemKind::Icon       ? "icon"sv
                   : e.kind == SystemKind::BinLink    ? "bin-link"sv
                   : e.kind == SystemKind::Shortcut   ? "shortcut"sv
                                                      : "registry"sv,
                   e.kind == SystemKind::DesktopEntry ? e.sha256 + ' ' + e.name
                   : e.kind == SystemKind::Shortcut   ? e.sha256 + ' ' + e.program + ' ' + e.name
                   : e.kind == SystemKind::Registry   ? e.name
                                                      : e.name + ' ' + e.program);
}

std::string WriteManifest(const Manifest &m) {
    std::string text;
    AppendManifestHead(text, m);
    for (const ManifestEntry &e : m.entries)
        AppendManifestEntry(text, e);
    AppendSystemEntries(text, m);
    return text;
}

// `m` is emptied before anything is read, so `text` must not view strings that it owns. After a
// failure `m` may hold the records read so far and should not be used.
bool ParseManifest(std::string_view text, Manifest &m, std::string &error) {
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&m);
    std::construct_at(&m);
    if (text.size() > MANIFEST_MAX) {
        Format(error, "larger than %" PRIu64 " bytes", MANIFEST_MAX);
        return false;
    }
    uint64_t lineNumber = 0;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        // Every line needs its LF, the last one too, so a manifest cut off in mid-line is refused.
        // The counter has not yet moved on to this line, hence the + 1.
        if (newline == std::string_view::npos) {
            Format(error, "line %" PRIu64 ": no line end", lineNumber + 1);
            return false;
        }
        std::string_view line = text.substr(0, newline), rest = line;
        text.remove_prefix(newline + 1);
        std::string_view key = NextField(rest);
        // The explicit length 2 is needed because the literal starts with a NUL and would
        // otherwise make an empty view, which finds nothing.
        bool ok = line.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos;
        // The old count is compared and the new one kept, so from here on `lineNumber` is the
        // current line counted from 1, as the messages below need it.
        if (lineNumber++ == 0) {
            if (key != MAGIC || rest != "1"sv) {
                error = key == MAGIC ? "a manifest of another version" : "not a manifest";
                return false;
            }
            continue;
        }
        ManifestEntry entry;
        // The empty branch skips parsing for a line with a NUL or CR and lets it fall to the
        // "malformed" report below.
        if (!ok) {
        } else if (key == "product"sv) {
            m.product = rest;
        } else if (key == "id"sv) {
            ok = IsProductId(rest);
            m.productId = rest;
        } else if (key == "version"sv) {
            ok = IsProductVersion(rest);
            m.productVersion = rest;
        } else if (key == "publisher"sv) {
            ok = rest.size() <= PRODUCT_TEXT_MAX;
            m.publisher = rest;
        } else if (key == "installer"sv) {
            ok = IsSafeRelativeName(rest) && rest.find('/') == std::string_view::npos;
            m.installer = rest;
        } else if (key == "desktop-entry"sv || key == "bin-link"sv || key == "icon"sv ||
                   key == "registry"sv || key == "shortcut"sv) {
            // The entry is already appended when the size is tested, so 1024 entries pass and the
            // 1025th fails at its own line.
            ok = ParseSystemEntry(key, rest, m) && m.systemEntries.size() <= 1024;
        } else if (key == "dir"sv || key == "file"sv || key == "symlink"sv) {
            ok = key == "dir"sv    ? ParseDir(rest, entry)
                 : key == "file"sv ? ParseFile(rest, entry)
                                   : ParseLink(rest, entry);
            m.entries.push_back(std::move(entry));
        } else {
            // The key is a view into the text with no NUL after it, so its length is passed as the
            // precision.
            Format(error, "line %" PRIu64 ": unknown record \"%.*s\"", lineNumber, int(key.size()),
                   key.data());
            return false;
        }
        if (!ok) {
            Format(error, "line %" PRIu64 ": malformed \"%.*s\" record", lineNumber,
                   int(key.size()), key.data());
            return false;
        }
    }
    // The id and installer records are required, but their absence shows only once all lines are
    // read. A count of zero means the loop never ran.
    if (lineNumber == 0 || m.productId.empty() || m.installer.empty()) {
        error = lineNumber == 0 ? "empty" : "no id or installer recorded";
        return false;
    }
    // Entry names are judged together at the end, once the whole list is known; the system entries
    // were already judged line by line.
    return JudgeNames(m, error);
}
