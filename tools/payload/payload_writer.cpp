// The payload writer: header encoding, zlib packing, framing, and the slot.
#include "payload_writer.h"
#include "pe_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns payload parts into bytes and back: integers go through PutLE and GetLE, so the header and
// the ZIP fields come out little-endian whatever the host. PackStream deflates a buffer in one
// call, takes the CRC of the unpacked bytes with StreamCrc and hands both to FrameStream, which
// puts StreamLead before the data and StreamTrail behind it. Separately, WritePayloadSlot asks
// FindPayloadSlot where the launcher keeps its four-byte slot and overwrites those bytes in
// memory. The functions share no state.
void PutLE(uint8_t *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Starts at the highest byte and shifts upwards, so 34 12 reads as 0x1234; `bytes` may be at most
// 8.
uint64_t GetLE(const uint8_t *in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

// The buffer limits `bytes` to 8.
void AppendLE(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    uint8_t buf[8];
    PutLE(buf, value, bytes);
    out.insert(out.end(), buf, buf + bytes);
}

// Bounds-checked little-endian read of `bytes` at `offset`; false past the end.
bool ReadAt(std::span<const uint8_t> image, uint64_t offset, int bytes, uint64_t &value) {
    // The first test keeps the subtraction from wrapping; adding `bytes` to an offset near 2^64
    // would wrap and pass.
    if (offset > image.size() || image.size() - offset < static_cast<uint64_t>(bytes))
        return false;
    value = GetLE(image.data() + offset, bytes);
    return true;
}

constexpr uint32_t SHT_STRTAB_TYPE = 3;
constexpr uint32_t SHT_NOBITS_TYPE = 8;
constexpr char SLOT_SECTION[] = ".payload_slot";
constexpr char DEBUG_LINK_SECTION[] = ".gnu_debuglink";

} // namespace

// Positions come from offsetof, so the struct's layout decides the file format. A field added
// there needs a line here and in DecodePayloadHeader; until then its bytes stay zero.
std::array<uint8_t, PAYLOAD_HEADER_SIZE> EncodePayloadHeader(const PayloadHeader &h) {
    std::array<uint8_t, PAYLOAD_HEADER_SIZE> out{};
    PutLE(&out[0], h.flags, 2);
    for (int i = 0; i < 3; ++i) {
        // Signed values are stored as two's complement: -2 becomes 0xFFFE, written as FE FF.
        PutLE(&out[offsetof(PayloadHeader, gradientStart) + 2 * i],
              static_cast<uint16_t>(h.gradientStart[i]), 2);
        PutLE(&out[offsetof(PayloadHeader, gradientDelta) + 2 * i],
              static_cast<uint16_t>(h.gradientDelta[i]), 2);
    }
    PutLE(&out[offsetof(PayloadHeader, scriptSize)], h.scriptSize, 4);
    PutLE(&out[offsetof(PayloadHeader, scriptPacked)], h.scriptPacked, 4);
    PutLE(&out[offsetof(PayloadHeader, enginePacked)], h.enginePacked, 4);
    PutLE(&out[offsetof(PayloadHeader, headerSpare1)], h.headerSpare1, 4);
    PutLE(&out[offsetof(PayloadHeader, headerSpare2)], h.headerSpare2, 4);
    return out;
}

PayloadHeader DecodePayloadHeader(const uint8_t bytes[PAYLOAD_HEADER_SIZE]) {
    PayloadHeader h{};
    h.flags = static_cast<uint16_t>(GetLE(&bytes[0], 2));
    for (int i = 0; i < 3; ++i) {
        // The cast to int16_t brings the sign back: 0xFFFE is -2 again.
        h.gradientStart[i] =
            static_cast<int16_t>(GetLE(&bytes[offsetof(PayloadHeader, gradientStart) + 2 * i], 2));
        h.gradientDelta[i] =
            static_cast<int16_t>(GetLE(&bytes[offsetof(PayloadHeader, gradientDelta) + 2 * i], 2));
    }
    h.scriptSize = static_cast<uint32_t>(GetLE(&bytes[offsetof(PayloadHeader, scriptSize)], 4));
    h.scriptPacked = static_cast<uint32_t>(GetLE(&bytes[offsetof(PayloadHeader, scriptPacked)], 4));
    h.enginePacked = static_cast<uint32_t>(GetLE(&bytes[offsetof(PayloadHeader, enginePacked)], 4));
    h.headerSpare1 = static_cast<uint32_t>(GetLE(&bytes[offsetof(PayloadHeader, headerSpare1)], 4));
    h.headerSpare2 = static_cast<uint32_t>(GetLE(&bytes[offsetof(PayloadHeader, headerSpare2)], 4));
    return h;
}

uint32_t StreamCrc(std::span<const uint8_t> data) {
    // This call yields zlib's start value, 0, which is also the result for empty data.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        // crc32 takes a uInt count; feed large inputs in pieces.
        uInt piece = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
        // The running value goes back in, so the pieces give the same CRC as one pass would.
        crc = crc32(crc, data.data() + done, piece);
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

// The input goes to zlib in a single call and its size into a 32-bit field, so `data` must stay
// below 4 GiB.
std::vector<uint8_t> PackStream(std::span<const uint8_t> data, bool zipFraming, int level,
                                int strategy, std::string_view zipName) {
    z_stream z{};
    // Negative window bits: raw Deflate, no zlib or gzip wrapper.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return {};
    // With room for the worst case, one deflate call can finish the stream and no output loop is
    // needed.
    std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    int rc = deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    // An empty vector can stand for failure because success is never empty: even empty input gives
    // a few Deflate bytes, plus a CRC or a ZIP header.
    if (rc != Z_STREAM_END)
        return {};
    return FrameStream(packed, StreamCrc(data), static_cast<uint32_t>(data.size()), zipFraming,
                       zipName);
}

// The CRC and both sizes stand ahead of the data, so a caller writing in pieces must know them
// before it writes the first piece. With a 5-byte name the result is 30 + 5 = 35 bytes.
std::vector<uint8_t> StreamLead(uint32_t crc, uint32_t deflateSize, uint32_t unpackedSize,
                                bool zipFraming, std::string_view zipName) {
    std::vector<uint8_t> out;
    if (!zipFraming)
        return out;
    out.reserve(ZIP_LOCAL_HEADER_SIZE + zipName.size());
    AppendLE(out, 0x04034B50, 4); // local file header signature
    AppendLE(out, 20, 2);         // version needed to extract: Deflate
    AppendLE(out, 0, 2);          // general purpose flags
    AppendLE(out, 8, 2);          // method: Deflate
    AppendLE(out, 0, 2);          // time: none, so equal inputs give equal bytes
    // The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0 + 32 +
    // 1 = 0x21. A zero would mean month 0, day 0.
    AppendLE(out, 0x21, 2);       // date: 1980-01-01
    AppendLE(out, crc, 4);
    AppendLE(out, deflateSize, 4);
    AppendLE(out, unpackedSize, 4);
    AppendLE(out, zipName.size(), 2);
    AppendLE(out, 0, 2); // extra field: none (the reader does not skip one)
    out.insert(out.end(), zipName.begin(), zipName.end());
    return out;
}

// The ZIP framing already carries the CRC in its lead, so nothing follows the data there.
std::vector<uint8_t> StreamTrail(uint32_t crc, bool zipFraming) {
    std::vector<uint8_t> out;
    if (!zipFraming)
        AppendLE(out, crc, 4);
    return out;
}

// 100 bytes of Deflate data become 104 with plain framing, or 135 as ZIP with a 5-byte name.
std::vector<uint8_t> FrameStream(std::span<const uint8_t> deflateData, uint32_t crc,
                                 uint32_t unpackedSize, bool zipFraming, std::string_view zipName) {
    std::vector<uint8_t> out = StreamLead(crc, static_cast<uint32_t>(deflateData.size()),
                                          unpackedSize, zipFraming, zipName);
    out.insert(out.end(), deflateData.begin(), deflateData.end());
    std::vector<uint8_t> trail = StreamTrail(crc, zipFraming);
    out.insert(out.end(), trail.begin(), trail.end());
    return out;
}

std::optional<uint64_t> FindPayloadSlot(std::span<const uint8_t> image) {
    if (IsPeImage(image))
        return FindPePayloadSlot(image); // a Windows launcher (pe_image.cpp)
    // 0x34 bytes is a whole 32-bit ELF header, so the indexing below stays inside the image. The
    // literal is split because "\x7FE" would be read as one hex escape.
    if (image.size() < 0x34 || std::memcmp(image.data(),
                                           "\x7F"
                                           "ELF",
                                           4) != 0)
        return std::nullopt;
    // Byte 4 is the ELF class, 1 for 32-bit and 2 for 64-bit; byte 5 is the byte order, 1 for
    // little-endian.
    const bool is64 = image[4] == 2;
    if ((image[4] != 1 && !is64) || image[5] != 1)
        return std::nullopt; // little-endian only
    const int word = is64 ? 8 : 4;
    uint64_t shoff, shentsize, shnum, shstrndx;
    if (!ReadAt(image, is64 ? 0x28 : 0x20, word, shoff) ||
        !ReadAt(image, is64 ? 0x3A : 0x2E, 2, shentsize) ||
        !ReadAt(image, is64 ? 0x3C : 0x30, 2, shnum) ||
        !ReadAt(image, is64 ? 0x3E : 0x32, 2, shstrndx))
        return std::nullopt;
    // An entry must be at least as long as a section header of its class, or fields would be read
    // from the next one. The index test also turns away an image with no sections.
    if (shentsize < static_cast<uint64_t>(is64 ? 0x40 : 0x28) || shstrndx >= shnum)
        return std::nullopt;
    // Offsets inside one section header.
    const uint64_t nameAt = 0, typeAt = 4, offsetAt = is64 ? 0x18 : 0x10,
                   sizeAt = is64 ? 0x20 : 0x14;
    // The step is the entry size the file states, which may be larger than the minimum.
    auto header = [&](uint64_t index) { return shoff + index * shentsize; };
    uint64_t strOffset, strSize;
    if (!ReadAt(image, header(shstrndx) + offsetAt, word, strOffset) ||
        !ReadAt(image, header(shstrndx) + sizeAt, word, strSize) || strOffset > image.size() ||
        strSize > image.size() - strOffset)
        return std::nullopt;
    std::optional<uint64_t> found;
    // The walk goes on after a match so that a second slot is noticed. One unreadable header fails
    // the whole search.
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t name, type, offset, size;
        if (!ReadAt(image, header(i) + nameAt, 4, name) ||
            !ReadAt(image, header(i) + typeAt, 4, type) ||
            !ReadAt(image, header(i) + offsetAt, word, offset) ||
            !ReadAt(image, header(i) + sizeAt, word, size))
            return std::nullopt;
        // A name outside the string table cannot be the slot's, so the section is passed over.
        if (name >= strSize)
            continue;
        const char *text = reinterpret_cast<const char *>(image.data() + strOffset + name);
        // The length search stops at the end of the string table, and the length must match
        // exactly: ".payload_slots" is not taken.
        std::size_t room = strSize - name;
        if (strnlen(text, room) != sizeof SLOT_SECTION - 1 ||
            std::memcmp(text, SLOT_SECTION, sizeof SLOT_SECTION - 1) != 0)
            continue;
        // Two slots would leave the builder guessing; so would a slot without file bytes.
        if (found || type == SHT_NOBITS_TYPE || size != 4 || offset > image.size() ||
            image.size() - offset < 4)
            return std::nullopt;
        found = offset;
    }
    return found;
}

bool WritePayloadSlot(std::vector<uint8_t> &elfImage, uint32_t payloadOffset) {
    std::optional<uint64_t> at = FindPayloadSlot(elfImage);
    if (!at)
        return false;
    // FindPayloadSlot has checked that four bytes lie behind this offset, for ELF and PE alike, so
    // the write stays inside the image.
    PutLE(elfImage.data() + *at, payloadOffset, 4);
    return true;
}

bool TrimElfSectionTable(std::vector<uint8_t> &image) {
    if (image.size() < 0x40 ||
        std::memcmp(image.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        (image[4] != 1 && image[4] != 2) || image[5] != 1)
        return false; // little-endian ELF only (a PE image is left alone too)
    const bool is64 = image[4] == 2;
    const int word = is64 ? 8 : 4;
    auto read = [&image](uint64_t offset, int bytes) {
        uint64_t value = 0; // past the end: 0, which the bounds below refuse
        ReadAt(image, offset, bytes, value);
        return value;
    };
    const uint64_t phoff = read(is64 ? 0x20 : 0x1C, word), phentsize = read(is64 ? 0x36 : 0x2A, 2),
                   phnum = read(is64 ? 0x38 : 0x2C, 2), shoff = read(is64 ? 0x28 : 0x20, word),
                   shentsize = read(is64 ? 0x3A : 0x2E, 2), shnum = read(is64 ? 0x3C : 0x30, 2),
                   shstrndx = read(is64 ? 0x3E : 0x32, 2);
    if (phentsize < uint64_t(is64 ? 56 : 32) || phoff > image.size() ||
        phnum * phentsize > image.size() - phoff || shentsize < uint64_t(is64 ? 0x40 : 0x28) ||
        shstrndx >= shnum || shoff > image.size() || shnum * shentsize > image.size() - shoff)
        return false;
    // Everything the loader reads: the ELF header, the program headers and
    // each segment's file bytes.
    uint64_t end = std::max<uint64_t>(is64 ? 0x40 : 0x34, phoff + phnum * phentsize);
    for (uint64_t i = 0; i < phnum; ++i) {
        uint64_t offset = read(phoff + i * phentsize + (is64 ? 8 : 4), word),
                 size = read(phoff + i * phentsize + (is64 ? 32 : 16), word);
        if (offset > image.size() || size > image.size() - offset)
            return false;
        end = std::max(end, offset + size);
    }
    const uint64_t nameAt = 0, typeAt = 4, offsetAt = is64 ? 0x18 : 0x10,
                   sizeAt = is64 ? 0x20 : 0x14, linkAt = is64 ? 0x28 : 0x18;
    auto header = [&](uint64_t index) { return shoff + index * shentsize; };
    const uint64_t strOffset = read(header(shstrndx) + offsetAt, word),
                   strSize = read(header(shstrndx) + sizeAt, word);
    if (strOffset > image.size() || strSize > image.size() - strOffset)
        return false;
    std::vector<std::vector<uint8_t>> kept{
        std::vector<uint8_t>(image.begin() + header(0), image.begin() + header(0) + shentsize)};
    std::string names(1, '\0');
    for (uint64_t i = 1; i < shnum; ++i) {
        const uint64_t name = read(header(i) + nameAt, 4), type = read(header(i) + typeAt, 4),
                       offset = read(header(i) + offsetAt, word),
                       size = read(header(i) + sizeAt, word), link = read(header(i) + linkAt, 4);
        if (name >= strSize)
            return false;
        const char *text = reinterpret_cast<const char *>(image.data() + strOffset + name);
        std::string_view named(text, strnlen(text, strSize - name));
        if (named == ".symtab")
            return false; // not stripped: a build whose reports should name its functions
        if (named != SLOT_SECTION && named != DEBUG_LINK_SECTION)
            continue;
        if (link != 0 ||
            (type != SHT_NOBITS_TYPE && (offset > image.size() || size > image.size() - offset)))
            return false;
        if (type != SHT_NOBITS_TYPE)
            end = std::max(end, offset + size);
        kept.emplace_back(image.begin() + header(i), image.begin() + header(i) + shentsize);
        PutLE(kept.back().data() + nameAt, names.size(), 4);
        names.append(named).push_back('\0');
    }
    // The new names after what is kept, then the table on a word boundary:
    // the kept headers, and one for the names.
    std::vector<uint8_t> namesHeader(shentsize, 0);
    PutLE(namesHeader.data() + nameAt, names.size(), 4);
    names.append(".shstrtab").push_back('\0');
    PutLE(namesHeader.data() + typeAt, SHT_STRTAB_TYPE, 4);
    PutLE(namesHeader.data() + offsetAt, end, word);
    PutLE(namesHeader.data() + sizeAt, names.size(), word);
    PutLE(namesHeader.data() + (is64 ? 0x30 : 0x20), 1, word); // byte-aligned
    kept.push_back(std::move(namesHeader));
    std::vector<uint8_t> out(image.begin(), image.begin() + end);
    out.insert(out.end(), names.begin(), names.end());
    out.resize((out.size() + word - 1) / word * word, 0);
    PutLE(out.data() + (is64 ? 0x28 : 0x20), out.size(), word);
    PutLE(out.data() + (is64 ? 0x3C : 0x30), kept.size(), 2);
    PutLE(out.data() + (is64 ? 0x3E : 0x32), kept.size() - 1, 2);
    for (const std::vector<uint8_t> &h : kept)
        out.insert(out.end(), h.begin(), h.end());
    image = std::move(out);
    return true;
}
