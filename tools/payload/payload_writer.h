// Writing an installer's payload: the 34-byte header, the two stream
// framings, and the launcher's payload slot.
//
// Streams are raw Deflate made by zlib and checksummed with zlib's crc32, so
// the launcher's own decoder is always fed by an encoder we did not write.
// All numbers are little-endian.
#ifndef TOOLS_PAYLOAD_PAYLOAD_WRITER_H
#define TOOLS_PAYLOAD_PAYLOAD_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "payload_format.h"

// The header in its byte order, whatever the host's.
std::array<uint8_t, PAYLOAD_HEADER_SIZE> EncodePayloadHeader(const PayloadHeader &h);
PayloadHeader DecodePayloadHeader(const uint8_t bytes[PAYLOAD_HEADER_SIZE]);

// Raw Deflate of `data` with zlib at `level` and `strategy` (Z_DEFAULT_STRATEGY
// is 0), framed by FrameStream. An empty result only if zlib fails.
std::vector<uint8_t> PackStream(std::span<const uint8_t> data, bool zipFraming, int level = 9,
                                int strategy = 0, std::string_view zipName = "");

// Frames Deflate data that is already made. Plain: the data, then the CRC-32
// (4 bytes). ZIP: a 30-byte local file header (method 8, no time stamp, no
// extra field) with the name, then the data, nothing behind it.
std::vector<uint8_t> FrameStream(std::span<const uint8_t> deflateData, uint32_t crc,
                                 uint32_t unpackedSize, bool zipFraming,
                                 std::string_view zipName = "");

// The framing before and after a stream's Deflate data, for a stream that is
// written in pieces: FrameStream is StreamLead, the data, StreamTrail.
std::vector<uint8_t> StreamLead(uint32_t crc, uint32_t deflateSize, uint32_t unpackedSize,
                                bool zipFraming, std::string_view zipName);
std::vector<uint8_t> StreamTrail(uint32_t crc, bool zipFraming);

// zlib's CRC-32 of `data`.
uint32_t StreamCrc(std::span<const uint8_t> data);

// The file offset of the launcher's .payload_slot section, found through the
// ELF section headers (32- or 64-bit, little-endian) or, for a Windows
// launcher, the PE section table (pe_image.h); nullopt when the image is no
// such file, has no such section, or the section is not exactly four bytes of
// file data.
std::optional<uint64_t> FindPayloadSlot(std::span<const uint8_t> elfImage);

// Writes payloadOffset into the slot; false (image unchanged) without a slot.
bool WritePayloadSlot(std::vector<uint8_t> &elfImage, uint32_t payloadOffset);

// Cuts the section table of a stripped ELF launcher or engine down to what
// an installer is read by: .payload_slot where there is one (FindPayloadSlot
// finds it as before) and .gnu_debuglink for gdb, with a table of their
// names; the rest of the table, and whatever only it described, goes. What
// the program headers load stays byte for byte. False, image unchanged, for
// anything else: a PE image, an unstripped build (its symbols name the
// functions in sanitizer reports), a table that is damaged.
bool TrimElfSectionTable(std::vector<uint8_t> &elfImage);

#endif
