// PE images: the COFF header and the section table (see pe_image.h).
#include "pe_image.h"

#include <cstring>
#include <string_view>

namespace {

// Reads from an image's own headers whether it is a PE file, which machine it is for and where its
// payload slot lies. The PE functions start from the offset PeSignatureAt returns and take 0 as no
// PE file, while ImageTarget also tries the ELF magic. FindPePayloadSlot locates the string table
// first, then walks the section table and has SectionName resolve the names against it.
constexpr std::string_view SLOT_SECTION = ".payload_slot";
constexpr uint64_t SECTION_HEADER_SIZE = 40;
constexpr uint64_t SYMBOL_SIZE = 18;

// On failure `value` is left as it was.
bool Le(std::span<const uint8_t> image, uint64_t offset, int bytes, uint64_t &value) {
    if (offset > image.size() || image.size() - offset < static_cast<uint64_t>(bytes))
        return false;
    value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | image[offset + static_cast<uint64_t>(i)];
    return true;
}

// Where "PE\0\0" stands; 0 when the image is no PE file.
uint64_t PeSignatureAt(std::span<const uint8_t> image) {
    uint64_t at = 0;
    // The offset at 0x3C must point behind the 0x40-byte DOS header, so 0 is never a valid result.
    // The 24 bytes cover the signature and the COFF header, which the callers then read.
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z' || !Le(image, 0x3C, 4, at) ||
        at < 0x40 || at > image.size() || image.size() - at < 24 ||
        std::memcmp(image.data() + at, "PE\0\0", 4) != 0)
        return 0;
    return at;
}

// A section's name: the eight bytes themselves, or "/N" into the string table.
std::string_view SectionName(std::span<const uint8_t> image, uint64_t header, uint64_t stringTable,
                             uint64_t stringTableSize) {
    // The caller must have checked that the eight name bytes lie in the image; FindPePayloadSlot
    // does so by first reading fields further into the same header.
    const char *raw = reinterpret_cast<const char *>(image.data() + header);
    // A name of exactly eight bytes has no NUL. ".payload_slot" has 13, so it can match only
    // through the "/N" form.
    std::string_view shortName(raw, strnlen(raw, 8));
    if (shortName.size() < 2 || shortName[0] != '/')
        return shortName;
    uint64_t offset = 0;
    // At most seven digits follow the slash, so the sum cannot overflow. "/4" names the first
    // string in the table.
    for (char c : shortName.substr(1)) {
        if (c < '0' || c > '9')
            return {};
        offset = offset * 10 + static_cast<uint64_t>(c - '0');
    }
    // The table's first four bytes hold its size; names start behind them.
    if (stringTable == 0 || offset < 4 || offset >= stringTableSize)
        return {};
    const char *name = reinterpret_cast<const char *>(image.data() + stringTable + offset);
    return std::string_view(name, strnlen(name, stringTableSize - offset));
}

// ELF machines (e_machine) and PE machines, by target name.
struct ImageKind {
    const char *name;
    // ELF and PE number their machines separately, so a number is compared only within its own
    // format.
    bool pe;
    uint16_t machine;
};
constexpr ImageKind IMAGE_KINDS[] = {
    {"linux-x64", false, 0x3E},
    {"linux-x86", false, 0x03},
    {"linux-arm64", false, 0xB7},
    {"windows-x64", true, PE_MACHINE_AMD64},
    {"windows-x86", true, PE_MACHINE_I386},
};

} // namespace

bool IsPeImage(std::span<const uint8_t> image) {
    return PeSignatureAt(image) != 0;
}

std::optional<uint16_t> PeMachine(std::span<const uint8_t> image) {
    uint64_t at = PeSignatureAt(image), machine = 0;
    if (at == 0 || !Le(image, at + 4, 2, machine))
        return std::nullopt;
    return static_cast<uint16_t>(machine);
}

std::optional<uint64_t> FindPePayloadSlot(std::span<const uint8_t> image) {
    const uint64_t pe = PeSignatureAt(image);
    uint64_t count, symbols, symbolCount, optionalSize;
    if (pe == 0 || !Le(image, pe + 6, 2, count) || !Le(image, pe + 12, 4, symbols) ||
        !Le(image, pe + 16, 4, symbolCount) || !Le(image, pe + 20, 2, optionalSize))
        return std::nullopt;
    uint64_t stringTable = 0, stringTableSize = 0;
    if (symbols != 0) {
        // The string table follows the last symbol: symbols at 1024 and 10 of them put it at 1024
        // + 180 = 1204.
        uint64_t at = symbols + symbolCount * SYMBOL_SIZE;
        // A successful read proves `at` is within the image, so the subtraction cannot wrap.
        // Otherwise stringTable stays 0 and "/N" names resolve to nothing.
        if (Le(image, at, 4, stringTableSize) && stringTableSize >= 4 &&
            stringTableSize <= image.size() - at)
            stringTable = at;
    }
    // The section table follows the optional header, whose size varies: 128 + 24 + 240 = 392.
    const uint64_t table = pe + 24 + optionalSize;
    std::optional<uint64_t> found;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t header = table + i * SECTION_HEADER_SIZE;
        // virtualSize is the section's exact length, while rawSize may be padded to the file
        // alignment; so one must equal 4 and the other reach it.
        uint64_t virtualSize, rawSize, rawAt;
        if (!Le(image, header + 8, 4, virtualSize) || !Le(image, header + 16, 4, rawSize) ||
            !Le(image, header + 20, 4, rawAt))
            return std::nullopt;
        if (SectionName(image, header, stringTable, stringTableSize) != SLOT_SECTION)
            continue;
        // Two slots would leave the builder guessing; so would a slot without file bytes.
        if (found || virtualSize != 4 || rawSize < 4 || rawAt == 0 || rawAt > image.size() ||
            image.size() - rawAt < 4)
            return std::nullopt;
        found = rawAt;
    }
    return found;
}

std::optional<PeHeaders> ReadPeHeaders(std::span<const uint8_t> image) {
    const uint64_t pe = PeSignatureAt(image);
    uint64_t count = 0, optionalSize = 0, magic = 0, directories = 0;
    if (pe == 0 || !Le(image, pe + 6, 2, count) || !Le(image, pe + 20, 2, optionalSize) ||
        !Le(image, pe + 24, 2, magic) || (magic != 0x10B && magic != 0x20B))
        return std::nullopt;
    const uint64_t optional = pe + 24;
    const uint64_t countAt = optional + (magic == 0x20B ? 108 : 92);
    if (!Le(image, countAt, 4, directories) ||
        countAt + 4 + directories * 8 > optional + optionalSize)
        return std::nullopt;
    PeHeaders headers;
    headers.checksumAt = optional + 64;
    headers.directoriesAt = countAt + 4;
    headers.directoryCount = static_cast<uint32_t>(directories);
    headers.sectionsAt = optional + optionalSize;
    headers.sectionCount = static_cast<uint32_t>(count);
    if (headers.sectionsAt + count * SECTION_HEADER_SIZE > image.size())
        return std::nullopt;
    return headers;
}

PeDirectory ReadPeDirectory(std::span<const uint8_t> image, const PeHeaders &headers,
                            uint32_t index) {
    uint64_t address = 0, size = 0;
    if (index >= headers.directoryCount ||
        !Le(image, headers.directoriesAt + index * 8, 4, address) ||
        !Le(image, headers.directoriesAt + index * 8 + 4, 4, size))
        return {};
    return {static_cast<uint32_t>(address), static_cast<uint32_t>(size)};
}

std::optional<uint64_t> PeFileOffset(std::span<const uint8_t> image, const PeHeaders &headers,
                                     uint32_t rva, uint32_t size) {
    for (uint32_t i = 0; i < headers.sectionCount; ++i) {
        const uint64_t header = headers.sectionsAt + i * SECTION_HEADER_SIZE;
        uint64_t virtualAt = 0, rawSize = 0, rawAt = 0;
        if (!Le(image, header + 12, 4, virtualAt) || !Le(image, header + 16, 4, rawSize) ||
            !Le(image, header + 20, 4, rawAt))
            return std::nullopt;
        if (rva < virtualAt || uint64_t(rva) + size > virtualAt + rawSize)
            continue;
        const uint64_t at = rawAt + (rva - virtualAt);
        if (at + size > image.size())
            return std::nullopt;
        return at;
    }
    return std::nullopt;
}

void PeChecksum::Add(std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); i += 2, position_ += 2) {
        uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        if (position_ >= checksumAt_ && position_ < checksumAt_ + 4)
            word = 0;
        sum_ += word;
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
    if (bytes.size() % 2)
        --position_; // the last piece's odd byte counts once
}

uint32_t PeChecksum::Value() const {
    const uint64_t folded = (sum_ & 0xFFFF) + (sum_ >> 16);
    return static_cast<uint32_t>((folded & 0xFFFF) + position_);
}

std::string ImageTarget(std::span<const uint8_t> image) {
    std::optional<uint16_t> pe = PeMachine(image);
    // 0x14 bytes take in the machine number at 0x12 and 0x13.
    const bool elf = image.size() >= 0x14 && image[0] == 0x7F && image[1] == 'E' &&
                     image[2] == 'L' && image[3] == 'F';
    if (!pe && !elf)
        return "unknown";
    const uint16_t machine = pe ? *pe : static_cast<uint16_t>(image[0x12] | image[0x13] << 8);
    for (const ImageKind &kind : IMAGE_KINDS)
        if (kind.pe == pe.has_value() && kind.machine == machine)
            return kind.name;
    return "unknown";
}
