// The uninstaller an install leaves in its target: the installer's own
// launcher (its payload slot already pointing where the header goes) and its
// engine's stream, taken from the running installer's open file, with the
// manifest as stream 1. The engine that runs it finds a manifest where a
// script would be, and uninstalls.
//
// Stream 1 is written as stored Deflate blocks (no compressor in the engine),
// in the installer's own framing.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "engine_state.h"
#include "product_life.h"
#include "windows.h"

namespace {

void PutLe16(std::string &out, uint32_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void PutLe32(std::string &out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// The CRC-32 of the payload's framings (reflected, polynomial 0xEDB88320),
// bit by bit: it runs once per install over the manifest alone.
uint32_t Crc32(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Raw Deflate of `data` in stored blocks of at most 65,535 bytes each.
std::string StoredDeflate(const std::string &data) {
    std::string out;
    size_t at = 0;
    do {
        size_t length = std::min<size_t>(data.size() - at, 65535);
        out.push_back(at + length == data.size() ? 1 : 0); // BFINAL, BTYPE 00
        PutLe16(out, uint32_t(length));
        PutLe16(out, uint32_t(~length & 0xFFFF));
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    return out;
}

// `count` bytes of the installer's first volume from `offset`.
bool ReadInstaller(uint64_t offset, size_t count, std::string &out) {
    size_t start = out.size();
    out.resize(start + count);
    for (size_t done = 0; done < count;) {
        long n = pread(engineRun.context->hPayload, &out[start + done], count - done,
                       off_t(offset + done));
        if (n <= 0) {
            errno = n < 0 ? errno : EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

bool BuildUninstaller(const std::string &manifest, std::string &bytes) {
    const InstallContext *ctx = engineRun.context;
    bool zip = (ctx->payloadFlags & PF_ZIPFRAMES) != 0;
    std::string packed = StoredDeflate(manifest), stream;
    uint32_t crc = Crc32(manifest);
    if (zip) {
        static const char NAME[] = "install.script";
        PutLe32(stream, 0x04034B50);
        PutLe16(stream, 20); // version needed
        PutLe16(stream, 0);  // flags
        PutLe16(stream, 8);  // Deflate
        PutLe32(stream, 0);  // time and date
        PutLe32(stream, crc);
        PutLe32(stream, uint32_t(packed.size()));
        PutLe32(stream, uint32_t(manifest.size()));
        PutLe16(stream, sizeof NAME - 1);
        PutLe16(stream, 0); // extra field
        stream.append(NAME, sizeof NAME - 1);
        stream += packed;
    } else {
        stream = packed;
        PutLe32(stream, crc);
    }
    bytes.clear();
    PayloadHeader header;
    if (!ReadInstaller(0, ctx->payloadOffset, bytes) ||
        pread(ctx->hPayload, &header, sizeof header, off_t(ctx->payloadOffset)) !=
            long(sizeof header))
        return false;
    header.scriptSize = uint32_t(manifest.size());
    header.scriptPacked = uint32_t(stream.size());
    bytes.append(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += stream;
    return ReadInstaller(uint64_t(ctx->payloadOffset) + PAYLOAD_HEADER_SIZE + ctx->scriptPacked,
                         ctx->enginePacked, bytes);
}
