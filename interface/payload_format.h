/*
 * The payload that a builder appends to the launcher, as every reader and
 * writer of it sees it. Compiles as C and as C++.
 *
 * The launcher's payload slot holds the file offset of a 34-byte header,
 * little-endian throughout:
 *
 *   +0   flags                 PF_* below
 *   +2   gradientStart[3]      red, green, blue of the top band (signed 16-bit)
 *   +8   gradientDelta[3]      bottom band minus top band (signed 16-bit)
 *   +14  scriptSize            unpacked size of stream 1, the install script
 *   +18  scriptPacked          stored length of stream 1, framing included
 *   +22  enginePacked          stored length of stream 2, the engine library
 *   +26  headerSpare1          for the engine
 *   +30  headerSpare2          for the engine
 *
 * Stream 1 follows the header, stream 2 follows stream 1, and the engine's
 * own streams follow stream 2. Each stream is raw Deflate in one of two
 * framings: plain (the packed data, then its CRC-32) or ZIP (a local file
 * header with a name, then the packed data, nothing behind it).
 */
#ifndef INTERFACE_PAYLOAD_FORMAT_H
#define INTERFACE_PAYLOAD_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Header flags (PayloadHeader.flags, InstallContext.payloadFlags) ---- */

#define PF_WINDOWMODE 0x0003 /* WINDOWMODE_* below */
#define PF_CAPTION 0x0008    /* captioned window; clear: a sizeable popup */
#define PF_PALETTE 0x0080    /* build the gradient palette at start-up */
#define PF_ZIPFRAMES 0x0100  /* streams behind ZIP local headers, no trailing CRC */
#define PF_NOGRADIENT 0x1000 /* start with backgroundStyle 1 */

#define WINDOWMODE_MAXIMIZED 0
#define WINDOWMODE_THREEQUARTER 1
#define WINDOWMODE_HIDDENFULL 2
#define WINDOWMODE_HIDDEN 3

/* ---- The header --------------------------------------------------------- */

#define PAYLOAD_HEADER_SIZE 34

typedef struct __attribute__((packed, aligned(2))) PayloadHeader {
    uint16_t flags;
    int16_t gradientStart[3];
    int16_t gradientDelta[3];
    uint32_t scriptSize;
    uint32_t scriptPacked;
    uint32_t enginePacked;
    uint32_t headerSpare1;
    uint32_t headerSpare2;
} PayloadHeader;

#ifdef __cplusplus
#define PAYLOAD_FORMAT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PAYLOAD_FORMAT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
PAYLOAD_FORMAT_ASSERT(sizeof(PayloadHeader) == PAYLOAD_HEADER_SIZE, "header size");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, gradientStart) == 2, "gradientStart offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, gradientDelta) == 8, "gradientDelta offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, scriptSize) == 14, "scriptSize offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, scriptPacked) == 18, "scriptPacked offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, enginePacked) == 22, "enginePacked offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, headerSpare1) == 26, "headerSpare1 offset");
PAYLOAD_FORMAT_ASSERT(offsetof(PayloadHeader, headerSpare2) == 30, "headerSpare2 offset");

/* ---- Stream framings ---------------------------------------------------- */

/* Plain: the CRC-32 of the unpacked data behind the packed data. */
#define PLAIN_TRAILER_SIZE 4

/* ZIP: a local file header, then its name, then the packed data. */
#define ZIP_LOCAL_HEADER_SIZE 30
#define ZIP_CRC_OFFSET 14         /* CRC-32, then packed and unpacked sizes */
#define ZIP_FIELDS_SIZE 16        /* CRC-32, sizes, name length, extra length */
#define ZIP_NAME_LENGTH_OFFSET 26 /* 16-bit length of the name behind the header */

/* ---- Where the engine's streams lie ------------------------------------- */

/* A stream's offset in the install script counts from the end of stream 2,
 * so that the size of the script itself moves nothing it records. */
static inline uint64_t PayloadStreamBase(uint32_t payloadOffset, uint32_t scriptPacked,
                                         uint32_t enginePacked) {
    return (uint64_t)payloadOffset + PAYLOAD_HEADER_SIZE + scriptPacked + enginePacked;
}

/* ---- Volumes ------------------------------------------------------------ */

/* Volume 1 is the installer itself; volume N >= 2 is the installer's name
 * with ".N" appended (beside it, or in the folder the user names), holding
 * the payload's next bytes with no header of its own. */
#define FIRST_FURTHER_VOLUME 2

/* A Deflate decoder may look a few bytes past a stream's last code to fill
 * its bit buffer: more than this many reads past the end of the last volume
 * mean it is decoding bytes that are not there. */
#define PAYLOAD_LOOKAHEAD_LIMIT 8

#ifdef __cplusplus
}

#include <cstdio>
#include <string>

/* The file name of volume `number` (>= FIRST_FURTHER_VOLUME) of `installer`. */
inline std::string VolumeFileName(const std::string &installer, unsigned number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%u", number);
    return installer + suffix;
}
#endif

#endif
