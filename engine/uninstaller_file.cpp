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

void PutLe16(std::string &out, uint32_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void PutLe32(std::string &out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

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

// Positions in the uninstaller's file of what Finish puts right.
bool UninstallerWriter::Begin(int fd) {
    const InstallContext *ctx = engineRun.context;
    fd_ = fd;
    zip_ = (ctx->payloadFlags & PF_ZIPFRAMES) != 0;
    if (pread(ctx->hPayload, &header_, sizeof header_, off_t(ctx->payloadOffset)) !=
        long(sizeof header_)) {
        errno = errno ? errno : EIO;
        return false;
    }
    head_.clear();
    if (zip_) {
        static const char NAME[] = "install.script";
        PutLe32(head_, 0x04034B50);
        PutLe16(head_, 20); // version needed
        PutLe16(head_, 0);  // flags
        PutLe16(head_, 8);  // Deflate
        PutLe32(head_, 0);  // time and date
        PutLe32(head_, 0);  // CRC-32, packed and unpacked size: Finish's
        PutLe32(head_, 0);
        PutLe32(head_, 0);
        PutLe16(head_, sizeof NAME - 1);
        PutLe16(head_, 0); // extra field
        head_.append(NAME, sizeof NAME - 1);
    }
    position_ = uint64_t(ctx->payloadOffset) + sizeof header_ + head_.size();
    return CopyInstaller(0, ctx->payloadOffset, fd) &&
           WriteAll(fd,
                    std::string_view(reinterpret_cast<const char *>(&header_), sizeof header_)) &&
           WriteAll(fd, head_);
}

// Raw Deflate in stored blocks of at most 65,535 bytes each: each block's
// head goes before its first byte as a full block's, and Finish makes the
// last one's say its length and that it ends the stream.
bool UninstallerWriter::Put(std::string_view piece) {
    crc_ = Crc32(crc_, piece);
    while (!piece.empty()) {
        if (text_ % 65535 == 0) {
            lastHead_ = position_;
            if (!WriteAll(fd_, BlockHead(65535, false)))
                return false;
            position_ += 5;
        }
        size_t length = size_t(std::min<uint64_t>(piece.size(), 65535 - text_ % 65535));
        if (!WriteAll(fd_, piece.substr(0, length)))
            return false;
        text_ += length;
        position_ += length;
        piece.remove_prefix(length);
    }
    return true;
}

std::string UninstallerWriter::BlockHead(uint32_t length, bool last) {
    std::string head(1, char(last ? 1 : 0)); // BFINAL, BTYPE 00
    PutLe16(head, length);
    PutLe16(head, ~length & 0xFFFF);
    return head;
}

// Writes `bytes` at `at` in the file, then goes back to its end.
bool UninstallerWriter::Patch(uint64_t at, std::string_view bytes) {
    return lseek(fd_, off_t(at), SEEK_SET) == off_t(at) && WriteAll(fd_, bytes) &&
           lseek(fd_, 0, SEEK_END) >= 0;
}

bool UninstallerWriter::Finish(uint64_t &size) {
    const InstallContext *ctx = engineRun.context;
    uint64_t blocks = std::max<uint64_t>(1, (text_ + 65534) / 65535);
    uint64_t packed = text_ + 5 * blocks;
    bool headed = text_ == 0
                      ? WriteAll(fd_, BlockHead(0, true))
                      : Patch(lastHead_, BlockHead(uint32_t(text_ - (blocks - 1) * 65535), true));
    std::string tail; // what comes after the stored blocks
    if (!zip_)
        PutLe32(tail, crc_);
    header_.scriptSize = uint32_t(text_);
    header_.scriptPacked = uint32_t(head_.size() + packed + tail.size());
    std::string sizes; // the ZIP header's CRC-32 and sizes, at its 14th byte
    PutLe32(sizes, crc_);
    PutLe32(sizes, uint32_t(packed));
    PutLe32(sizes, uint32_t(text_));
    uint64_t headerAt = ctx->payloadOffset;
    if (!headed ||
        !Patch(headerAt,
               std::string_view(reinterpret_cast<const char *>(&header_), sizeof header_)) ||
        (zip_ && !Patch(headerAt + sizeof header_ + 14, sizes)) || !WriteAll(fd_, tail) ||
        !CopyInstaller(uint64_t(ctx->payloadOffset) + PAYLOAD_HEADER_SIZE + ctx->scriptPacked,
                       ctx->enginePacked, fd_))
        return false;
    size = uint64_t(ctx->payloadOffset) + sizeof header_ + header_.scriptPacked + ctx->enginePacked;
    return true;
}
