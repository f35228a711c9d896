// The uninstaller an install leaves in its target: the installer's own
// launcher (its payload slot already pointing where the header goes) and its
// engine's stream, taken from the running installer's open file, with the
// manifest as stream 1. The engine that runs it finds a manifest where a
// script would be, and uninstalls.
//
// Stream 1 is written as stored Deflate blocks (no compressor in the engine),
// in the installer's own framing.
#include <algorithm>
#include <array>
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

// Raw Deflate in stored blocks of at most 65,535 bytes each, of a text of
// `total` bytes handed on in pieces of any length: each block's head goes
// before its first byte, its length known from `total`.
class StoredDeflate {
  public:
    StoredDeflate(int out, uint64_t size) : fd(out), total(size) {}
    static uint64_t Length(uint64_t size) {
        return size + 5 * std::max<uint64_t>(1, (size + 65534) / 65535);
    }
    bool Put(std::string_view piece) {
        while (!piece.empty()) {
            if (at % 65535 == 0 && !Head())
                return false;
            size_t length = size_t(std::min<uint64_t>(piece.size(), 65535 - at % 65535));
            if (!WriteAll(fd, piece.substr(0, length)))
                return false;
            at += length;
            piece.remove_prefix(length);
        }
        return true;
    }
    bool Finish() { // the one empty block of an empty text
        return total != 0 || Head();
    }

  private:
    bool Head() {
        uint64_t length = std::min<uint64_t>(total - at, 65535);
        std::string head(1, char(at + length == total ? 1 : 0)); // BFINAL, BTYPE 00
        PutLe16(head, uint32_t(length));
        PutLe16(head, uint32_t(~length & 0xFFFF));
        return WriteAll(fd, head);
    }
    int fd;
    uint64_t total, at = 0;
};

} // namespace

uint32_t Crc32(uint32_t crc, std::string_view bytes) {
    // Made at the first call into a plain table: a local static's guard would
    // bring in the C++ runtime's exception paths, which the carried engine
    // leaves out.
    static uint32_t table[256];
    if (table[1] == 0)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            for (int bit = 0; bit < 8; ++bit)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            table[b] = c;
        }
    crc = ~crc;
    for (unsigned char byte : bytes)
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    return ~crc;
}

bool WriteUninstaller(int fd, const Manifest &manifest, uint64_t textSize, uint32_t crc,
                      uint64_t &size) {
    const InstallContext *ctx = engineRun.context;
    bool zip = (ctx->payloadFlags & PF_ZIPFRAMES) != 0;
    uint64_t packed = StoredDeflate::Length(textSize);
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
        PutLe32(head, uint32_t(textSize));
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
    header.scriptSize = uint32_t(textSize);
    header.scriptPacked = uint32_t(head.size() + packed + tail.size());
    StoredDeflate blocks(fd, textSize);
    if (!CopyInstaller(0, ctx->payloadOffset, fd) ||
        !WriteAll(fd, std::string_view(reinterpret_cast<const char *>(&header), sizeof header)) ||
        !WriteAll(fd, head) ||
        !WriteManifest(manifest, [&](std::string_view piece) { return blocks.Put(piece); }) ||
        !blocks.Finish() || !WriteAll(fd, tail) ||
        !CopyInstaller(uint64_t(ctx->payloadOffset) + PAYLOAD_HEADER_SIZE + ctx->scriptPacked,
                       ctx->enginePacked, fd))
        return false;
    size = uint64_t(ctx->payloadOffset) + sizeof header + header.scriptPacked + ctx->enginePacked;
    return true;
}
