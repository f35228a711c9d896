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

// "linux-x64", "windows-x64", ... for a launcher image, from its ELF or PE
// header; "unknown" when its format or machine is none of them.
std::string ImageTarget(std::span<const uint8_t> image);

#endif
