// The resources of a Windows launcher or engine that the builder fills for
// each installer: the version resource (from the product's name, version,
// publisher and description) and the manifest's execution level. Both are
// linked in with room to spare (resources/) and rewritten in place; the
// version block's unused room is then given back (the resources behind it
// move down, the file shrinks by whole file-alignment units).
#ifndef TOOLS_PAYLOAD_PE_RESOURCES_H
#define TOOLS_PAYLOAD_PE_RESOURCES_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t PE_RESOURCE_VERSION = 16;
inline constexpr uint32_t PE_RESOURCE_MANIFEST = 24;

// A resource's data (its first language): where its data entry stands (its
// size is at entryAt + 4), where its bytes are, how many there are.
struct PeResource {
    uint64_t entryAt = 0, dataAt = 0;
    uint32_t size = 0;
};

// The resource of numeric type and id; nullopt when the image has none or
// its resource tree leaves the image.
std::optional<PeResource> FindPeResource(std::span<const uint8_t> image, uint32_t type,
                                         uint32_t id);

// What the version resource says. Empty texts are left out.
struct VersionText {
    std::string product, version, publisher, description; // UTF-8
};

// The four numbers of a version for the resource's fixed part: the leading
// dot-separated numbers of `version` ("1.2.3-beta" gives 1, 2, 3, 0), each
// at most 65535; 0 where there is none.
std::array<uint16_t, 4> VersionNumbers(const std::string &version);

// A VS_VERSIONINFO block: the fixed part (the file's type and system as in
// `old`, the block linked in) and the texts in US English, Unicode.
std::vector<uint8_t> MakeVersionBlock(const VersionText &text, std::span<const uint8_t> old);

// Replaces the version resource with one that says `text`, and gives back
// the room it leaves. False, the image unchanged, when it has none; an error
// text when the new block does not fit in the room the linked one had.
bool FillVersionResource(std::vector<uint8_t> &image, const VersionText &text, std::string &error);

// Changes the manifest's execution level from asInvoker to
// requireAdministrator. False when the image has no manifest with the
// linked-in level.
bool RequireAdministrator(std::vector<uint8_t> &image);

#endif
