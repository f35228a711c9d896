// info, list and verify: what is in an installer, and whether it is whole.
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "install_context.h"
#include "installer_reader.h"
#include "json_text.h"
#include "tool_error.h"

namespace {

const char INFO_HELP[] = "usage: instkit info [--json] [--volume-dir DIR] INSTALLER\n"
                         "Header fields and flags, payload offset, streams, framing, volumes.\n";
const char LIST_HELP[] = "usage: instkit list [--json] [-s] [--volume-dir DIR] INSTALLER\n"
                         "One row per file: name, size, packed size, CRC-32, volume.\n"
                         "  -s, --short   bare names\n";
const char VERIFY_HELP[] =
    "usage: instkit verify [--json] [-q] [--progress=auto|always|never] [--volume-dir DIR] "
    "INSTALLER\n"
    "Decodes every stream and checks every CRC-32; writes nothing.\n";

struct Reader {
    ParsedOptions options;
    std::string installer;
};

// Parses a reader's options; returns false when help was printed.
bool ParseReader(const Args &args, std::vector<OptionSpec> specs, const char *help, Reader &r) {
    r.options = ParseOptions(args, WithCommonOptions(std::move(specs), true));
    if (r.options.help) {
        std::fputs(help, stdout);
        return false;
    }
    if (r.options.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one INSTALLER (see --help)");
    r.installer = r.options.arguments[0];
    ApplyProgressOption(r.options);
    return true;
}

const char *WindowModeName(unsigned mode) {
    static const char *const names[] = {"maximized", "three-quarter", "hidden-full", "hidden"};
    return names[mode & PF_WINDOWMODE];
}

std::string Triple(const int16_t v[3]) {
    return "[" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
           "]";
}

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

std::string StreamJson(const StreamRef &s) {
    return "{\"name\": " + JsonString(s.name) + ", \"offset\": " + std::to_string(s.start) +
           ", \"packed\": " + std::to_string(s.packed) + "}";
}

} // namespace

int InfoCommand(const Args &args) {
    Reader r;
    if (!ParseReader(args, {}, INFO_HELP, r))
        return EXIT_OK;
    Installer in = OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""));
    const PayloadHeader &h = in.header;
    int16_t end[3];
    for (int i = 0; i < 3; ++i)
        end[i] = static_cast<int16_t>(h.gradientStart[i] + h.gradientDelta[i]);
    if (r.options.Has("json")) {
        std::printf(
            "{\"schema\": 1, \"installer\": %s, \"payloadOffset\": %" PRIu32
            ", \"flags\": %u, \"windowMode\": \"%s\", \"caption\": %s, \"palette\": %s, "
            "\"gradient\": %s, \"framing\": \"%s\", \"gradientStart\": %s, "
            "\"gradientDelta\": %s, \"gradientEnd\": %s, \"scriptSize\": %" PRIu32
            ", \"headerSpare1\": %" PRIu32 ", \"headerSpare2\": %" PRIu32
            ", \"streams\": [%s, %s], \"files\": %zu, \"volumes\": %zu, \"product\": %s}\n",
            JsonString(in.path).c_str(), in.payloadOffset, h.flags, WindowModeName(h.flags),
            h.flags & PF_CAPTION ? "true" : "false", h.flags & PF_PALETTE ? "true" : "false",
            h.flags & PF_NOGRADIENT ? "false" : "true", in.zipFraming ? "zip" : "plain",
            Triple(h.gradientStart).c_str(), Triple(h.gradientDelta).c_str(), Triple(end).c_str(),
            h.scriptSize, h.headerSpare1, h.headerSpare2, StreamJson(in.scriptStream).c_str(),
            StreamJson(in.engineStream).c_str(), in.script.files.size(), in.volumePaths.size(),
            JsonString(in.script.product).c_str());
        return EXIT_OK;
    }
    std::printf("installer       %s\n", in.path.c_str());
    std::printf("product         %s\n", in.script.product.c_str());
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
    std::printf("files           %zu, from offset %" PRIu64 "\n", in.script.files.size(),
                in.streamBase);
    std::printf("header spares   %" PRIu32 ", %" PRIu32 "\n", h.headerSpare1, h.headerSpare2);
    std::printf("volumes         %zu\n", in.volumePaths.size());
    for (size_t v = 1; v < in.volumePaths.size(); ++v)
        std::printf("  %s from offset %" PRIu64 "\n", in.volumePaths[v].c_str(),
                    in.volumeStarts[v]);
    return EXIT_OK;
}

int ListCommand(const Args &args) {
    Reader r;
    if (!ParseReader(args, {{"short", 's', false}}, LIST_HELP, r))
        return EXIT_OK;
    Installer in = OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""));
    if (r.options.Has("json")) {
        std::printf("{\"schema\": 1, \"files\": [");
        const char *sep = "";
        for (const ScriptFile &f : in.script.files) {
            // start: where the stream's framing begins, in the volumes end to end.
            std::printf("%s\n  {\"name\": %s, \"size\": %" PRIu64 ", \"packed\": %" PRIu32
                        ", \"crc\": \"%s\", \"volume\": %" PRIu32 ", \"start\": %" PRIu64 "}",
                        sep, JsonString(f.name).c_str(), f.size, f.packed, Hex8(f.crc).c_str(),
                        f.volume, in.FileStream(f).start);
            sep = ",";
        }
        std::printf("\n]}\n");
        return EXIT_OK;
    }
    for (const ScriptFile &f : in.script.files) {
        if (r.options.Has("short"))
            std::printf("%s\n", f.name.c_str());
        else
            std::printf("%12" PRIu64 " %12" PRIu32 " %s %3" PRIu32 "  %s\n", f.size, f.packed,
                        Hex8(f.crc).c_str(), f.volume, f.name.c_str());
    }
    return EXIT_OK;
}

int VerifyCommand(const Args &args) {
    Reader r;
    if (!ParseReader(args, {}, VERIFY_HELP, r))
        return EXIT_OK;
    Installer in = OpenInstaller(r.installer, r.options.Get("volume-dir").value_or(""), true);
    struct Problem {
        std::string stream, errorClass, detail;
        StreamOutcome outcome;
    };
    std::vector<Problem> problems;
    int status = EXIT_OK;
    auto check = [&](const StreamRef &s, const StreamOutcome &out, uint64_t expectedSize,
                     bool sizeKnown) {
        StreamOutcome o = out;
        std::string detail = o.detail;
        if (o.Ok() && sizeKnown && o.bytes != expectedSize) {
            o.fault = StreamFault::Crc;
            detail = "unpacks to " + std::to_string(o.bytes) + " bytes, the script says " +
                     std::to_string(expectedSize);
        }
        if (o.Ok())
            return;
        if (o.fault == StreamFault::Crc && detail.empty())
            detail = "expected " + Hex8(o.expectedCrc) + ", actual " + Hex8(o.actualCrc);
        if (detail.empty())
            detail = "does not decode";
        problems.push_back({s.name, FaultClass(o.fault), detail, o});
        status = std::max(status, StatusOfClass(FaultClass(o.fault)));
    };
    std::vector<StreamRef> streams = {in.engineStream};
    std::vector<const ScriptFile *> files = {nullptr};
    for (const ScriptFile &f : in.script.files) {
        streams.push_back(in.FileStream(f));
        files.push_back(&f);
    }
    uint64_t total = 0, done = 0;
    for (const StreamRef &s : streams)
        total += s.packed;
    check(in.scriptStream, in.scriptOutcome, in.header.scriptSize, true);
    for (size_t i = 0; i < streams.size(); ++i) {
        CheckInterrupt();
        ShowProgress(done, total, streams[i].name);
        StreamOutcome out = Shortfall(in, streams[i]);
        if (out.Ok())
            out = ExtractToSink(in, streams[i], [](const uint8_t *, uint16_t) { return true; });
        if (files[i] && out.Ok() && out.expectedCrc != files[i]->crc) {
            out.fault = StreamFault::Crc;
            out.detail = "the script records " + Hex8(files[i]->crc) + ", the stream " +
                         Hex8(out.expectedCrc);
        }
        check(streams[i], out, files[i] ? files[i]->size : 0, files[i] != nullptr);
        done += streams[i].packed;
    }
    EndProgress();
    size_t count = streams.size() + 1;
    if (r.options.Has("json")) {
        std::printf("{\"schema\": 1, \"ok\": %s, \"streams\": %zu, \"problems\": [",
                    problems.empty() ? "true" : "false", count);
        const char *sep = "";
        for (const Problem &p : problems) {
            std::printf("%s\n  {\"stream\": %s, \"class\": %s, \"detail\": %s", sep,
                        JsonString(p.stream).c_str(), JsonString(p.errorClass).c_str(),
                        JsonString(p.detail).c_str());
            if (p.outcome.fault == StreamFault::Crc)
                std::printf(", \"expectedCrc\": \"%s\", \"actualCrc\": \"%s\"",
                            Hex8(p.outcome.expectedCrc).c_str(), Hex8(p.outcome.actualCrc).c_str());
            std::printf("}");
            sep = ",";
        }
        std::printf("\n]}\n");
    }
    for (const Problem &p : problems)
        PrintError("verify", p.errorClass, p.stream + ": " + p.detail);
    if (!r.options.Has("json") && !r.options.Has("quiet"))
        std::printf("%s: %zu streams, %zu bad\n", in.path.c_str(), count, problems.size());
    return status;
}
