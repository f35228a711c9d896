// PE resources: the resource tree, the version block, the manifest's level.
#include "pe_resources.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pe_image.h"
#include "text_escape.h"

namespace {

uint32_t Le32(std::span<const uint8_t> image, uint64_t at) {
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24;
}

void PutLe(std::vector<uint8_t> &out, uint64_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The entry of `id` (or the first entry when id is 0) in the directory at
// `dir` of the resource section at `base`: its offset field, or nullopt.
std::optional<uint32_t> DirectoryEntry(std::span<const uint8_t> image, uint64_t base, uint32_t size,
                                       uint32_t dir, uint32_t id) {
    if (uint64_t(dir) + 16 > size)
        return std::nullopt;
    const uint64_t at = base + dir;
    const uint32_t named = image[at + 12] | image[at + 13] << 8;
    const uint32_t numbered = image[at + 14] | image[at + 15] << 8;
    if (uint64_t(dir) + 16 + (uint64_t(named) + numbered) * 8 > size)
        return std::nullopt;
    for (uint32_t i = 0; i < named + numbered; ++i) {
        const uint64_t entry = at + 16 + i * 8;
        const uint32_t name = Le32(image, entry);
        if (id == 0 || (i >= named && name == id))
            return Le32(image, entry + 4);
    }
    return std::nullopt;
}

// UTF-8 to UTF-16 code units; a byte that starts no character becomes U+FFFD.
std::u16string Utf16(std::string_view text) {
    std::u16string out;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t code = DecodeUtf8(text, at, length);
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// One node of the block: its header (length, value length, type), its key,
// then its value and children, each on a 4-byte boundary; the length is
// filled in when the node ends.
class Block {
  public:
    size_t Begin(std::u16string_view key, uint16_t valueLength, uint16_t type) {
        Align();
        const size_t start = bytes_.size();
        Word(0);
        Word(valueLength);
        Word(type);
        Text(key);
        Align();
        return start;
    }
    void End(size_t start) {
        const size_t length = bytes_.size() - start;
        bytes_[start] = static_cast<uint8_t>(length);
        bytes_[start + 1] = static_cast<uint8_t>(length >> 8);
    }
    void Word(uint16_t w) {
        bytes_.push_back(static_cast<uint8_t>(w));
        bytes_.push_back(static_cast<uint8_t>(w >> 8));
    }
    void Dword(uint32_t d) {
        Word(static_cast<uint16_t>(d));
        Word(static_cast<uint16_t>(d >> 16));
    }
    void Text(std::u16string_view text) {
        for (char16_t c : text)
            Word(c);
        Word(0);
    }
    void Align() {
        while (bytes_.size() % 4)
            bytes_.push_back(0);
    }
    std::vector<uint8_t> &Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr size_t FIXED_AT = 40; // behind the root's header and "VS_VERSION_INFO", aligned
constexpr size_t FIXED_SIZE = 52;

// The manifest's level as linked in, with room behind it for the longer one.
constexpr std::string_view AS_INVOKER = "level=\"asInvoker\"            ";
constexpr std::string_view ADMINISTRATOR = "level=\"requireAdministrator\" ";
static_assert(AS_INVOKER.size() == ADMINISTRATOR.size());

// Walks the resource tree at `base` (`size` bytes): calls visit(offset of a
// data entry in the tree) for each data entry. False when a directory, an
// entry or a name's text ends past `limit` (or outside the tree), the tree is
// deeper than the three levels resources have, or visit says so.
template <typename Visit>
bool ForEachDataEntry(std::span<const uint8_t> image, uint64_t base, uint32_t size, uint64_t limit,
                      uint32_t dir, int depth, const Visit &visit) {
    limit = std::min<uint64_t>(limit, size);
    if (depth > 3 || uint64_t(dir) + 16 > limit)
        return false;
    const uint32_t count = uint32_t(image[base + dir + 12] | image[base + dir + 13] << 8) +
                           uint32_t(image[base + dir + 14] | image[base + dir + 15] << 8);
    if (uint64_t(dir) + 16 + uint64_t(count) * 8 > limit)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = Le32(image, base + dir + 16 + i * 8),
                       next = Le32(image, base + dir + 16 + i * 8 + 4);
        if (name & 0x80000000u) { // a name: its length, then as many UTF-16 units
            const uint64_t text = name & 0x7FFFFFFFu;
            if (text + 2 > limit ||
                text + 2 + 2 * uint64_t(image[base + text] | image[base + text + 1] << 8) > limit)
                return false;
        }
        if (next & 0x80000000u) {
            if (!ForEachDataEntry(image, base, size, limit, next & 0x7FFFFFFFu, depth + 1, visit))
                return false;
        } else if (uint64_t(next) + 16 > limit || !visit(next)) {
            return false;
        }
    }
    return true;
}

// Gives back what the version resource at `resource` no longer uses, past
// its first `used` bytes: the data behind it in the resource section moves
// down, and the section's file data, with everything of the file behind it,
// by as many whole file-alignment units as that frees. Only where the tree
// itself (directories, data entries, names) lies before the version data, as
// the resource compiler writes it, and nothing but section data, the COFF
// symbols and the certificates lies behind the section in the file; else
// nothing changes.
void GiveBackRoom(std::vector<uint8_t> &image, const PeResource &resource, uint32_t used) {
    std::optional<PeHeaders> headers = ReadPeHeaders(image);
    if (!headers)
        return;
    const PeDirectory tree = ReadPeDirectory(image, *headers, PE_DIRECTORY_RESOURCE);
    std::optional<uint64_t> base = PeFileOffset(image, *headers, tree.address, tree.size);
    const uint32_t dataRva = Le32(image, resource.entryAt);
    const uint32_t shift = (resource.size - (used + 7) / 8 * 8) / 8 * 8;
    const uint64_t optional = headers->checksumAt - 64;
    const uint32_t fileAlignment = Le32(image, optional + 36);
    const PeDirectory debug = ReadPeDirectory(image, *headers, 6);
    if (!base || shift == 0 || debug.size != 0 || fileAlignment == 0 ||
        (fileAlignment & (fileAlignment - 1)) != 0 || dataRva < tree.address)
        return;
    // The section that holds the tree, and its place in the file.
    uint64_t section = 0;
    for (uint32_t i = 0; i < headers->sectionCount; ++i) {
        const uint64_t header = headers->sectionsAt + i * 40;
        const uint32_t at = Le32(image, header + 12), virtualSize = Le32(image, header + 8);
        if (tree.address >= at && tree.address - at < virtualSize)
            section = header;
    }
    if (section == 0)
        return;
    auto align = [&](uint64_t n) {
        return (n + fileAlignment - 1) / fileAlignment * fileAlignment;
    };
    const uint32_t sectionRva = Le32(image, section + 12), virtualSize = Le32(image, section + 8),
                   rawSize = Le32(image, section + 16), rawAt = Le32(image, section + 20);
    const uint64_t dataEnd = uint64_t(dataRva - sectionRva) + resource.size,
                   oldSpan = align(rawSize);
    // All of the section's data lies in the file, and so does its last unit;
    // no other section's data starts inside that unit.
    if (dataEnd > virtualSize || virtualSize > rawSize || rawAt + oldSpan > image.size())
        return;
    for (uint32_t i = 0; i < headers->sectionCount; ++i) {
        const uint32_t at = Le32(image, headers->sectionsAt + i * 40 + 20);
        if (at > rawAt && at < rawAt + oldSpan)
            return;
    }
    const uint64_t treeAt = tree.address - sectionRva;
    if (!ForEachDataEntry(image, *base, tree.size, dataRva - tree.address, 0, 0,
                          [](uint32_t) { return true; }))
        return;
    ForEachDataEntry(image, *base, tree.size, dataRva - tree.address, 0, 0, [&](uint32_t entry) {
        const uint32_t rva = Le32(image, *base + entry);
        if (rva > dataRva)
            PutLe(image, *base + entry, rva - shift, 4);
        return true;
    });
    // The data behind the version's moves down; the section ends earlier.
    auto sectionData = image.begin() + rawAt;
    std::copy(sectionData + static_cast<std::ptrdiff_t>(dataEnd), sectionData + virtualSize,
              sectionData + static_cast<std::ptrdiff_t>(dataEnd - shift));
    std::fill(sectionData + (virtualSize - shift), sectionData + virtualSize, 0);
    const uint32_t newSize = virtualSize - shift;
    PutLe(image, section + 8, newSize, 4);
    PutLe(image, headers->directoriesAt + PE_DIRECTORY_RESOURCE * 8 + 4,
          uint32_t(std::min<uint64_t>(tree.size, newSize - treeAt)), 4);
    const uint64_t newSpan = align(newSize);
    if (newSpan >= oldSpan)
        return;
    const uint32_t delta = uint32_t(oldSpan - newSpan);
    PutLe(image, section + 16, uint32_t(newSpan), 4);
    // File offsets behind it: the other sections', the COFF symbols' (long
    // section names), the certificates'.
    const uint64_t cut = rawAt + oldSpan;
    auto moveBack = [&](uint64_t field) {
        const uint32_t offset = Le32(image, field);
        if (offset >= cut)
            PutLe(image, field, offset - delta, 4);
    };
    for (uint32_t i = 0; i < headers->sectionCount; ++i)
        moveBack(headers->sectionsAt + i * 40 + 20);
    moveBack(optional - 24 + 12); // PointerToSymbolTable, in the COFF header
    if (headers->directoryCount > PE_DIRECTORY_SECURITY)
        moveBack(headers->directoriesAt + PE_DIRECTORY_SECURITY * 8);
    PutLe(image, optional + 8, Le32(image, optional + 8) - delta, 4); // SizeOfInitializedData
    image.erase(image.begin() + static_cast<std::ptrdiff_t>(rawAt + newSpan),
                image.begin() + static_cast<std::ptrdiff_t>(cut));
}

} // namespace

std::optional<PeResource> FindPeResource(std::span<const uint8_t> image, uint32_t type,
                                         uint32_t id) {
    std::optional<PeHeaders> headers = ReadPeHeaders(image);
    if (!headers)
        return std::nullopt;
    const PeDirectory tree = ReadPeDirectory(image, *headers, PE_DIRECTORY_RESOURCE);
    std::optional<uint64_t> base =
        tree.size ? PeFileOffset(image, *headers, tree.address, tree.size) : std::nullopt;
    if (!base)
        return std::nullopt;
    // Type, then id, then the first language; the two upper levels are directories.
    uint32_t offset = 0;
    for (uint32_t key : {type, id, 0u}) {
        std::optional<uint32_t> next = DirectoryEntry(image, *base, tree.size, offset, key);
        const bool directory = next && (*next & 0x80000000u);
        if (!next || directory != (key != 0))
            return std::nullopt;
        offset = *next & 0x7FFFFFFFu;
    }
    if (uint64_t(offset) + 16 > tree.size)
        return std::nullopt;
    PeResource resource;
    resource.entryAt = *base + offset;
    resource.size = Le32(image, resource.entryAt + 4);
    std::optional<uint64_t> data =
        PeFileOffset(image, *headers, Le32(image, resource.entryAt), resource.size);
    if (!data)
        return std::nullopt;
    resource.dataAt = *data;
    return resource;
}

std::array<uint16_t, 4> VersionNumbers(const std::string &version) {
    std::array<uint16_t, 4> numbers = {};
    size_t at = 0;
    for (uint16_t &number : numbers) {
        uint32_t value = 0;
        size_t digits = 0;
        while (at < version.size() && version[at] >= '0' && version[at] <= '9' && digits < 6) {
            value = value * 10 + static_cast<uint32_t>(version[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 0xFFFF)
            break;
        number = static_cast<uint16_t>(value);
        if (at >= version.size() || version[at] != '.')
            break;
        ++at;
    }
    return numbers;
}

std::vector<uint8_t> MakeVersionBlock(const VersionText &text, std::span<const uint8_t> old) {
    const std::array<uint16_t, 4> v = VersionNumbers(text.version);
    const uint32_t high = uint32_t(v[0]) << 16 | v[1], low = uint32_t(v[2]) << 16 | v[3];
    // The file's flags, system, type and subtype as linked in (an application
    // or a library); the versions this one's.
    uint32_t fixed[13] = {FIXED_SIGNATURE, 0x00010000, high, low, high, low, 0x3F, 0,
                          0x00040004,      1,          0,    0,   0};
    if (old.size() >= FIXED_AT + FIXED_SIZE && Le32(old, FIXED_AT) == FIXED_SIGNATURE)
        for (int i = 6; i < 11; ++i)
            fixed[i] = Le32(old, FIXED_AT + 4 * i);
    Block block;
    const size_t root = block.Begin(u"VS_VERSION_INFO", FIXED_SIZE, 0);
    for (uint32_t d : fixed)
        block.Dword(d);
    const size_t strings = block.Begin(u"StringFileInfo", 0, 1);
    const size_t table = block.Begin(u"040904b0", 0, 1); // US English, Unicode
    const std::pair<std::u16string_view, const std::string *> values[] = {
        {u"CompanyName", &text.publisher},  {u"FileDescription", &text.description},
        {u"FileVersion", &text.version},    {u"ProductName", &text.product},
        {u"ProductVersion", &text.version},
    };
    for (const auto &[key, value] : values) {
        if (value->empty())
            continue;
        const std::u16string wide = Utf16(*value);
        const size_t entry = block.Begin(key, static_cast<uint16_t>(wide.size() + 1), 1);
        block.Text(wide);
        block.End(entry);
    }
    block.End(table);
    block.End(strings);
    const size_t variables = block.Begin(u"VarFileInfo", 0, 1);
    const size_t translation = block.Begin(u"Translation", 4, 0);
    block.Dword(0x04B00409);
    block.End(translation);
    block.End(variables);
    block.End(root);
    return block.Bytes();
}

bool FillVersionResource(std::vector<uint8_t> &image, const VersionText &text, std::string &error) {
    std::optional<PeResource> resource = FindPeResource(image, PE_RESOURCE_VERSION, 1);
    if (!resource)
        return false;
    std::span<uint8_t> room(image.data() + resource->dataAt, resource->size);
    std::vector<uint8_t> block = MakeVersionBlock(text, room);
    // Lengths are 16-bit; the texts' limits keep a block far below that.
    if (block.size() > room.size()) {
        error = "the version resource takes " + std::to_string(block.size()) +
                " bytes, and the launcher has room for " + std::to_string(room.size()) +
                ": shorten --name, --version, --publisher or --description";
        return false;
    }
    std::copy(block.begin(), block.end(), room.begin());
    std::fill(room.begin() + static_cast<std::ptrdiff_t>(block.size()), room.end(), 0);
    PutLe(image, resource->entryAt + 4, static_cast<uint32_t>(block.size()), 4);
    GiveBackRoom(image, *resource, static_cast<uint32_t>(block.size()));
    return true;
}

bool RequireAdministrator(std::vector<uint8_t> &image) {
    std::optional<PeResource> manifest = FindPeResource(image, PE_RESOURCE_MANIFEST, 1);
    if (!manifest)
        return false;
    auto begin = image.begin() + static_cast<std::ptrdiff_t>(manifest->dataAt);
    auto end = begin + manifest->size;
    auto found = std::search(begin, end, AS_INVOKER.begin(), AS_INVOKER.end());
    if (found == end)
        return false;
    std::copy(ADMINISTRATOR.begin(), ADMINISTRATOR.end(), found);
    return true;
}
