// info, list and verify: what is in an installer, and whether it is whole.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "default_dir.h"
#include "file_listing.h"
#include "install_context.h"
#include "installed_manifest.h"
#include "installer_reader.h"
#include "json_text.h"
#include "pe_signature.h"
#include "script_rules.h"
#include "signature.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

// Files whose streams refer to the ones before them (`chained`).
size_t ChainedFiles(const InstallScript &script) {
    // Each `chained` flag counts as 0 or 1, so flags 0, 1, 1, 0 give 2. PrintInfoText subtracts
    // this from the number of files to get the number of chains, as a file that is not chained
    // starts a new one.
    size_t n = 0;
    for (const ScriptFile &f : script.files)
        n += f.chained;
    return n;
}

// The version of the JSON documents' layout (docs/instkit.md gives it).
constexpr int JSON_SCHEMA = 2;

// ParseReader prints these texts as they stand and nothing ties them to the parser. An option
// added to the specs in Info, List or Verify has to be added here by hand too.
const char INFO_HELP[] = "usage: instkit info [--json] [--volume-dir DIR] INSTALLER | DIR\n"
                         "Header fields and flags, payload offset, streams, framing, volumes,\n"
                         "product, default folder and the program run after installing.\n"
                         "An uninstaller, or a folder installed into: what its manifest holds.\n";
const char LIST_HELP[] =
    "usage: instkit list [--json] [-s | --sha256] [--volume-dir DIR] INSTALLER | DIR\n"
    "One row per file: size, packed size, CRC-32, volume, name. An uninstaller, or a\n"
    "folder installed into: one row per entry of its manifest.\n"
    "  -s, --short   bare names\n"
    "  --sha256      each file's SHA-256 and name, as sha256sum -c reads them\n";
const char VERIFY_HELP[] =
    "usage: instkit verify [--key PUBLIC] [--json] [-q] [--progress=auto|always|never]\n"
    "                      [--volume-dir DIR] INSTALLER | DIR\n"
    "Decodes every stream and checks every CRC-32, size and SHA-256; writes nothing.\n"
    "A folder installed into: every entry of its manifest against what it holds now.\n"
    "  --key PUBLIC   first check INSTALLER.minisig with this minisign public key\n"
    "                 (a file, or the key itself) and say which key signed it\n";

// What the three commands know once their command line is parsed. ParseReader fills it and the
// command only reads it; `options` stays available for the switches that belong to one command,
// such as "sha256" or "key".
struct Reader {
    ParsedOptions options;
    std::string installer; // or a folder installed into
    bool json = false;
    // Chosen by what the path is on disk, not by an option. It decides whether a command reads an
    // installed manifest or opens an installer.
    bool folder = false;
};

// Parses a reader's options; returns false when help was printed.
bool ParseReader(const Args &args, std::vector<OptionSpec> specs, unsigned readerOptions,
                 const char *help, Reader &r) {
    // The command's own specs are joined with the common ones here, so `specs` holds only what is
    // particular to it and `readerOptions` picks the shared reader options it accepts.
    r.options = ParseOptions(args, WithCommonOptions(std::move(specs), readerOptions));
    // Help is looked at before the arguments are counted, so that `instkit list --help` works
    // without an INSTALLER. The callers turn the false into EXIT_OK.
    if (r.options.help) {
        std::fputs(help, stdout);
        return false;
    }
    // None is refused as well as two or more, which makes the [0] below valid.
    if (r.options.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one INSTALLER (see --help)");
    r.installer = r.options.arguments[0];
    r.json = r.options.Has("json");
    struct stat st;
    // stat follows symbolic links, so a link to a folder is taken as that folder. A path that
    // cannot be examined leaves `folder` false and goes on to be opened as an installer, which is
    // where its error comes from.
    r.folder = stat(r.installer.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    ApplyProgressOption(r.options);
    return true;
}

// Whether the command line asks for JSON, read before the options are parsed
// so that an error in them is reported as JSON too.
bool AsksForJson(const Args &args) {
    // A plain scan that knows nothing of the other options. It has to work when ParseOptions has
    // thrown and there is no Reader to ask.
    for (const std::string &arg : args) {
        // What follows "--" is an operand, so `info -- --json` names a file called --json and does
        // not ask for JSON.
        if (arg == "--")
            break;
        if (arg == "--json")
            return true;
    }
    return false;
}

// Runs a command that takes --json: a failure is also one JSON document on
// standard output (the error line still goes to standard error).
template <typename Body> int WithJsonErrors(const char *command, const Args &args, Body body) {
    // Only ToolError becomes a JSON document; other exceptions pass through untouched. The
    // commands print their own document as one of their last steps, after the work that can fail,
    // so a failure in that work leaves this one alone on standard output. Problems that verify
    // merely finds are not thrown: they are in its own document and its status.
    try {
        return body();
    } catch (const ToolError &e) {
        // The progress display is ended first, so that it does not run into what is printed next.
        EndProgress();
        if (AsksForJson(args))
            std::printf("%s\n", JsonObject()
                                    .Number("schema", JSON_SCHEMA)
                                    .Bool("ok", false)
                                    .Text("command", command)
                                    .Raw("error", JsonObject()
                                                      .Text("class", e.errorClass)
                                                      .Text("detail", e.detail)
                                                      .Number("status", uint64_t(e.status))
                                                      .Done())
                                    .Done()
                                    .c_str());
        // Rethrown unchanged, so the caller still sees the failure with its class and status
        // whether or not JSON was asked for.
        throw;
    }
}

// Text of an installer as shown to a person.
std::string Shown(std::string_view text) {
    // Used for the text output and for messages. The JSON builders are given the raw strings
    // instead, so a name there is the one in the installer and not its escaped form.
    return EscapeControls(text);
}

// The mask drops the other flag bits, so the whole flags word can be passed in, as the callers do.
// The table has four names: a mask that let through a value above 3 would read past its end.
const char *WindowModeName(unsigned mode) {
    static const char *const names[] = {"maximized", "three-quarter", "hidden-full", "hidden"};
    return names[mode & PF_WINDOWMODE];
}

// The result, such as "[0, -16, 255]", is also a valid JSON array. PrintInfoJson puts it in with
// Raw and PrintInfoText prints the same string.
std::string Triple(const int16_t v[3]) {
    return "[" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
           "]";
}

// The window mode always comes first and each set flag adds its words. With mode bits 0 and only
// PF_CAPTION set the result is "window maximized, caption".
std::string FlagWords(uint16_t flags) {
    std::string words = std::string("window ") + WindowModeName(flags);
    if (flags & PF_CAPTION)
        words += ", caption";
    if (flags & PF_PALETTE)
        words += ", palette";
    if (flags & PF_ZIPFRAMES)
        words += ", ZIP framing";
    if (flags & PF_NOGRADIENT)
        words += ", no gradient";
    return words;
}

// Gives the stored size only. The unpacked size is not in a StreamRef; for the script it comes
// from the header as `scriptSize`.
std::string StreamJson(const StreamRef &s) {
    return JsonObject()
        .Text("name", s.name)
        .Number("offset", s.start)
        .Number("packed", s.packed)
        .Done();
}

// Volumes are numbered from 1 here while the vector counts from 0, so in.volumes[0] is number 1.
// Verify numbers its volume problems the same way, which lets a reader match the two.
std::string VolumesJson(const Installer &in) {
    std::vector<std::string> volumes;
    for (size_t v = 0; v < in.volumes.size(); ++v) {
        const Volume &volume = in.volumes[v];
        volumes.push_back(JsonObject()
                              .Number("number", v + 1)
                              .Text("file", volume.path)
                              .Number("start", volume.start)
                              .Number("size", volume.size)
                              .Bool("present", volume.present)
                              .Bool("regular", volume.regular)
                              .Done());
    }
    return JsonArray(volumes);
}

// Where the installer would install without /D=: for a POSIX installer the
// folder of this user, for a Windows one the folder by Windows' rule as this
// host can say it (%LOCALAPPDATA%\Programs\NAME); or the reason there is none.
struct Target {
    // Says which of the two strings counts: `folder` when true, `error` when false. Callers test
    // this and not whether a string is empty.
    bool resolved = false;
    std::string folder, error;
};

// The three ways out are a POSIX target, a Windows target without a default folder, and a Windows
// target with one. Only the first asks this host to resolve the path; the last gives a form to
// show, as the user's Windows folders are not known here.
Target TargetOf(const Installer &in) {
    Target t;
    const std::string &dir = in.script.defaultDir;
    if (!in.target.starts_with("windows-")) {
        // The assignment inside the condition sets `resolved` for both Windows branches. With an
        // empty `dir` it is false and the call below is made for its `error`; with any other `dir`
        // it is true and only the shown form is needed.
        t.resolved = ResolveDefaultFolder(dir, t.folder, t.error);
    } else if (!(t.resolved = !dir.empty())) {
        ResolveWindowsDefaultFolderFor(dir, nullptr, nullptr, t.folder, t.error);
    } else {
        t.folder = WindowsDefaultFolderShown(dir);
    }
    return t;
}

// What the installer does besides copying: product text, default folder (and
// where it resolves to), the program it starts, the restart it asks for.
JsonObject &ProductJson(JsonObject &object, const Installer &in) {
    // Adds to an object the caller has begun and returns that same object, so List can go on
    // chaining its arrays after these members.
    const InstallScript &script = in.script;
    Target target = TargetOf(in);
    object.Text("product", script.product)
        .TextOrNull("id", script.productId)
        .TextOrNull("version", script.productVersion)
        .TextOrNull("publisher", script.publisher)
        .TextOrNull("description", script.description)
        .Text("defaultDir", script.defaultDir);
    // Both keys are written in either case, one of them null. A program reading the document can
    // test "target" for null without first checking that the key exists.
    if (target.resolved)
        object.Text("target", target.folder).Raw("targetError", "null");
    else
        object.Raw("target", "null").Text("targetError", target.error);
    return object.TextOrNull("run", script.runProgram)
        .TextOrNull("runArgs", script.runArgs)
        .Bool("restart", script.restart);
}

// Keeps the permission, set-id and sticky bits and drops the file type: 0100755 becomes "0755" and
// 04755 stays "4755". After the mask there are at most four octal digits, so the buffer of 8 has
// room for them and the terminator.
std::string ModeText(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// An unknown time is null and not zero, since zero seconds is itself a valid time. The seconds go
// in through to_string and Raw, which keeps a minus sign if there is one.
std::string TimeJson(const ScriptTime &t) {
    if (!t.known)
        return "null";
    return JsonObject()
        .Raw("seconds", std::to_string(t.seconds))
        .Number("nanoseconds", t.nanoseconds)
        .Done();
}

// Wraps the name in an object instead of giving a bare string, so each element of "hardLinks" is
// read the same way as the other entries, by its "name".
std::string NameJson(const std::string &name) {
    return JsonObject().Text("name", name).Done();
}

// One file is one element however many names it has: its hard links are nested inside, because
// they share its data, size and checksum. `in` is needed only to find where the file's stream
// starts.
std::string FileJson(const Installer &in, const ScriptFile &f) {
    std::vector<std::string> links;
    for (const std::string &link : f.hardLinks)
        links.push_back(NameJson(link));
    // start: where the stream's framing begins, in the volumes end to end.
    return JsonObject()
        .Text("name", f.name)
        .Number("size", f.size)
        .Number("packed", f.packed)
        .Text("crc", Hex8(f.crc))
        .TextOrNull("sha256", f.sha256 ? Sha256Hex(*f.sha256) : "")
        .Number("volume", f.volume)
        .Number("start", in.FileStream(f).start)
        .Bool("executable", f.executable)
        .Text("mode", ModeText(f.mode))
        .Raw("mtime", TimeJson(f.mtime))
        .Raw("hardLinks", JsonArray(links))
        .Done();
}

// A Windows installer's Authenticode signature, checked against the file;
// None for other installers.
PeSignatureCheck SignatureOf(const Installer &in) {
    if (in.target.rfind("windows-", 0) != 0)
        return {};
    // O_NONBLOCK keeps the open from waiting for a writer if the path turns out to be a FIFO, and
    // O_CLOEXEC keeps the descriptor out of any program started later.
    const int fd = open(in.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        // errno is copied before close, which may set it anew; the message would then give the
        // wrong reason. The descriptor is closed by hand here because Closer does not exist yet.
        const int error = errno;
        if (fd >= 0)
            close(fd);
        Fail(CLASS_IO, "cannot read " + in.path + ": " + std::strerror(error));
    }
    // Closes the descriptor when the function is left, also when CheckPeSignature throws.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    return CheckPeSignature(fd, static_cast<uint64_t>(st.st_size));
}

// The last branch takes every state not named before it. A new SignatureState would therefore be
// shown as "damaged" until it gets a branch of its own.
const char *SignatureStateName(SignatureState state) {
    return state == SignatureState::None        ? "none"
           : state == SignatureState::Intact    ? "intact"
           : state == SignatureState::Unchecked ? "unchecked"
                                                : "damaged";
}

// An unsigned file gives null, so "none" does not appear as a state in the JSON; it is enough to
// test "signature" for null.
std::string SignatureJson(const PeSignatureCheck &check) {
    if (check.state == SignatureState::None)
        return "null";
    JsonObject object;
    object.Text("kind", "Authenticode").Text("state", SignatureStateName(check.state));
    object.TextOrNull("digest", check.digest).TextOrNull("detail", check.detail);
    return object.Done();
}

// A manifest's product, id, version and publisher.
JsonObject &IdentityJson(JsonObject &object, const Manifest &m) {
    // The id is written with plain Text here, while ProductJson uses TextOrNull for it: an
    // installer's script may lack an id, and a manifest's is given as it stands.
    return object.Text("product", m.product)
        .Text("id", m.productId)
        .TextOrNull("version", m.productVersion)
        .TextOrNull("publisher", m.publisher);
}

// The product line is printed even when the name is empty; the others are left out when they have
// no value. Labels are padded to 16 columns, like the rest of the info text.
void PrintIdentityText(const InstallScript &script) {
    std::printf("product         %s\n", Shown(script.product).c_str());
    if (!script.productId.empty())
        std::printf("id              %s\n", Shown(script.productId).c_str());
    // Pointers are paired with the labels so that no string is copied. The first element spells
    // out std::pair because the list's type is deduced from it; the braces after it could not
    // supply one.
    for (auto [label, value] : {std::pair{"version", &script.productVersion},
                                {"publisher", &script.publisher},
                                {"description", &script.description}})
        if (!value->empty())
            std::printf("%-16s%s\n", label, Shown(*value).c_str());
}

// The members up to "kind" are common to installers and uninstallers. After that an uninstaller
// gets its manifest's identity and summary, and an installer its files, volumes and product, so a
// consumer should look at "kind" before the rest.
void PrintInfoJson(const Installer &in, const PeSignatureCheck &signature) {
    const PayloadHeader &h = in.header;
    int16_t end[3];
    // The header stores a start and a delta, and the end is worked out. The sum is made as int and
    // cut back to 16 bits, so 200 and -56 give 144, while 32000 and 1000 give 33000, which wraps
    // to -32536.
    for (int i = 0; i < 3; ++i)
        end[i] = static_cast<int16_t>(h.gradientStart[i] + h.gradientDelta[i]);
    JsonObject info;
    info.Number("schema", JSON_SCHEMA)
        .Text("installer", in.path)
        .Text("system", in.target)
        .Raw("signature", SignatureJson(signature))
        .Number("payloadOffset", in.payloadOffset)
        .Number("flags", h.flags)
        .Text("windowMode", WindowModeName(h.flags))
        .Bool("caption", h.flags & PF_CAPTION)
        .Bool("palette", h.flags & PF_PALETTE)
        .Bool("gradient", !(h.flags & PF_NOGRADIENT))
        .Text("framing", in.zipFraming ? "zip" : "plain")
        .Raw("gradientStart", Triple(h.gradientStart))
        .Raw("gradientDelta", Triple(h.gradientDelta))
        .Raw("gradientEnd", Triple(end))
        .Number("scriptSize", h.scriptSize)
        .Number("headerSpare1", h.headerSpare1)
        .Number("headerSpare2", h.headerSpare2)
        .Raw("streams",
             "[" + StreamJson(in.scriptStream) + ", " + StreamJson(in.engineStream) + "]")
        .Text("kind", in.manifest ? "uninstaller" : "installer");
    // Must come before the members below: they describe an installer's script, and an
    // uninstaller's document ends here with its own closing print.
    if (in.manifest) {
        IdentityJson(info, *in.manifest);
        ManifestSummaryJson(info, *in.manifest);
        std::printf("%s\n", info.Done().c_str());
        return;
    }
    info.Number("filesOffset", in.streamBase)
        .Number("scriptVersion", uint64_t(in.script.version))
        .Number("files", in.script.files.size())
        .Number("folders", in.script.dirs.size())
        .Number("symlinks", in.script.links.size())
        .Number("chained", ChainedFiles(in.script))
        .Raw("volumes", VolumesJson(in))
        .Raw("systemEntries", SystemEntriesJson(SystemEntriesOf(in.script)));
    ProductJson(info, in);
    std::printf("%s\n", info.Done().c_str());
}

// Shows much the same facts as PrintInfoJson, with labels padded to a common column. A fact added
// to one of them usually belongs in the other too.
void PrintInfoText(const Installer &in, const PeSignatureCheck &signature) {
    const PayloadHeader &h = in.header;
    const InstallScript &script = in.script;
    int16_t end[3];
    for (int i = 0; i < 3; ++i)
        end[i] = static_cast<int16_t>(h.gradientStart[i] + h.gradientDelta[i]);
    std::printf("%-16s%s\n", in.manifest ? "uninstaller" : "installer", Shown(in.path).c_str());
    // The identity is read from `in.script` for both kinds here, while the JSON of an uninstaller
    // takes it from the manifest.
    PrintIdentityText(script);
    std::printf("system          %s\n", in.target.c_str());
    // Printed for each Windows installer, also an unsigned one, and left out for other systems,
    // where SignatureOf does not look for a signature.
    if (in.target.rfind("windows-", 0) == 0)
        std::printf("signature       %s\n", SignatureText(signature).c_str());
    if (in.manifest) {
        PrintManifestSummary(*in.manifest);
        std::printf("payload offset  %" PRIu32 "\n", in.payloadOffset);
        std::printf("manifest        offset %" PRIu64 ", %" PRIu32 " bytes stored, %" PRIu32
                    " unpacked\n",
                    in.scriptStream.start, h.scriptPacked, h.scriptSize);
        std::printf("engine          offset %" PRIu64 ", %" PRIu32 " bytes stored\n",
                    in.engineStream.start, h.enginePacked);
        return;
    }
    Target target = TargetOf(in);
    std::printf("default folder  %s\n", Shown(script.defaultDir).c_str());
    // The message in the second branch is a temporary string. It lives until the end of the whole
    // printf statement, so its c_str() is still valid when printed; kept in a pointer for a later
    // statement it would not be.
    std::printf("installs into   %s\n",
                target.resolved ? Shown(target.folder).c_str()
                                : ("nowhere without /D= (" + Shown(target.error) + ")").c_str());
    std::printf("runs            %s\n",
                script.runProgram.empty() ? "nothing" : Shown(script.runProgram).c_str());
    if (!script.runArgs.empty())
        std::printf("run arguments   %s\n", Shown(script.runArgs).c_str());
    std::printf("restart         %s\n", script.restart ? "asked for" : "no");
    PrintSystemEntries(SystemEntriesOf(script));
    std::printf("payload offset  %" PRIu32 "\n", in.payloadOffset);
    std::printf("flags           0x%04x (%s)\n", h.flags, FlagWords(h.flags).c_str());
    std::printf("gradient        start %s, delta %s, end %s\n", Triple(h.gradientStart).c_str(),
                Triple(h.gradientDelta).c_str(), Triple(end).c_str());
    std::printf("framing         %s\n", in.zipFraming ? "zip" : "plain");
    std::printf("script          offset %" PRIu64 ", %" PRIu32 " bytes stored, %" PRIu32
                " unpacked\n",
                in.scriptStream.start, h.scriptPacked, h.scriptSize);
    std::printf("engine          offset %" PRIu64 ", %" PRIu32 " bytes stored\n",
                in.engineStream.start, h.enginePacked);
    // Hard links hang on their files and are summed up here, while symbolic links are entries of
    // their own in the script. That is why the line below takes its two numbers from different
    // places.
    size_t hardLinks = 0;
    for (const ScriptFile &f : script.files)
        hardLinks += f.hardLinks.size();
    std::printf("files           %zu in %zu folders, from offset %" PRIu64 "\n",
                script.files.size(), script.dirs.size(), in.streamBase);
    if (hardLinks || !script.links.empty())
        std::printf("links           %zu hard, %zu symbolic\n", hardLinks, script.links.size());
    size_t chained = ChainedFiles(script);
    // Each file that is not chained begins a chain, and a file standing alone counts as one. With
    // 10 files of which 7 are chained, the line reads "3; 7 files whose streams...".
    if (chained)
        std::printf(
            "chains          %zu; %zu files whose streams may refer to the ones before them\n",
            script.files.size() - chained, chained);
    std::printf("script version  %d\n", script.version);
    std::printf("header spares   %" PRIu32 ", %" PRIu32 "\n", h.headerSpare1, h.headerSpare2);
    std::printf("volumes         %zu\n", in.volumes.size());
    // Starts at 1 because volume 0 is the installer itself, already named in the first line. The
    // count above does include it, so "volumes 3" is followed by two rows.
    for (size_t v = 1; v < in.volumes.size(); ++v) {
        const Volume &volume = in.volumes[v];
        std::printf("  %s from offset %" PRIu64 "%s\n", Shown(volume.path).c_str(), volume.start,
                    !volume.present   ? " (missing)"
                    : !volume.regular ? " (not a regular file)"
                                      : "");
    }
}

int Info(const Args &args) {
    Reader r;
    if (!ParseReader(args, {}, READER_JSON, INFO_HELP, r))
        return EXIT_OK;
    // A folder has no header, streams or signature, so it is answered from its manifest alone and
    // returns before anything is opened as an installer.
    if (r.folder) {
        Manifest m = ReadInstalledManifest(r.installer);
        if (r.json) {
            JsonObject info;
            info.Number("schema", JSON_SCHEMA)
                .Text("folder", r.installer)
                .Text("kind", "installed folder");
            IdentityJson(info, m);
            ManifestSummaryJson(info, m);
            std::printf("%s\n", info.Done().c_str());
        } else {
            std::printf("folder          %s\n", Shown(r.installer).c_str());
            // The manifest's fields are copied into an otherwise empty script so that
            // PrintIdentityText can serve both cases. `description` is not set and its line is
            // therefore not printed.
            InstallScript identity;
            identity.product = m.product;
            identity.productId = m.productId;
            identity.productVersion = m.productVersion;
            identity.publisher = m.publisher;
            PrintIdentityText(identity);
            PrintManifestSummary(m);
        }
        return EXIT_OK;
    }
    Installer in =
        OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""), Check::Script, true);
    // Checked before the first line is printed, as SignatureOf fails when the file cannot be read.
    // The error then does not follow half a report.
    const PeSignatureCheck signature = SignatureOf(in);
    if (r.json)
        PrintInfoJson(in, signature);
    else
        PrintInfoText(in, signature);
    return EXIT_OK;
}

int List(const Args &args) {
    Reader r;
    if (!ParseReader(args, {{"short", 's', false}, {"sha256", 0, false}}, READER_JSON, LIST_HELP,
                     r))
        return EXIT_OK;
    // Stays empty for a folder. Each use of it below must therefore come after a test of
    // `r.folder`, and the order of the condition `r.folder || opened->manifest` matters for that
    // reason.
    std::optional<Installer> opened;
    if (!r.folder)
        opened = OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""), Check::Script,
                               true);
    if (r.folder || opened->manifest) {
        Manifest read;
        if (r.folder)
            read = ReadInstalledManifest(r.installer);
        // Folder and uninstaller share everything from here on. If several output options are
        // given, --json wins over --sha256, and that over --short.
        const Manifest &m = r.folder ? read : *opened->manifest;
        if (r.json)
            std::printf("%s\n",
                        ManifestJson(r.folder ? "folder" : "uninstaller", r.installer, m).c_str());
        else if (r.options.Has("sha256"))
            PrintManifestSha256(m);
        else if (r.options.Has("short"))
            for (const ManifestEntry &e : m.entries)
                std::printf("%s\n", Shown(e.name).c_str());
        else
            PrintManifestText(m);
        return EXIT_OK;
    }
    const Installer &in = *opened;
    // The arrays are built first and added to the document at the end. Folders and symbolic links
    // have lists of their own, while hard links stay inside their file's element.
    if (r.json) {
        std::vector<std::string> files, folders, links;
        for (const ScriptFile &f : in.script.files)
            files.push_back(FileJson(in, f));
        for (const ScriptDir &dir : in.script.dirs)
            folders.push_back(JsonObject()
                                  .Text("name", dir.name)
                                  .Text("mode", ModeText(dir.mode))
                                  .Raw("mtime", TimeJson(dir.mtime))
                                  .Done());
        for (const ScriptLink &link : in.script.links)
            links.push_back(JsonObject()
                                .Text("name", link.name)
                                .Text("target", link.target)
                                .Raw("mtime", TimeJson(link.mtime))
                                .Done());
        JsonObject list;
        list.Number("schema", JSON_SCHEMA)
            .Text("installer", in.path)
            .Number("scriptVersion", uint64_t(in.script.version));
        ProductJson(list, in)
            .Raw("volumes", VolumesJson(in))
            .Raw("folders", JsonArray(folders))
            .Raw("files", JsonArray(files))
            .Raw("symlinks", JsonArray(links));
        std::printf("%s\n", list.Done().c_str());
        return EXIT_OK;
    }
    // The version is tested once before the first row, since the loop below dereferences each
    // file's `sha256` and relies on scripts from version 3 on having one. Folders and symbolic
    // links get no row.
    if (r.options.Has("sha256")) {
        if (in.script.version < 3)
            Fail(CLASS_USAGE, "the installer's script (version " +
                                  std::to_string(in.script.version) + ") records no SHA-256");
        // Escaped names would not be found again: a name needing it is refused.
        for (const ScriptFile &f : in.script.files)
            for (size_t i = 0; i <= f.hardLinks.size(); ++i) {
                // Index 0 is the file's own name and index i its hard link i - 1. A file with two
                // links thus gives three rows with the same digest, so that sha256sum -c checks it
                // under each name.
                const std::string &name = i ? f.hardLinks[i - 1] : f.name;
                if (Shown(name) != name)
                    Fail(CLASS_USAGE, "\"" + Shown(name) + "\" cannot be listed for sha256sum");
                std::printf("%s  %s\n", Sha256Hex(*f.sha256).c_str(), name.c_str());
            }
        return EXIT_OK;
    }
    if (!r.options.Has("short")) {
        for (const std::string &line : ListingLines(in.script))
            std::printf("%s\n", line.c_str());
        return EXIT_OK;
    }
    // Hard links follow the file they belong to and symbolic links come last, each as a bare name.
    // Folders are not printed in this form.
    for (const ScriptFile &f : in.script.files) {
        std::printf("%s\n", Shown(f.name).c_str());
        for (const std::string &link : f.hardLinks)
            std::printf("%s\n", Shown(link).c_str());
    }
    for (const ScriptLink &link : in.script.links)
        std::printf("%s\n", Shown(link.name).c_str());
    return EXIT_OK;
}

// One thing verify found wrong: a stream, or a volume that streams need.
struct Problem {
    std::string stream; // empty for a volume
    // Counted from 1, and meaningful only when `stream` is empty; problems about a stream pass 0.
    uint32_t volume = 0;
    std::string errorClass, detail;
    StreamOutcome outcome;
    std::string entry; // the script's entry a bad script problem is about

    // Exactly one of "stream" and "volume" is null, which tells the two kinds of problem apart.
    // The CRC pair is added only for a CRC fault, as for other faults there are no two sums to
    // compare.
    std::string Json() const {
        JsonObject o;
        if (stream.empty())
            o.Raw("stream", "null").Number("volume", volume);
        else
            o.Text("stream", stream).Raw("volume", "null");
        o.Text("class", errorClass).Text("detail", detail);
        if (!entry.empty())
            o.Text("entry", entry);
        if (outcome.fault == StreamFault::Crc)
            o.Text("expectedCrc", Hex8(outcome.expectedCrc))
                .Text("actualCrc", Hex8(outcome.actualCrc));
        return o.Done();
    }
};

// verify DIR: every entry of the folder's manifest against the folder.
int VerifyFolder(const Reader &r) {
    // Refused instead of ignored, so that nobody takes a passed folder check for a verified
    // signature.
    if (r.options.Has("key"))
        Fail(CLASS_USAGE, "--key checks an installer's signature, not a folder");
    Manifest m = ReadInstalledManifest(r.installer);
    std::vector<EntryChange> changes = CompareWithFolder(r.installer, m);
    int status = EXIT_OK;
    std::vector<std::string> list;
    for (const EntryChange &c : changes) {
        // The greatest status among the changes becomes the exit status, whatever their order.
        // With no change it stays EXIT_OK.
        status = std::max(status, StatusOfClass(c.errorClass));
        PrintError("verify", c.errorClass, Shown(c.name) + ": " + c.what);
        list.push_back(JsonObject()
                           .Text("entry", c.name)
                           .Text("class", c.errorClass)
                           .Text("detail", c.what)
                           .Done());
    }
    // The error lines above are printed in every mode. --quiet leaves out only the closing text
    // line, and it has no effect on the JSON document.
    if (r.json)
        std::printf("%s\n", JsonObject()
                                .Number("schema", JSON_SCHEMA)
                                .Bool("ok", changes.empty())
                                .Text("folder", r.installer)
                                .Number("entries", m.entries.size())
                                .Raw("problems", JsonArray(list))
                                .Done()
                                .c_str());
    else if (!r.options.Has("quiet"))
        std::printf("%s: %zu entries of %s, %zu not as installed\n", Shown(r.installer).c_str(),
                    m.entries.size(), Shown(m.productId).c_str(), changes.size());
    return status;
}

int Verify(const Args &args) {
    Reader r;
    if (!ParseReader(args, {{"key", 0, true}}, READER_JSON | READER_QUIET | READER_PROGRESS,
                     VERIFY_HELP, r))
        return EXIT_OK;
    // The signature before anything of the installer is read: it says who
    // made the first volume, whose script then pins every other byte.
    if (r.folder)
        return VerifyFolder(r);
    // Empty without --key. That is told apart later: the volumes are then not held to the
    // signature, "minisign" is null and no key is named in the text.
    std::optional<SignatureFacts> signedBy;
    if (std::optional<std::string> key = r.options.Get("key"))
        signedBy = VerifySignature(ReadPublicKey(*key), r.installer);
    // Opened with Check::Nothing, where info and list use Check::Script, because the script's
    // outcome is judged below and reported as one problem among others, so the remaining checks
    // still run.
    Installer in =
        OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""), Check::Nothing, true);
    // Only the path given was checked against the signature, so a signed installer needs this
    // further test of its volumes. It has to wait for the open, which finds out what they are.
    if (signedBy)
        RefuseUnpinnedVolumes(in);
    std::vector<Problem> problems;
    int status = EXIT_OK;
    // All problems pass through here, which keeps the status and the list in step. The class is
    // read before `p` is moved away; the other way round it would be read from an emptied string.
    auto report = [&](Problem p) {
        status = std::max(status, StatusOfClass(p.errorClass));
        problems.push_back(std::move(p));
    };
    auto check = [&](const StreamRef &s, const StreamOutcome &out) {
        if (!out.Ok())
            report({s.name, 0, FaultClass(out.fault), FaultDetail(out), out, ""});
    };
    // The script stream is judged from the outcome kept by OpenInstaller. It is not in `streams`
    // below, or it would be decoded and reported twice.
    check(in.scriptStream, in.scriptOutcome);
    // A signature is the file's own: one that no longer matches is a fault
    // of the first volume.
    const PeSignatureCheck signature = SignatureOf(in);
    if (signature.state == SignatureState::Damaged)
        report({"", 1, CLASS_SIGNATURE, "Authenticode signature: " + signature.detail, {}, ""});
    // The names as the installer judges them where it runs: it would refuse the script.
    for (const NameProblem &p : JudgeScriptNames(in.script, in.target.starts_with("windows-")))
        report({in.scriptStream.name, 0, CLASS_SCRIPT, p.reason, {}, p.name});
    if (JudgeRunProgram(in.script, in.target.rfind("windows-", 0) == 0) == RunProgram::Refused)
        report({in.scriptStream.name,
                0,
                CLASS_SCRIPT,
                RunProgramRefusal(in.script),
                {},
                in.script.runProgram});
    // A volume that is missing or short is one problem, not one per stream.
    std::vector<VolumeProblem> volumeProblems = VolumeProblems(in);
    // VolumeProblem counts volumes from 0 and Problem from 1, hence the + 1: a fault in
    // in.volumes[1] is reported as volume 2.
    for (const VolumeProblem &p : volumeProblems)
        report({"", p.volume + 1, FaultClass(p.fault), p.detail, {}, ""});
    // Every stored byte, not only what decodes (a volume holds nothing else),
    // read beside the decoding; judged once every stream came out whole.
    std::future<StreamOutcome> stored;
    // The task holds a reference to `in` and reads it while the loop below does, so `in` must not
    // be changed before stored.get(). If the loop throws, the future from std::async waits in its
    // destructor, and as it is declared after `in` it is destroyed first: the task does not
    // outlive what it reads.
    if (volumeProblems.empty() && in.scriptOutcome.Ok())
        stored = std::async(std::launch::async, [&in] { return CheckStoredStreams(in); });
    // The engine is put in front, so streams[i] belongs to in.script.files[i - 1] for i from 1 on.
    // The loop relies on this shift.
    std::vector<StreamRef> streams = {in.engineStream};
    for (const ScriptFile &f : in.script.files)
        streams.push_back(in.FileStream(f));
    // Progress is measured in stored bytes. For streams of 100, 300 and 600 bytes it shows 0, 100
    // and 400 of 1000, each time what lies before the stream about to be decoded.
    uint64_t total = 0, done = 0;
    for (const StreamRef &s : streams)
        total += s.packed;
    size_t unchecked = 0;
    // A chained stream refers to the ones before it: one not decoded, or
    // decoded bad, leaves the rest of its chain unchecked, not blamed.
    bool chainBroken = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        const StreamRef &s = streams[i];
        CheckInterrupt();
        ShowProgress(done, total, Shown(s.name));
        done += s.packed;
        bool chained = i > 0 && in.script.files[i - 1].chained;
        // A stream that is not chained needs nothing before it and clears the mark. If A is bad, B
        // and C are chained to it and D is not, then A is reported, B and C are counted as
        // unchecked and D is decoded as usual.
        if (!chained)
            chainBroken = false;
        // A stream lying on a faulty volume is not reported again, as the volume already is. It
        // still breaks the chain, since the streams after it would lack what they refer to.
        if ((chained && chainBroken) || TouchesProblem(in, s, volumeProblems)) {
            ++unchecked;
            chainBroken = true;
            continue;
        }
        // The decoded bytes are thrown away; only the outcome matters. The sink returns true for
        // each block so that decoding goes on to the end of the stream.
        StreamOutcome out = ExtractToSink(in, s, [](const uint8_t *, uint16_t) { return true; });
        chainBroken = !out.Ok();
        check(s, out);
    }
    EndProgress();
    // The future is valid only if the task was started, and get() may not be called otherwise.
    // get() waits for the task and also rethrows what it threw.
    if (stored.valid()) {
        StreamOutcome outcome = stored.get();
        CheckInterrupt();
        // A bad stream is named already: the stored bytes are then no news.
        if (problems.empty() && !outcome.Ok())
            report({"stored streams", 0, FaultClass(outcome.fault), FaultDetail(outcome), outcome,
                    ""});
    }
    // One more for the script, which was checked apart from the vector. With 3 files that is the
    // engine, the 3 files and the script: 5. Unchecked streams are included.
    size_t count = streams.size() + 1;
    if (r.json) {
        std::vector<std::string> list;
        for (const Problem &p : problems)
            list.push_back(p.Json());
        std::printf("%s\n", JsonObject()
                                .Number("schema", JSON_SCHEMA)
                                .Bool("ok", problems.empty())
                                .Text("installer", in.path)
                                .Number("streams", count)
                                .Number("unchecked", unchecked)
                                .Raw("signature", SignatureJson(signature))
                                .Raw("minisign", signedBy ? JsonObject()
                                                                .Text("keyId", signedBy->keyId)
                                                                .Text("trustedComment",
                                                                      signedBy->trustedComment)
                                                                .Done()
                                                          : "null")
                                .Raw("problems", JsonArray(list))
                                .Done()
                                .c_str());
    }
    // Printed with --json and --quiet as well. The errors come only now, when the whole list is
    // known, while VerifyFolder prints each one as it meets it.
    for (const Problem &p : problems)
        PrintError("verify", p.errorClass,
                   p.stream.empty() ? p.detail : p.stream + ": " + p.detail);
    if (!r.json && !r.options.Has("quiet")) {
        if (signedBy)
            std::printf("%s: signed by key %s (trusted comment: %s)\n", Shown(in.path).c_str(),
                        signedBy->keyId.c_str(), Shown(signedBy->trustedComment).c_str());
        std::printf("%s: %zu streams, %zu problems", Shown(in.path).c_str(), count,
                    problems.size());
        if (unchecked)
            std::printf(", %zu streams not checked (their volumes, or a stream before them "
                        "in their chain)",
                        unchecked);
        std::printf("\n");
        if (in.target.rfind("windows-", 0) == 0)
            std::printf("signature: %s\n", SignatureText(signature).c_str());
    }
    // Problems are returned as a status and not thrown. Throwing a ToolError here would make
    // WithJsonErrors print a second JSON document.
    return status;
}

} // namespace

// The name passed here is the "command" member of the error document. `args` goes in beside the
// body because WithJsonErrors must look for --json by itself when parsing fails.
int InfoCommand(const Args &args) {
    return WithJsonErrors("info", args, [&] { return Info(args); });
}

int ListCommand(const Args &args) {
    return WithJsonErrors("list", args, [&] { return List(args); });
}

int VerifyCommand(const Args &args) {
    return WithJsonErrors("verify", args, [&] { return Verify(args); });
}
