// The uninstaller an install leaves in its target: the installer's own
// launcher (its payload slot already pointing where the header goes) and its
// engine's stream, taken from the running installer's open file, with the
// manifest as stream 1. The engine that runs it finds a manifest where a
// script would be, and uninstalls.
//
// Stream 1 is written as stored Deflate blocks (no compressor in the engine),
// in the installer's own framing.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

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

// `count` bytes of the installer's first volume from `offset`, copied to
// `fd` a piece at a time: the installer may be far larger than memory should.
bool CopyInstaller(uint64_t offset, uint64_t count, int fd) {
    std::vector<char> piece(64 * 1024);
    while (count > 0) {
        size_t want = size_t(std::min<uint64_t>(count, piece.size()));
        long n = pread(engineRun.context->hPayload, piece.data(), want, off_t(offset));
        if (n <= 0) {
            errno = n < 0 ? errno : EIO;
            return false;
        }
        if (!WriteAll(fd, std::string_view(piece.data(), size_t(n))))
            return false;
        offset += uint64_t(n);
        count -= uint64_t(n);
    }
    return true;
}

// Raw Deflate of `data` in stored blocks of at most 65,535 bytes each,
// written to `fd` block by block; its length is PackedLength(data.size()).
bool WriteStoredDeflate(int fd, std::string_view data) {
    size_t at = 0;
    do {
        size_t length = std::min<size_t>(data.size() - at, 65535);
        std::string head(1, char(at + length == data.size() ? 1 : 0)); // BFINAL, BTYPE 00
        PutLe16(head, uint32_t(length));
        PutLe16(head, uint32_t(~length & 0xFFFF));
        if (!WriteAll(fd, head) || !WriteAll(fd, data.substr(at, length)))
            return false;
        at += length;
    } while (at < data.size());
    return true;
}

uint64_t PackedLength(size_t size) {
    return size + 5 * std::max<uint64_t>(1, (uint64_t(size) + 65534) / 65535);
}

} // namespace

bool WriteUninstaller(int fd, const std::string &manifest, uint64_t &size) {
    const InstallContext *ctx = engineRun.context;
    bool zip = (ctx->payloadFlags & PF_ZIPFRAMES) != 0;
    uint64_t packed = PackedLength(manifest.size());
    uint32_t crc = Crc32(manifest);
    std::string head; // what comes before the stored blocks
    if (zip) {
        static const char NAME[] = "install.script";
        PutLe32(head, 0x04034B50);
        PutLe16(head, 20); // version needed
        PutLe16(head, 0);  // flags
        PutLe16(head, 8);  // Deflate
        PutLe32(head, 0);  // time and date
        PutLe32(head, crc);
        PutLe32(head, uint32_t(packed));
        PutLe32(head, uint32_t(manifest.size()));
        PutLe16(head, sizeof NAME - 1);
        PutLe16(head, 0); // extra field
        head.append(NAME, sizeof NAME - 1);
    }
    std::string tail; // and after them
    if (!zip)
        PutLe32(tail, crc);
    PayloadHeader header;
    if (pread(ctx->hPayload, &header, sizeof header, off_t(ctx->payloadOffset)) !=
        long(sizeof header)) {
        errno = errno ? errno : EIO;
        return false;
    }
    header.scriptSize = uint32_t(manifest.size());
    header.scriptPacked = uint32_t(head.size() + packed + tail.size());
    if (!CopyInstaller(0, ctx->payloadOffset, fd) ||
        !WriteAll(fd, std::string_view(reinterpret_cast<const char *>(&header), sizeof header)) ||
        !WriteAll(fd, head) || !WriteStoredDeflate(fd, manifest) || !WriteAll(fd, tail) ||
        !CopyInstaller(uint64_t(ctx->payloadOffset) + PAYLOAD_HEADER_SIZE + ctx->scriptPacked,
                       ctx->enginePacked, fd))
        return false;
    size = uint64_t(ctx->payloadOffset) + sizeof header + header.scriptPacked + ctx->enginePacked;
    return true;
}
