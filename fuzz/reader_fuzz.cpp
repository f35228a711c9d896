// The installer reader on installers of arbitrary content: open, every
// stream decoded, both framings, volumes present, missing or not files.
//
// The launcher part is a small ELF image with the payload slot, made once;
// what follows it comes from the input in one of two ways (bit 0 of the first
// byte):
//
//   raw    [control][volumes][cut 2][cut 3][cut 4][slot][payload...]
//          The payload (header, streams) as it stands; volume N begins at
//          "cut N" (32-bit, from the payload's first byte), clamped.
//   built  [control][options][cut 2][cut 3][cut 4][count][length, bytes]...
//          [extra script text...]
//          A valid installer made here with the payload writer: `count`
//          files (up to 7) of the given contents, cut into the volumes at the
//          fractions "cut N"/255 of the files' streams; the extra text is
//          appended to the script. Without extra text every stream must come
//          out exactly as packed, or fail when it has bytes in a volume that
//          is missing.
//
// control: bit 0 built; bits 1-2 what OpenInstaller checks; bit 3 volumes in
// a folder of their own; bits 4-6 volumes 2, 3, 4 missing; bit 7 a missing
// volume is a folder instead. volumes / options: bits 0-1 the number of
// further volumes; raw only: bit 2 the slot holds "slot" (32-bit) instead of
// the payload's offset, bit 3 no image: the payload is the whole installer's
// file, launcher included; built only: bit 2 ZIP framing, bit 3 stored
// blocks, bit 4 the sink refuses the files of odd index, bit 5 files after
// the first packed against the window the ones before them leave (chained:
// once one does not come out whole, those after it need not).
//
// With READER_FUZZ_SAVE=FOLDER every built input is also written there as the
// raw input of the same files: how the raw seeds were made.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "commands.h"
#include "deflate_chunk.h"
#include "installer_reader.h"
#include "stream_window.h"
#include "tool_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned MAX_FURTHER = 3; // volumes 2, 3, 4

void Put(Bytes &out, uint64_t value, int width, size_t at) {
    for (int i = 0; i < width; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// A 64-bit little-endian ELF file of a header, the section names, the four
// bytes of the slot and three section headers (none, names, slot), with the
// slot pointing past its end, where the payload goes.
Bytes LauncherImage() {
    static const char names[] = "\0.shstrtab\0.payload_slot";
    const size_t namesAt = 64, slotAt = namesAt + sizeof names, headersAt = slotAt + 4;
    Bytes image(headersAt + 3 * 64);
    memcpy(image.data(),
           "\x7F"
           "ELF\x02\x01\x01",
           7);
    Put(image, headersAt, 8, 0x28);
    Put(image, 64, 2, 0x3A);
    Put(image, 3, 2, 0x3C);
    Put(image, 1, 2, 0x3E);
    auto section = [&](int index, uint32_t name, uint32_t type, uint64_t at, uint64_t size) {
        size_t h = headersAt + index * 64;
        Put(image, name, 4, h);
        Put(image, type, 4, h + 4);
        Put(image, at, 8, h + 0x18);
        Put(image, size, 8, h + 0x20);
    };
    memcpy(image.data() + namesAt, names, sizeof names);
    section(1, 1, 3, namesAt, sizeof names);
    section(2, 11, 1, slotAt, 4);
    if (!WritePayloadSlot(image, static_cast<uint32_t>(image.size())))
        abort();
    return image;
}

// The private folder of this process, made once, and the names in it.
struct Place {
    std::string dir, installer, volumeDir;
};

void RemoveVolumes(const Place &place) {
    for (unsigned n = 2; n <= MAX_FURTHER + 1; ++n)
        for (const std::string &dir : {place.dir, place.volumeDir}) {
            std::string path = VolumeFileName(dir + "/setup", n);
            if (unlink(path.c_str()) != 0)
                rmdir(path.c_str());
        }
}

const Place &Folder();

// Nothing of the folder stays behind when the process ends.
void RemoveFolder() {
    const Place &place = Folder();
    RemoveVolumes(place);
    unlink(place.installer.c_str());
    rmdir(place.volumeDir.c_str());
    rmdir(place.dir.c_str());
}

const Place &Folder() {
    static Place place = [] {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reader-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        Place p{pattern, pattern + "/setup", pattern + "/volumes"};
        if (mkdir(p.volumeDir.c_str(), 0700) != 0)
            abort();
        return p;
    }();
    // Registered after the folder's names, so that it runs before they go.
    static bool removed = atexit(RemoveFolder) == 0;
    (void)removed;
    return place;
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
}

// The installer file and its further volumes as `cuts` (payload positions,
// ascending) divide the payload; volumes in `missing` are left out, or made
// folders.
void WriteInstaller(const Bytes &image, const Bytes &payload, const std::vector<uint64_t> &cuts,
                    uint8_t control) {
    const Place &place = Folder();
    RemoveVolumes(place);
    size_t first = cuts.empty() ? payload.size() : cuts[0];
    Bytes head = image;
    head.insert(head.end(), payload.begin(), payload.begin() + first);
    WriteFile(place.installer, head.data(), head.size());
    std::string base = ((control & 8) ? place.volumeDir : place.dir) + "/setup";
    for (size_t i = 0; i < cuts.size(); ++i) {
        std::string path = VolumeFileName(base, static_cast<unsigned>(i + 2));
        if (control & (0x10 << i)) {
            if ((control & 0x80) && mkdir(path.c_str(), 0700) != 0)
                abort();
            continue;
        }
        size_t end = i + 1 < cuts.size() ? cuts[i + 1] : payload.size();
        WriteFile(path, payload.data() + cuts[i], end - cuts[i]);
    }
}

// What a sink received of one stream: its CRC-32, its length, its first bytes.
struct Received {
    uLong crc = crc32(0, nullptr, 0);
    uint64_t bytes = 0;
    Sha256Context sha;
    Bytes head;
};

constexpr size_t KEPT = 1 << 16;

StreamOutcome Decode(const Installer &in, const StreamRef &s, bool refuse, Received &got) {
    got = Received();
    StreamOutcome out = ExtractToSink(in, s, [&](const uint8_t *b, uint16_t n) {
        if (refuse && n > 0)
            return false;
        got.crc = crc32(got.crc, b, n);
        got.bytes += n;
        got.sha.Update(b, n);
        if (got.head.size() < KEPT)
            got.head.insert(got.head.end(), b, b + std::min<size_t>(n, KEPT - got.head.size()));
        return true;
    });
    // A stream that came out whole came out as recorded and as its framing says.
    if (out.Ok() && (out.bytes != got.bytes || out.actualCrc != got.crc ||
                     out.expectedCrc != out.actualCrc || (s.size && *s.size != got.bytes) ||
                     (s.crc && *s.crc != got.crc) || (s.sha256 && *s.sha256 != got.sha.Finish())))
        abort();
    // One that did not is told with a class and a cause.
    if (!out.Ok() && (*FaultClass(out.fault) == '\0' || FaultDetail(out).empty()))
        abort();
    return out;
}

Check CheckOf(uint8_t control) {
    switch ((control >> 1) & 3) {
    case 1:
        return Check::Script;
    case 2:
        return Check::Nothing;
    default:
        return Check::Volumes;
    }
}

std::string VolumeDirOf(uint8_t control) {
    return (control & 8) ? Folder().volumeDir : std::string();
}

// The files of a built installer and what they should give.
struct Expected {
    std::vector<Bytes> contents;
    Bytes engine;
    bool exact = false; // no extra script text: every stream is known
    bool refuseOdd = false;
    bool volumeMissing = false; // or a folder in its place
    bool chained = false;
};

void Inspect(uint8_t control, const Expected *expected) {
    Installer in;
    try {
        in = OpenInstaller(Folder().installer, VolumeDirOf(control), CheckOf(control));
    } catch (const ToolError &e) {
        if (e.errorClass.empty() || e.status == EXIT_OK)
            abort();
        // A valid installer fails to open only for a volume that is not there.
        if (expected && expected->exact &&
            (CheckOf(control) != Check::Volumes || !expected->volumeMissing ||
             (e.errorClass != CLASS_MISSING_VOLUME && e.errorClass != CLASS_IO)))
            abort();
        return;
    }
    if (CheckOf(control) != Check::Nothing && !in.scriptOutcome.Ok())
        abort();
    std::vector<VolumeProblem> problems = VolumeProblems(in);
    if (CheckOf(control) == Check::Volumes && !problems.empty())
        abort();
    Received got;
    StreamOutcome engine = Decode(in, in.engineStream, false, got);
    if (expected && (!engine.Ok() || got.head != expected->engine))
        abort();
    bool chainBroken = false;
    for (size_t i = 0; i < in.script.files.size(); ++i) {
        const ScriptFile &file = in.script.files[i];
        StreamRef s = in.FileStream(file);
        bool refuse = expected && expected->refuseOdd && (i & 1);
        bool touches = TouchesProblem(in, s, problems);
        StreamOutcome out = Decode(in, s, refuse, got);
        bool afterBroken = chainBroken;
        chainBroken = chainBroken || !out.Ok();
        if (!expected || !expected->exact || (expected->chained && afterBroken))
            continue;
        // A stream with bytes in a missing volume may still come out whole
        // when they are none that the reader needs (a ZIP header's name).
        const Bytes &content = expected->contents[i];
        bool whole = out.Ok() && got.head == content;
        if (refuse && !content.empty() ? out.fault != StreamFault::WriteFailed && !touches
                                       : !whole && (!touches || out.Ok()))
            abort();
    }
}

// Cuts for `further` volumes at payload positions, clamped and ascending.
std::vector<uint64_t> RawCuts(const uint8_t *at, unsigned further, size_t payloadSize) {
    std::vector<uint64_t> cuts;
    uint64_t last = 0;
    for (unsigned i = 0; i < further; ++i) {
        last = std::max<uint64_t>(last, std::min<uint64_t>(Get32(at + 4 * i), payloadSize));
        cuts.push_back(last);
    }
    return cuts;
}

const Bytes &MadeImage() {
    static const Bytes image = LauncherImage();
    return image;
}

constexpr size_t RAW_PREFIX = 18;

void RunRaw(const uint8_t *data, size_t size) {
    if (size < RAW_PREFIX)
        return;
    Bytes payload(data + RAW_PREFIX, data + size);
    Bytes image;
    if (!(data[1] & 8)) {
        image = MadeImage();
        if ((data[1] & 4) && !WritePayloadSlot(image, Get32(data + 14)))
            abort();
    }
    WriteInstaller(image, payload, RawCuts(data + 2, data[1] & 3, payload.size()), data[0]);
    Inspect(data[0], nullptr);
}

std::span<const uint8_t> View(const Bytes &b) {
    return {b.data(), b.size()};
}

void SaveAsRaw(uint8_t control, unsigned further, const std::vector<uint64_t> &cuts,
               const Bytes &payload) {
    static const char *folder = getenv("READER_FUZZ_SAVE");
    if (folder == nullptr)
        return;
    Bytes raw(RAW_PREFIX);
    raw[0] = control & ~1;
    raw[1] = static_cast<uint8_t>(further);
    for (size_t i = 0; i < cuts.size(); ++i)
        Put(raw, cuts[i], 4, 2 + 4 * i);
    raw.insert(raw.end(), payload.begin(), payload.end());
    char name[32];
    snprintf(name, sizeof name, "/raw-%08lx", crc32(0, raw.data(), static_cast<uInt>(raw.size())));
    WriteFile(folder + std::string(name), raw.data(), raw.size());
}

void RunBuilt(const uint8_t *data, size_t size) {
    if (size < 6)
        return;
    uint8_t control = data[0], options = data[1];
    bool zip = options & 4;
    int level = (options & 8) ? 0 : 9;
    Expected expected;
    expected.refuseOdd = options & 0x10;
    expected.engine = Bytes(300, 0x5A); // no engine is run: any bytes will do
    size_t at = 6;
    unsigned count = data[5] & 7;
    InstallScript script;
    script.product = "Fuzzed";
    script.productId = "fuzzed";
    script.defaultDir = "fuzzed";
    std::vector<Bytes> streams;
    uint32_t offset = 0;
    expected.chained = options & 0x20;
    StreamWindow window;
    ChunkPacker packer(Compressor::Zlib, 9);
    for (unsigned i = 0; i < count && at < size; ++i) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        Bytes content(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        ScriptFile file;
        file.name = "f" + std::to_string(i);
        streams.push_back(PackStream(View(content), zip, level, 0, file.name));
        Bytes deflated;
        file.chained = expected.chained && i > 0;
        if (file.chained && !content.empty() && level > 0 &&
            packer.PackAgainstWindow(window.Bytes(), window.Known(), View(content), 9, deflated))
            streams.back() = FrameStream(View(deflated), StreamCrc(View(content)),
                                         static_cast<uint32_t>(content.size()), zip, file.name);
        window.Follow(content.size(), View(content));
        file.size = content.size();
        file.packed = static_cast<uint32_t>(streams.back().size());
        file.crc = StreamCrc(View(content));
        file.sha256 = Sha256(content.data(), content.size());
        file.offset = offset;
        offset += file.packed;
        script.files.push_back(file);
        expected.contents.push_back(std::move(content));
    }
    // Volume starts within the files' streams, ascending; the streams' own
    // volume is where each begins.
    unsigned further = options & 3;
    for (unsigned i = 0; i < further; ++i) {
        uint32_t start = static_cast<uint32_t>(uint64_t(offset) * data[2 + i] / 255);
        if (!script.volumeStarts.empty() && start <= script.volumeStarts.back())
            break;
        script.volumeStarts.push_back(start);
    }
    for (ScriptFile &file : script.files)
        file.volume =
            1 + static_cast<uint32_t>(std::upper_bound(script.volumeStarts.begin(),
                                                       script.volumeStarts.end(), file.offset) -
                                      script.volumeStarts.begin());
    std::string text = WriteInstallScript(script);
    text.append(reinterpret_cast<const char *>(data + at), size - at);
    expected.exact = at == size;
    Bytes scriptText(text.begin(), text.end());
    Bytes scriptStream = PackStream(View(scriptText), zip, level, 0, "install script");
    Bytes engineStream = PackStream(View(expected.engine), zip, level, 0, "engine");
    PayloadHeader h{};
    h.flags = PF_CAPTION | (zip ? PF_ZIPFRAMES : 0);
    h.scriptSize = static_cast<uint32_t>(text.size());
    h.scriptPacked = static_cast<uint32_t>(scriptStream.size());
    h.enginePacked = static_cast<uint32_t>(engineStream.size());
    auto encoded = EncodePayloadHeader(h);
    Bytes payload(encoded.begin(), encoded.end());
    for (const Bytes *b : {&scriptStream, &engineStream})
        payload.insert(payload.end(), b->begin(), b->end());
    uint64_t base = payload.size();
    for (const Bytes &s : streams)
        payload.insert(payload.end(), s.begin(), s.end());
    std::vector<uint64_t> cuts;
    for (uint32_t start : script.volumeStarts)
        cuts.push_back(base + start);
    expected.volumeMissing = (control >> 4) & ((1u << cuts.size()) - 1);
    SaveAsRaw(control, static_cast<unsigned>(cuts.size()), cuts, payload);
    WriteInstaller(MadeImage(), payload, cuts, control);
    Inspect(control, &expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] & 1)
        RunBuilt(data, size);
    else
        RunRaw(data, size);
    return 0;
}
