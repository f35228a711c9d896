// Windows launchers: the PE image's machine and its payload slot, found
// through the PE section table as the ELF slot is found through the ELF
// section headers; and the system a launcher image is for.
#ifndef TOOLS_PAYLOAD_PE_IMAGE_H
#define TOOLS_PAYLOAD_PE_IMAGE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr uint16_t PE_MACHINE_I386 = 0x014C;
inline constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;

// True when the image starts as a PE file does ("MZ", then "PE\0\0" where
// the DOS header points).
bool IsPeImage(std::span<const uint8_t> image);

// The COFF header's machine; nullopt when the image is no PE file.
std::optional<uint16_t> PeMachine(std::span<const uint8_t> image);

// The file offset of the section named .payload_slot: a section header's
// name holds "/N" for a name longer than eight bytes, N the decimal offset
// of the name in the COFF string table (behind the symbol table). nullopt
// when there is no such section, two of them, or one without four bytes of
// file data.
std::optional<uint64_t> FindPePayloadSlot(std::span<const uint8_t> image);

// Where a PE image keeps what the builder fills and the readers check: the
// optional header's checksum and data directories, and the section table.
// nullopt from ReadPeHeaders when the image is no PE file or they lie
// outside it.
struct PeHeaders {
    uint64_t checksumAt = 0;    // the optional header's CheckSum field
    uint64_t directoriesAt = 0; // the data directories, 8 bytes each
    uint32_t directoryCount = 0;
    uint64_t sectionsAt = 0; // the section table, 40 bytes each
    uint32_t sectionCount = 0;
};
std::optional<PeHeaders> ReadPeHeaders(std::span<const uint8_t> image);

inline constexpr uint32_t PE_DIRECTORY_RESOURCE = 2;
inline constexpr uint32_t PE_DIRECTORY_SECURITY = 4; // its address is a file offset

// A data directory: its address (an RVA; a file offset for the security
// directory) and size, both 0 when the image has none.
struct PeDirectory {
    uint32_t address = 0, size = 0;
};
PeDirectory ReadPeDirectory(std::span<const uint8_t> image, const PeHeaders &headers,
                            uint32_t index);

// The file offset of `size` bytes at `rva`, inside one section's file data;
// nullopt when they are not all there.
std::optional<uint64_t> PeFileOffset(std::span<const uint8_t> image, const PeHeaders &headers,
                                     uint32_t rva, uint32_t size);

// The image's checksum as the system's loader computes it (the 16-bit sum of
// the file with carries folded in, the CheckSum field taken as zero, plus
// the file's length), fed in pieces. Every piece but the last must have an
// even length.
class PeChecksum {
  public:
    explicit PeChecksum(uint64_t checksumAt) : checksumAt_(checksumAt) {}
    void Add(std::span<const uint8_t> bytes);
    uint32_t Value() const;

  private:
    uint64_t checksumAt_, position_ = 0, sum_ = 0;
};

// "linux-x64", "windows-x64", ... for a launcher image, from its ELF or PE
// header; "unknown" when its format or machine is none of them.
std::string ImageTarget(std::span<const uint8_t> image);

#endif
