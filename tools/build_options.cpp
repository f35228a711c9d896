// build, step 1: the command line into BuildSettings.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "build_steps.h"
#include "cli_options.h"
#include "commands.h"
#include "default_dir.h"
#include "install_context.h"
#include "product_identity.h"
#include "source_date.h"
#include "targets.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

// The whole text must be a decimal number: strtol stops at the first character it cannot use, so
// *end catches "12x" and "abc" alike. The bounds are inclusive, and a failure does not return, so
// callers use the value unchecked.
long ParseInteger(const std::string &text, const std::string &what, long low, long high) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this number.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || value < low || value > high)
        Fail(CLASS_USAGE, what + " \"" + text + "\" is not a number from " + std::to_string(low) +
                              " to " + std::to_string(high));
    return value;
}

// A size in bytes, or with the suffix K, M or G in either case, as powers of 1024. "1G" gives 1 *
// 1073741824 and passes; "2G" gives 2147483648, one byte more than a volume holds, and is refused.
uint64_t ParseSize(const std::string &text) {
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
        case 'K':
            unit = 1ull << 10;
            break;
        case 'M':
            unit = 1ull << 20;
            break;
        case 'G':
            unit = 1ull << 30;
            break;
        default:
            break;
        }
        // Only a known suffix is cut off. Another letter stays in the digits, so that ParseInteger
        // refuses it.
        if (unit != 1)
            digits.pop_back();
    }
    // The count is held to VOLUME_LIMIT before it is multiplied: below 2^31 times at most 2^30
    // stays within 64 bits, so the product cannot wrap past the check that follows.
    uint64_t size =
        static_cast<uint64_t>(ParseInteger(digits, "--volume-size", 1, long(VOLUME_LIMIT))) * unit;
    if (size > VOLUME_LIMIT)
        Fail(CLASS_USAGE, "--volume-size " + text + " passes 2 GiB - 1 (" +
                              std::to_string(VOLUME_LIMIT) + "), the most one volume holds");
    return size;
}

// Takes #RRGGBB, each part 0 to 255, or R,G,B in decimal, where each part may be any signed 16-bit
// number. `what` names the option in the messages.
void ParseColour(const std::string &text, const std::string &what, int out[3]) {
    if (text.size() == 7 && text[0] == '#') {
        // The digits are checked first because strtol would stop quietly at a bad one and return
        // what it had read so far.
        if (text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            Fail(CLASS_USAGE, what + " \"" + text + "\" is not #RRGGBB");
        // The pairs start at characters 1, 3 and 5: "#FF8000" gives 255, 128, 0.
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<int>(std::strtol(text.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
        return;
    }
    // With no first comma, b takes npos from a, so one test covers both a missing first and a
    // missing second comma. For "10,20,30" a is 2 and b is 5.
    size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos)
        Fail(CLASS_USAGE, what + " \"" + text + "\" is not R,G,B or #RRGGBB");
    out[0] = static_cast<int>(ParseInteger(text.substr(0, a), what, -32768, 32767));
    out[1] = static_cast<int>(ParseInteger(text.substr(a + 1, b - a - 1), what, -32768, 32767));
    // The last part runs to the end of the text, so a fourth number leaves a comma in it and
    // ParseInteger refuses it.
    out[2] = static_cast<int>(ParseInteger(text.substr(b + 1), what, -32768, 32767));
}

// The place in the list is the value stored in the header's flags, so the order of the names is
// part of the format. "hidden-full" and "2" both give 2.
uint16_t WindowModeFlag(const std::string &mode) {
    static const char *const names[] = {"maximized", "three-quarter", "hidden-full", "hidden"};
    for (uint16_t i = 0; i < 4; ++i)
        if (mode == names[i] || mode == std::to_string(i))
            return i;
    Fail(CLASS_USAGE,
         "--window-mode \"" + mode + "\" is not maximized, three-quarter, hidden-full or hidden");
}

// Builds the flags and the gradient only. The header's sizes stay zero here; SettleLayout fills
// them once the streams are packed.
PayloadHeader HeaderFromOptions(const ParsedOptions &o) {
    PayloadHeader h{};
    // The window mode is assigned first, as a plain number; the PF_ bits are then added with |=,
    // which an assignment further down would wipe out.
    h.flags = WindowModeFlag(o.Get("window-mode").value_or("maximized"));
    if (o.Has("caption") && o.Has("no-caption"))
        Fail(CLASS_USAGE, "--caption and --no-caption together");
    if (!o.Has("no-caption"))
        h.flags |= PF_CAPTION;
    if (o.Has("palette"))
        h.flags |= PF_PALETTE;
    if (o.Has("no-gradient"))
        h.flags |= PF_NOGRADIENT;
    std::string framing = o.Get("framing").value_or("plain");
    if (framing == "zip")
        h.flags |= PF_ZIPFRAMES;
    else if (framing != "plain")
        Fail(CLASS_USAGE, "--framing \"" + framing + "\" is not plain or zip");
    // These defaults stand when an option is absent; with neither given, the stored change is 0,
    // 0, -255.
    int start[3] = {0, 0, 255}, end[3] = {0, 0, 0};
    if (auto s = o.Get("gradient-start"))
        ParseColour(*s, "--gradient-start", start);
    if (auto e = o.Get("gradient-end"))
        ParseColour(*e, "--gradient-end", end);
    for (int i = 0; i < 3; ++i) {
        // Start and end each fit 16 bits, but their difference may not: from -32768 to 32767 is
        // 65535. It is worked out as int and checked before the narrowing casts below.
        int delta = end[i] - start[i];
        if (delta < -32768 || delta > 32767)
            Fail(CLASS_USAGE, "the gradient's change from start to end does not fit 16 bits");
        h.gradientStart[i] = static_cast<int16_t>(start[i]);
        h.gradientDelta[i] = static_cast<int16_t>(delta);
    }
    return h;
}

// The product, its folder and what runs afterwards.
InstallScript ScriptFromOptions(const ParsedOptions &o, const std::string &out) {
    // Defaults build on one another, so the order counts: the product comes from OUT's name when
    // --name is absent, and the id and the default folder come from the product.
    InstallScript script;
    script.product = o.Get("name").value_or(StemName(out));
    script.productId = o.Get("id").value_or(ProductIdFrom(script.product));
    script.productVersion = o.Get("version").value_or("");
    script.publisher = o.Get("publisher").value_or("");
    script.description = o.Get("description").value_or("");
    // This runs on a derived id too, so a product name that yields no usable id fails here and the
    // user can give --id.
    if (!IsProductId(script.productId))
        Fail(CLASS_USAGE, "--id \"" + script.productId +
                              "\" is not 1 to 64 letters, digits, '.', '_' or '-' (starting "
                              "with a letter or a digit)");
    // The version is optional: left out, it stays empty and is not judged, while one that was
    // given must pass.
    if (o.Has("version") && !IsProductVersion(script.productVersion))
        Fail(CLASS_USAGE, "--version \"" + script.productVersion +
                              "\" is not 1 to 64 letters, digits, '.', '_', '-', '+' or '~' "
                              "(starting with a letter or a digit)");
    for (const char *option : {"publisher", "description"})
        if (o.Get(option).value_or("").size() > PRODUCT_TEXT_MAX)
            Fail(CLASS_USAGE, std::string("--") + option + " is longer than " +
                                  std::to_string(PRODUCT_TEXT_MAX) + " bytes");
    script.defaultDir = o.Get("default-dir").value_or(script.product);
    script.runProgram = o.Get("run").value_or("");
    script.runArgs = o.Get("run-args").value_or("");
    script.restart = o.Has("restart");
    // Each of these takes one line of the install script, where a line break would split the value
    // and start a line of its own.
    for (const std::string *text : {&script.product, &script.publisher, &script.description,
                                    &script.defaultDir, &script.runProgram, &script.runArgs})
        if (!FitsOnScriptLine(*text))
            Fail(CLASS_USAGE,
                 "a name, publisher, description, folder, program or argument holds a line break");
    // The limit is RUN_TEXT_SIZE - 1 bytes, as the message says, so a text of exactly
    // RUN_TEXT_SIZE bytes is already refused.
    if (script.runProgram.size() >= RUN_TEXT_SIZE || script.runArgs.size() >= RUN_TEXT_SIZE)
        Fail(CLASS_USAGE, "--run and --run-args must each fit in " +
                              std::to_string(RUN_TEXT_SIZE - 1) + " bytes");
    return script;
}

// One name per line, relative to the SOURCE folders; empty lines are skipped.
std::set<std::string> ReadFileList(const std::string &path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const ToolError &e) { // a list that is not there is a mistake of the command line
        // Only a failure to read becomes a usage error; other errors go on with the class they
        // had.
        if (e.status != EXIT_IO)
            throw;
        Fail(CLASS_USAGE, "--files-from: " + e.detail);
    }
    std::set<std::string> names;
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline: end is then npos, the name runs to the end of the
        // text, and `at` moves there to finish the loop.
        std::string name = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // "lib/" and "lib" name the same entry. The last character is kept, so a line of "/" stays
        // "/" and is judged below, where an empty name would be skipped as a blank line.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        if (name.empty())
            continue;
        if (!IsSafeRelativeName(name))
            Fail(CLASS_USAGE,
                 path + ": \"" + name + "\" is not a relative name inside the SOURCE folders");
        // The set keeps a name once, however often the list gives it.
        names.insert(name);
    }
    return names;
}

Compressor CompressorOf(const std::string &name) {
    if (name == "libdeflate")
        return Compressor::Libdeflate;
    if (name == "zlib")
        return Compressor::Zlib;
    Fail(CLASS_USAGE, "--compressor \"" + name + "\" is not libdeflate or zlib");
}

} // namespace

namespace {
// ReadBuildOptions sets this and Warn reads it, also for warnings from later steps.
bool warningsQuiet = false; // -q: no summary line and no warnings
// Makes the text one word for the shell. Within single quotes only the quote itself is special, so
// it is written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Whether desktop-file-validate takes the entry as it is installed, with
// @TARGET@ an absolute folder (as written, an Icon=@TARGET@/... would be a
// relative path to it). It reads a copy in a private temporary folder, under
// the entry's own name, so that its words name the entry.
bool ValidDesktopEntry(const std::string &name, std::string text) {
    // The search starts over after each replacement; this ends because the new text does not
    // contain @TARGET@. The 8 is the length of that mark.
    for (size_t at; (at = text.find("@TARGET@")) != std::string::npos;)
        text.replace(at, 8, "/opt/install-folder");
    const char *tmp = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is taken. mkdtemp writes the real name over the X's in this very
    // string, so the paths built from `folder` below must come after it.
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/instkit-XXXXXX";
    if (!mkdtemp(folder.data()))
        Fail(CLASS_IO, "cannot make a temporary folder in " + folder.substr(0, folder.rfind('/')) +
                           ": " + std::strerror(errno));
    std::string copy = folder + "/" + name;
    FILE *f = std::fopen(copy.c_str(), "wx");
    bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The order matters: fclose flushes the copy before the validator reads it, and stands before
    // `written` so that the file is closed after a short write too. The shell moves into the
    // folder first so that the tool is given the bare file name.
    bool ok =
        f && std::fclose(f) == 0 && written &&
        system(("cd " + ShellQuoted(folder) + " && desktop-file-validate " + ShellQuoted(name))
                   .c_str()) == 0;
    // The copy goes first, since rmdir removes only an empty folder.
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return ok;
}

// --desktop-entry FILE: the file's lines, judged here and, where
// desktop-file-validate is installed, by it.
DesktopEntry ReadDesktopEntry(const std::string &path) {
    size_t slash = path.rfind('/');
    // The entry keeps only the file's own name, without its folders; this name is what gets judged
    // and what the temporary copy is called.
    DesktopEntry entry{slash == std::string::npos ? path : path.substr(slash + 1), {}};
    if (!IsSystemEntryName(entry.name, true))
        Fail(CLASS_USAGE, "--desktop-entry " + path +
                              ": the file's name must end in .desktop and hold no space");
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    std::string text(bytes.begin(), bytes.end());
    // The length 2 is needed: without it the view would end at the NUL and the search would look
    // for CR alone.
    if (text.size() > 65536 || text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
        Fail(CLASS_USAGE,
             "--desktop-entry " + path + ": not a text of at most 64 KB without NUL or CR");
    for (size_t at = 0; at < text.size();) {
        // With no newline left, find gives npos and min turns it into the text's end. A final
        // newline adds no empty line, but blank lines within the text are kept: "a\n\nb" gives
        // "a", "" and "b".
        size_t end = std::min(text.find('\n', at), text.size());
        entry.lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The tool is optional: where the shell does not find it, the entry passes on the checks above
    // alone.
    if (system("command -v desktop-file-validate >/dev/null 2>&1") == 0 &&
        !ValidDesktopEntry(entry.name, text))
        Fail(CLASS_USAGE,
             "--desktop-entry " + path + ": desktop-file-validate refuses it (its words above)");
    return entry;
}

// --bin-link NAME=PROGRAM, --shortcut NAME=PROGRAM: NAME judged by `judge`,
// which `rule` says in words.
BinLink ReadNamedProgram(const char *option, const std::string &text,
                         bool (*judge)(std::string_view), const char *rule) {
    // The split is at the first '=', so the program's path may hold more of them: "edit=bin/a=b"
    // gives the name "edit" and the program "bin/a=b". Without any, both parts stay empty and go
    // to the test below.
    size_t equals = text.find('=');
    BinLink link;
    if (equals != std::string::npos) {
        link.name = text.substr(0, equals);
        link.program = text.substr(equals + 1);
    }
    if (!judge(link.name) || !IsSafeRelativeName(link.program))
        Fail(CLASS_USAGE, std::string("--") + option + " \"" + text +
                              "\" is not NAME=PROGRAM (NAME " + rule +
                              ", PROGRAM a file of the installer)");
    return link;
}

} // namespace

// Control characters are escaped because the text may quote names and folders from the command
// line, which could otherwise disturb the terminal.
void Warn(const std::string &text) {
    if (!warningsQuiet)
        std::fprintf(stderr, "instkit: build: warning: %s\n", EscapeControls(text).c_str());
}

namespace {

// A default folder judged by the target's rule: one that the other system
// would take as it stands (C:\x for a Linux target, /opt/x for Windows) is
// relative there, and goes where that rule puts relative folders.
void WarnOfForeignFolder(const std::string &dir, bool windows) {
    // Both rules must agree before it warns: relative under the target's rule and absolute under
    // the other's. A plain "MyApp" fails the second test and stays quiet. The folder itself is
    // left unchanged.
    FolderRule rule = windows ? FolderRule::Windows : FolderRule::Posix;
    FolderRule other = windows ? FolderRule::Posix : FolderRule::Windows;
    if (IsRelativeDefaultFolder(dir, rule) && IsAbsoluteFolder(dir, other))
        Warn("the default folder \"" + dir + "\" is relative for a " +
             (windows ? "Windows" : "Linux") + " installer: " + DefaultFolderRule(rule) +
             (windows ? " (give --default-dir C:\\path or ~/path)"
                      : " (give --default-dir /path or ~/path)"));
}

} // namespace

// Fills the settings except the launcher and the engine, which ReadPrograms loads. Contradictions
// between options are refused here, before those programs are read.
BuildSettings ReadBuildOptions(const ParsedOptions &o) {
    BuildSettings s;
    // This comes before anything that can warn, so that -q also covers the warnings given further
    // down.
    warningsQuiet = o.Has("quiet");
    s.out = o.Get("output").value_or("");
    if (s.out.empty())
        Fail(CLASS_USAGE, "no -o OUT given (see --help)");
    if (o.arguments.empty())
        Fail(CLASS_USAGE, "no SOURCE given (see --help)");
    if (o.Has("run-args") && !o.Has("run"))
        Fail(CLASS_USAGE, "--run-args without --run");
    s.header = HeaderFromOptions(o);
    // Taken from the header's flag rather than from the option again, so that the header, the walk
    // and the packing agree on the framing.
    s.zip = (s.header.flags & PF_ZIPFRAMES) != 0;
    s.walk.zip = s.zip;
    s.compressor = CompressorOf(o.Get("compressor").value_or("libdeflate"));
    // The highest level depends on the compressor, so the compressor must be settled before
    // --level is parsed.
    int maxLevel = MaxLevel(s.compressor);
    s.level = static_cast<int>(ParseInteger(o.Get("level").value_or("9"), "--level", 0, maxLevel));
    s.chainStreams = !o.Has("independent-streams");
    // sysconf gives -1 when it cannot tell; one job is then the default.
    long cores = std::max(1l, sysconf(_SC_NPROCESSORS_ONLN));
    s.jobs = static_cast<int>(
        ParseInteger(o.Get("jobs").value_or(std::to_string(cores)), "--jobs", 1, 1024));
    s.walk.excludes = o.GetAll("exclude");
    s.walk.latestTime = SourceDateEpoch();
    if (auto list = o.Get("files-from"))
        s.walk.listed = ReadFileList(*list);
    s.walk.specialModes = o.Has("special-modes");
    s.walk.followOutside = o.Has("follow-outside-links");
    // Without --target the text is empty and the Windows rules stay off.
    s.walk.windows = o.Get("target").value_or("").starts_with("windows-");
    s.walk.linksAsCopies = o.Has("links-as-copies");
    if (s.walk.linksAsCopies && !s.walk.windows)
        Fail(CLASS_USAGE, "--links-as-copies is for Windows targets (--target windows-*), "
                          "which make no links");
    // Zero means that no size was asked for. SettleLayout then makes one volume, and cuts at
    // VOLUME_LIMIT only when the installer would pass it.
    s.volumeSize = o.Has("volume-size") ? ParseSize(*o.Get("volume-size")) : 0;
    s.force = o.Has("force");
    s.quiet = o.Has("quiet");
    s.script = ScriptFromOptions(o, s.out);
    for (const std::string &path : o.GetAll("desktop-entry"))
        s.script.desktopEntries.push_back(ReadDesktopEntry(path));
    for (const std::string &text : o.GetAll("bin-link"))
        s.script.binLinks.push_back(ReadNamedProgram(
            "bin-link", text, [](std::string_view name) { return IsSystemEntryName(name, false); },
            "one file name without spaces"));
    for (const std::string &text : o.GetAll("shortcut"))
        s.script.shortcuts.push_back(
            ReadNamedProgram("shortcut", text, IsShortcutName, "a name that Windows can hold"));
    // Shortcuts for another target are an error, while Linux entries for a Windows target, further
    // down, only bring a warning and stay in the script.
    if (!s.script.shortcuts.empty() && !s.walk.windows)
        Fail(CLASS_USAGE, "--shortcut is for Windows targets (--target windows-*); for the "
                          "menus of Linux give --desktop-entry");
    for (const std::string &file : o.GetAll("icon"))
        s.script.icons.push_back({"", file}); // its place set by JudgeIcons
    WarnOfForeignFolder(s.script.defaultDir, s.walk.windows);
    if (s.walk.windows &&
        !(s.script.desktopEntries.empty() && s.script.binLinks.empty() && s.script.icons.empty()))
        Warn("--desktop-entry, --bin-link and --icon are the Linux desktop's: a Windows "
             "installer puts none of them in place");
    return s;
}

// A file given by --launcher or --engine replaces the built-in one of the target, each on its own;
// the target comes from --target or else is the host's.
void ReadPrograms(const ParsedOptions &o, BuildSettings &s) {
    const BuildTarget &target = o.Has("target") ? FindTarget(*o.Get("target")) : HostTarget();
    if (auto path = o.Get("launcher"))
        s.launcher = ReadWholeFile(*path);
    else
        s.launcher.assign(target.launcher.begin(), target.launcher.end());
    if (auto path = o.Get("engine"))
        s.engine = ReadWholeFile(*path);
    else
        s.engine.assign(target.engine.begin(), target.engine.end());
    // The slot is where SettleLayout later writes the launcher's size, so a launcher without one
    // is refused before any packing rests on it.
    if (!FindPayloadSlot(s.launcher))
        Fail(CLASS_NOT_INSTALLER,
             "the launcher " + o.Get("launcher").value_or("(built in)") + " has no payload slot");
    // What only tools read of their sections is not shipped.
    TrimElfSectionTable(s.launcher);
    // Both are trimmed here because SettleLayout adds their sizes, the engine's as packed, into
    // the base from which the volume cuts are counted.
    TrimElfSectionTable(s.engine);
}
