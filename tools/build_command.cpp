// build: an installer from folders and files.
//
// Layout: the launcher image (its payload slot set), the 34-byte header, the
// install script (stream 1), the engine (stream 2), then one stream per file
// in sorted name order. Same inputs give the same bytes: no time stamps, no
// order from the file system.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "embedded_files.h"
#include "install_context.h"
#include "installer_reader.h"
#include "payload_writer.h"
#include "tool_error.h"
#include "volume_plan.h"

namespace {

const char BUILD_HELP[] =
    "usage: instkit build -o OUT [options] SOURCE...\n"
    "An installer from folders (their contents) and files.\n"
    "  -o, --output OUT          the installer; further volumes are OUT.2, OUT.3, ...\n"
    "  -f, --force               replace an existing OUT\n"
    "  --window-mode MODE        maximized (default), three-quarter, hidden-full, hidden\n"
    "  --caption / --no-caption  captioned window with a close button (default) or a popup\n"
    "  --palette                 build the gradient palette on 8-bit displays\n"
    "  --no-gradient             paint no gradient\n"
    "  --gradient-start R,G,B    top band colour (default 0,0,255); also #RRGGBB\n"
    "  --gradient-end R,G,B      bottom band colour (default 0,0,0)\n"
    "  --framing plain|zip       stream framing (default plain)\n"
    "  --level 0-9               Deflate level (default 9)\n"
    "  --volume-size SIZE        at most SIZE bytes per volume (suffix K, M or G)\n"
    "  --name NAME               product name (default: OUT without extension)\n"
    "  --default-dir DIR         folder installed into without /D= (default: NAME)\n"
    "  --run PROGRAM             start PROGRAM (a file of the installer, or a command) after\n"
    "  --run-args ARGS           its arguments\n"
    "  --restart                 ask for a restart after installing\n"
    "  --launcher FILE           another build of the launcher\n"
    "  --engine FILE             another build of the engine\n"
    "  -q, --quiet               no summary\n";

const std::vector<OptionSpec> BUILD_OPTIONS = {
    {"output", 'o', true},     {"force", 'f', false},       {"window-mode", 0, true},
    {"caption", 0, false},     {"no-caption", 0, false},    {"palette", 0, false},
    {"no-gradient", 0, false}, {"gradient-start", 0, true}, {"gradient-end", 0, true},
    {"framing", 0, true},      {"level", 0, true},          {"volume-size", 0, true},
    {"name", 0, true},         {"default-dir", 0, true},    {"run", 0, true},
    {"run-args", 0, true},     {"restart", 0, false},       {"launcher", 0, true},
    {"engine", 0, true},       {"quiet", 'q', false},       {"progress", 0, true},
};

struct SourceFile {
    std::string path; // on disk
    std::string name; // in the installer
    bool executable;  // its owner may execute it
};

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            if (Interrupted()) {
                close(fd);
                CheckInterrupt();
            }
            continue;
        }
        if (n < 0) {
            int saved = errno;
            close(fd);
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(saved));
        }
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    return data;
}

void CheckName(const std::string &name, const std::string &path) {
    if (!IsSafeRelativeName(name) || !FitsOnScriptLine(name))
        Fail(CLASS_UNSAFE, path + ": the name \"" + name + "\" cannot be installed safely");
}

// Walks a folder in byte order of names; links and special files are refused.
void Walk(const std::string &dir, const std::string &prefix, std::vector<SourceFile> &files,
          std::vector<std::string> &dirs) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        Fail(CLASS_IO, "cannot read " + dir + ": " + std::strerror(errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    int readErrno = errno;
    closedir(d);
    if (readErrno)
        Fail(CLASS_IO, "cannot read " + dir + ": " + std::strerror(readErrno));
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = dir + "/" + n, name = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
        CheckName(name, path);
        if (S_ISDIR(st.st_mode)) {
            dirs.push_back(name);
            Walk(path, name, files, dirs);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back({path, name, (st.st_mode & S_IXUSR) != 0});
        } else {
            Fail(CLASS_UNSAFE, path + " is a link or a special file; only files and folders go in");
        }
    }
}

void Gather(const std::vector<std::string> &sources, std::vector<SourceFile> &files,
            std::vector<std::string> &dirs) {
    for (const std::string &source : sources) {
        struct stat st;
        if (stat(source.c_str(), &st) != 0)
            Fail(CLASS_IO, "cannot read " + source + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            Walk(source, "", files, dirs);
        } else if (S_ISREG(st.st_mode)) {
            std::string name = BaseName(source);
            CheckName(name, source);
            files.push_back({source, name, (st.st_mode & S_IXUSR) != 0});
        } else {
            Fail(CLASS_UNSAFE, source + " is neither a file nor a folder");
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const SourceFile &a, const SourceFile &b) { return a.name < b.name; });
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].name == files[i - 1].name)
            Fail(CLASS_USAGE, "two sources give the name \"" + files[i].name +
                                  "\": " + files[i - 1].path + " and " + files[i].path);
    for (const SourceFile &f : files)
        if (std::binary_search(dirs.begin(), dirs.end(), f.name))
            Fail(CLASS_USAGE, "\"" + f.name + "\" is both a file and a folder");
}

long ParseInteger(const std::string &text, const std::string &what, long low, long high) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || value < low || value > high)
        Fail(CLASS_USAGE, what + " \"" + text + "\" is not a number from " + std::to_string(low) +
                              " to " + std::to_string(high));
    return value;
}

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
        if (unit != 1)
            digits.pop_back();
    }
    return static_cast<uint64_t>(ParseInteger(digits, "--volume-size", 1, 1l << 32)) * unit;
}

void ParseColour(const std::string &text, const std::string &what, int out[3]) {
    if (text.size() == 7 && text[0] == '#') {
        if (text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            Fail(CLASS_USAGE, what + " \"" + text + "\" is not #RRGGBB");
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<int>(std::strtol(text.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
        return;
    }
    size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos)
        Fail(CLASS_USAGE, what + " \"" + text + "\" is not R,G,B or #RRGGBB");
    out[0] = static_cast<int>(ParseInteger(text.substr(0, a), what, -32768, 32767));
    out[1] = static_cast<int>(ParseInteger(text.substr(a + 1, b - a - 1), what, -32768, 32767));
    out[2] = static_cast<int>(ParseInteger(text.substr(b + 1), what, -32768, 32767));
}

uint16_t WindowModeFlag(const std::string &mode) {
    static const char *const names[] = {"maximized", "three-quarter", "hidden-full", "hidden"};
    for (uint16_t i = 0; i < 4; ++i)
        if (mode == names[i] || mode == std::to_string(i))
            return i;
    Fail(CLASS_USAGE,
         "--window-mode \"" + mode + "\" is not maximized, three-quarter, hidden-full or hidden");
}

PayloadHeader HeaderFromOptions(const ParsedOptions &o) {
    PayloadHeader h{};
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
    int start[3] = {0, 0, 255}, end[3] = {0, 0, 0};
    if (auto s = o.Get("gradient-start"))
        ParseColour(*s, "--gradient-start", start);
    if (auto e = o.Get("gradient-end"))
        ParseColour(*e, "--gradient-end", end);
    for (int i = 0; i < 3; ++i) {
        int delta = end[i] - start[i];
        if (delta < -32768 || delta > 32767)
            Fail(CLASS_USAGE, "the gradient's change from start to end does not fit 16 bits");
        h.gradientStart[i] = static_cast<int16_t>(start[i]);
        h.gradientDelta[i] = static_cast<int16_t>(delta);
    }
    return h;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Temporary volumes beside OUT, removed unless they were renamed into place.
struct TemporaryVolumes {
    std::vector<std::string> paths;
    bool kept = false;
    ~TemporaryVolumes() {
        if (!kept)
            for (const std::string &p : paths)
                unlink(p.c_str());
    }
};

void WriteVolumes(const std::vector<std::span<const uint8_t>> &pieces,
                  const std::vector<uint64_t> &cuts, TemporaryVolumes &temps) {
    size_t volume = 0;
    uint64_t position = 0;
    int fd = -1;
    auto openVolume = [&](size_t v) {
        if (fd >= 0 && close(fd) != 0)
            Fail(CLASS_IO, "cannot write " + temps.paths[v - 1] + ": " + std::strerror(errno));
        fd = open(temps.paths[v].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd < 0)
            Fail(CLASS_IO, "cannot create " + temps.paths[v] + ": " + std::strerror(errno));
    };
    openVolume(0);
    for (std::span<const uint8_t> piece : pieces) {
        while (!piece.empty()) {
            CheckInterrupt();
            uint64_t room = volume < cuts.size() ? cuts[volume] - position : piece.size();
            if (room == 0) {
                openVolume(++volume);
                continue;
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(room, piece.size()));
            n = std::min<size_t>(n, 1 << 20);
            ssize_t w = write(fd, piece.data(), n);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                Fail(CLASS_IO, "cannot write " + temps.paths[volume] + ": " +
                                   std::strerror(w < 0 ? errno : ENOSPC));
            }
            piece = piece.subspan(static_cast<size_t>(w));
            position += static_cast<uint64_t>(w);
        }
    }
    if (close(fd) != 0)
        Fail(CLASS_IO, "cannot write " + temps.paths[volume] + ": " + std::strerror(errno));
}

// Decodes every stream of what was written, with the product's extractor.
void VerifyWritten(const std::string &path) {
    Installer in = OpenInstaller(path, "");
    auto discard = [](const uint8_t *, uint16_t) { return true; };
    std::vector<StreamRef> streams = {in.engineStream};
    for (const ScriptFile &f : in.script.files)
        streams.push_back(in.FileStream(f));
    for (const StreamRef &s : streams) {
        StreamOutcome out = ExtractToSink(in, s, discard);
        if (!out.Ok())
            Fail(FaultClass(out.fault), "what was written does not verify: " + s.name + ": " +
                                            (out.detail.empty() ? "bad stream" : out.detail));
    }
}

} // namespace

int BuildCommand(const Args &args) {
    ParsedOptions o = ParseOptions(args, BUILD_OPTIONS);
    if (o.help) {
        std::fputs(BUILD_HELP, stdout);
        return EXIT_OK;
    }
    ApplyProgressOption(o);
    std::string out = o.Get("output").value_or("");
    if (out.empty())
        Fail(CLASS_USAGE, "no -o OUT given (see --help)");
    if (o.arguments.empty())
        Fail(CLASS_USAGE, "no SOURCE given (see --help)");
    if (o.Has("run-args") && !o.Has("run"))
        Fail(CLASS_USAGE, "--run-args without --run");
    PayloadHeader header = HeaderFromOptions(o);
    bool zip = (header.flags & PF_ZIPFRAMES) != 0;
    int level = static_cast<int>(ParseInteger(o.Get("level").value_or("9"), "--level", 0, 9));
    uint64_t volumeSize = o.Has("volume-size") ? ParseSize(*o.Get("volume-size")) : 0;

    InstallScript script;
    script.product = o.Get("name").value_or(StemName(out));
    script.defaultDir = o.Get("default-dir").value_or(script.product);
    script.runProgram = o.Get("run").value_or("");
    script.runArgs = o.Get("run-args").value_or("");
    script.restart = o.Has("restart");
    for (const std::string *text :
         {&script.product, &script.defaultDir, &script.runProgram, &script.runArgs})
        if (!FitsOnScriptLine(*text))
            Fail(CLASS_USAGE, "a name, folder, program or argument holds a line break");
    if (script.runProgram.size() >= RUN_TEXT_SIZE || script.runArgs.size() >= RUN_TEXT_SIZE)
        Fail(CLASS_USAGE, "--run and --run-args must each fit in " +
                              std::to_string(RUN_TEXT_SIZE - 1) + " bytes");

    std::vector<uint8_t> launcher, engine;
    if (auto path = o.Get("launcher"))
        launcher = ReadWholeFile(*path);
    else
        launcher.assign(EmbeddedLauncher().begin(), EmbeddedLauncher().end());
    if (auto path = o.Get("engine"))
        engine = ReadWholeFile(*path);
    else
        engine.assign(EmbeddedEngine().begin(), EmbeddedEngine().end());
    if (!FindPayloadSlot(launcher))
        Fail(CLASS_NOT_INSTALLER,
             "the launcher " + o.Get("launcher").value_or("(built in)") + " has no payload slot");

    std::vector<SourceFile> sources;
    Gather(o.arguments, sources, script.dirs);
    if (Exists(out) && !o.Has("force"))
        Fail(CLASS_EXISTS, out + " exists (give -f to replace it)");

    // Every file's stream, in name order.
    std::vector<std::vector<uint8_t>> streams;
    std::vector<PlannedStream> planned;
    uint64_t offset = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        CheckInterrupt();
        ShowProgress(i, sources.size(), sources[i].name);
        std::vector<uint8_t> data = ReadWholeFile(sources[i].path);
        streams.push_back(PackStream(data, zip, level, 0, sources[i].name));
        if (streams.back().empty())
            Fail(CLASS_IO, "zlib could not compress " + sources[i].path);
        ScriptFile f;
        f.name = sources[i].name;
        f.size = data.size();
        f.packed = static_cast<uint32_t>(streams.back().size());
        f.crc = StreamCrc(data);
        f.offset = static_cast<uint32_t>(offset);
        f.executable = sources[i].executable;
        if (streams.back().size() > UINT32_MAX || offset + streams.back().size() > UINT32_MAX)
            Fail(CLASS_USAGE, "the installer would pass 4 GiB, which its reader cannot address");
        uint32_t lead = zip ? static_cast<uint32_t>(ZIP_LOCAL_HEADER_SIZE + f.name.size()) : 0;
        uint32_t trail = zip ? 0 : static_cast<uint32_t>(PLAIN_TRAILER_SIZE);
        planned.push_back({offset, offset + lead, offset + f.packed - trail});
        offset += f.packed;
        script.files.push_back(std::move(f));
    }
    EndProgress();
    std::vector<uint8_t> engineStream = PackStream(engine, zip, level, 0, "engine.dll");

    // The script records where volumes begin; their sizes count from the file's
    // start, so the script's own length moves the first cut: repeat until the
    // script fits the room it was planned with.
    std::vector<uint8_t> scriptStream;
    std::string scriptText;
    uint64_t assumedBase = 0;
    for (int round = 0;; ++round) {
        scriptText = WriteInstallScript(script);
        scriptStream = PackStream(
            std::span(reinterpret_cast<const uint8_t *>(scriptText.data()), scriptText.size()), zip,
            level, 0, "install.script");
        uint64_t base =
            launcher.size() + PAYLOAD_HEADER_SIZE + scriptStream.size() + engineStream.size();
        if (base + offset > UINT32_MAX)
            Fail(CLASS_USAGE, "the installer would pass 4 GiB, which its reader cannot address");
        if (round > 0 && base <= assumedBase)
            break;
        assumedBase = std::max(assumedBase, base);
        std::string problem;
        std::vector<uint64_t> starts;
        if (volumeSize && !PlanVolumes(planned, offset, assumedBase, volumeSize, starts, problem))
            Fail(CLASS_USAGE, problem);
        script.volumeStarts.assign(starts.begin(), starts.end());
        for (ScriptFile &f : script.files)
            f.volume = VolumeOfOffset(starts, f.offset);
        if (round > 20)
            Fail(CLASS_USAGE, "the volume layout does not settle; try another --volume-size");
    }

    header.scriptSize = static_cast<uint32_t>(scriptText.size());
    header.scriptPacked = static_cast<uint32_t>(scriptStream.size());
    header.enginePacked = static_cast<uint32_t>(engineStream.size());
    uint64_t base =
        launcher.size() + PAYLOAD_HEADER_SIZE + scriptStream.size() + engineStream.size();
    if (!WritePayloadSlot(launcher, static_cast<uint32_t>(launcher.size())))
        Fail(CLASS_NOT_INSTALLER, "cannot set the launcher's payload slot");
    std::array<uint8_t, PAYLOAD_HEADER_SIZE> headerBytes = EncodePayloadHeader(header);

    std::vector<std::span<const uint8_t>> pieces = {launcher, headerBytes, scriptStream,
                                                    engineStream};
    for (const std::vector<uint8_t> &s : streams)
        pieces.emplace_back(s);
    std::vector<uint64_t> cuts; // absolute ends of the volumes but the last
    for (uint32_t start : script.volumeStarts)
        cuts.push_back(base + start);

    std::string dir = out.rfind('/') == std::string::npos ? "." : out.substr(0, out.rfind('/'));
    std::string temp = (dir == "." && out.find('/') == std::string::npos ? "" : dir + "/") + "." +
                       BaseName(out) + ".tmp" + std::to_string(getpid());
    size_t volumes = cuts.size() + 1;
    TemporaryVolumes temps;
    temps.paths.push_back(temp);
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes; ++v)
        temps.paths.push_back(VolumeFileName(temp, v));
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes && !o.Has("force"); ++v)
        if (Exists(VolumeFileName(out, v)))
            Fail(CLASS_EXISTS, VolumeFileName(out, v) + " exists (give -f to replace it)");
    WriteVolumes(pieces, cuts, temps);
    VerifyWritten(temp);
    CheckInterrupt();
    for (size_t v = 0; v < volumes; ++v) {
        std::string final = v == 0 ? out : VolumeFileName(out, v + 1);
        if (rename(temps.paths[v].c_str(), final.c_str()) != 0)
            Fail(CLASS_IO,
                 "cannot rename " + temps.paths[v] + " to " + final + ": " + std::strerror(errno));
    }
    temps.kept = true;
    // Volumes of an earlier, longer build of the same name would be read as ours.
    for (size_t v = volumes + 1; Exists(VolumeFileName(out, v)); ++v)
        unlink(VolumeFileName(out, v).c_str());
    if (!o.Has("quiet"))
        std::printf("%s: %zu files, %zu volume%s, %llu bytes\n", out.c_str(), sources.size(),
                    volumes, volumes == 1 ? "" : "s",
                    static_cast<unsigned long long>(base + offset));
    return EXIT_OK;
}
