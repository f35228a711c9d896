// One file's stream through the extractor: where it starts in which volume,
// its framing, the extractor's output gathered into large writes, and what
// the extraction came to. FileWrite is the engine's entry point for that
// output.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "engine_state.h"
#include "sha256_worker.h"
#include "text_format.h"
#include "windows.h"

ENGINE_EXPORT uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count);

namespace {

// The extractor's 32 KB pieces are gathered into larger writes; a file's
// output stops at the size its script records, and is hashed on its way
// when the script records a SHA-256: piece by piece, or, for a large file,
// by a worker thread that hashes and writes one buffer while the extractor
// fills the other, so that the hash costs the install little time.
constexpr uint64_t WORKER_FROM = 8u << 20; // bytes: a thread costs less than hashing them
// The target of a stream decoded into memory (ExtractFileInto), which no
// descriptor is.
constexpr uint32_t MEMORY_OUTPUT = DISCARD_OUTPUT - 1;
struct FileOutput {
    uint32_t target = DISCARD_OUTPUT; // a descriptor, DISCARD_OUTPUT (/CHECK) or MEMORY_OUTPUT
    uint8_t *memory = nullptr;        // MEMORY_OUTPUT's: room for `limit` bytes
    uint64_t limit = 0;               // the size the script records
    uint64_t written = 0;             // bytes taken for this file
    bool overflow = false;
    bool hashing = false;  // piece by piece, here
    bool threaded = false; // buffer by buffer, by the worker
    Sha256Context sha;
    Sha256Worker worker;
    size_t used = 0;
    int current = 0; // the buffer being filled
    uint8_t buffers[2][256 * 1024];
};
FileOutput output;

bool FlushOutput() {
    uint8_t *buffer = output.buffers[output.current];
    if (output.threaded) {
        bool handed = output.worker.Hand(buffer, output.used, static_cast<int>(output.target));
        output.current ^= 1;
        output.used = 0;
        if (!handed)
            engineRun.writeErrno = output.worker.Wait();
        return handed;
    }
    for (size_t done = 0; done < output.used;) {
        ssize_t n = write(static_cast<int>(output.target), buffer + done, output.used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            engineRun.writeErrno = n < 0 ? errno : ENOSPC;
            output.used = 0;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    output.used = 0;
    return true;
}

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes of framing in front of the packed data: the ZIP local header and its
// name, read from the stream itself, which also gives the stream's CRC-32;
// none in the plain framing.
uint32_t LeadingFraming(HFILE file, LONG position, uint32_t &streamCrc) {
    if (!(engineRun.context->payloadFlags & PF_ZIPFRAMES))
        return 0;
    uint8_t header[ZIP_LOCAL_HEADER_SIZE];
    UINT got = _lread(file, header, sizeof header);
    _llseek(file, position, 0);
    if (got != sizeof header)
        return ZIP_LOCAL_HEADER_SIZE;
    streamCrc = Le32(header + ZIP_CRC_OFFSET);
    return ZIP_LOCAL_HEADER_SIZE +
           (header[ZIP_NAME_LENGTH_OFFSET] | (header[ZIP_NAME_LENGTH_OFFSET + 1] << 8));
}

// Bytes of the installer from a trailer on: the trailers of the small
// streams that follow come from them, one read for hundreds of files. Kept
// for volume 1 only, the launcher's handle, which stays open and is never
// swapped for another disk.
struct TrailerWindow {
    off_t start = 0;
    size_t count = 0; // 0: nothing kept
    uint8_t bytes[16 * 1024];
};
TrailerWindow trailers;

// The plain framing's CRC-32, behind the packed data where the reader
// stopped: readPos - readBias in the volume it ended in (a stream whose
// trailer could not be read has already failed, and gets a value of none).
uint32_t PlainTrailerCrc(const InstallContext *ctx) {
    TrailerWindow &w = trailers;
    off_t at = off_t(ctx->readPos - ctx->readBias);
    bool first = engineRun.currentVolume == 1;
    if (!first || w.count < PLAIN_TRAILER_SIZE || at < w.start ||
        size_t(at - w.start) > w.count - PLAIN_TRAILER_SIZE) {
        ssize_t n = pread(ctx->hPayload, w.bytes, first ? sizeof w.bytes : PLAIN_TRAILER_SIZE, at);
        w.start = at;
        w.count = n > 0 ? size_t(n) : 0;
        if (w.count < PLAIN_TRAILER_SIZE) {
            w.count = 0;
            return 0;
        }
    }
    uint32_t crc = Le32(w.bytes + (at - w.start));
    if (!first)
        w.count = 0;
    return crc;
}

// Where the payload's handle stands after the last stream that ended in the
// volume it began in: the next stream, when it follows, needs no seek.
struct PayloadPosition {
    HFILE file = HFILE_ERROR;
    uint32_t volume = 0;
    LONG at = -1;
};
PayloadPosition payloadPosition;

// What the extraction of `file` came to, in the order that names the real
// cause: a volume, the size, the writing, the data, a cancel, the checksums.
int16_t ExtractionOutcome(const ScriptFile &file, uint16_t r, uint32_t streamCrc,
                          const Sha256Digest &digest, std::string &error) {
    InstallContext *ctx = engineRun.context;
    // Messages are composed only on failure: an install of many files passes
    // here for each.
    const char *name = file.name.c_str();
    if (engineRun.volumeLonger) {
        Format(error, "\"%s\": %s", name, engineRun.volumeProblem.c_str());
        return RESULT_BAD_DATA;
    }
    if (engineRun.volumeMissing) {
        Format(error, "\"%s\": %s", name, engineRun.volumeProblem.c_str());
        return RESULT_MISSING_VOLUME;
    }
    if (engineRun.volumeTruncated) {
        Format(error, "\"%s\": volume %" PRIu32 " ends early (truncated or unreadable)", name,
               engineRun.currentVolume);
        return RESULT_BAD_DATA;
    }
    if (output.overflow) {
        Format(error,
               "\"%s\": the data unpacks to more than the %" PRIu64
               " bytes that the script records",
               name, file.size);
        return RESULT_BAD_DATA;
    }
    if (engineRun.writeErrno || ctx->extractStatus == EXTRACT_WRITEFAILED) {
        Format(error, "cannot write \"%s\": %s", name,
               std::strerror(engineRun.writeErrno ? engineRun.writeErrno : EIO));
        return RESULT_WRITE_FAILED;
    }
    if (engineRun.lookAheadAborted || (r != 0 && !ctx->abortFlag)) {
        Format(error, "\"%s\": bad Deflate data", name);
        return RESULT_BAD_DATA;
    }
    if (ctx->abortFlag) {
        error = CANCELLED;
        return RESULT_CANCELLED;
    }
    if (ctx->extractStatus != EXTRACT_OK) {
        Format(error, "\"%s\": the data is damaged (CRC-32 mismatch)", name);
        return RESULT_BAD_DATA;
    }
    if (output.written != file.size) {
        Format(error, "\"%s\": the data unpacks to %" PRIu64 " bytes, the script records %" PRIu64,
               name, output.written, file.size);
        return RESULT_BAD_DATA;
    }
    if (streamCrc != file.crc) {
        Format(error,
               "\"%s\": the stream's CRC-32 is %08" PRIx32 ", the script records %08" PRIx32
               " (a substituted stream)",
               name, streamCrc, file.crc);
        return RESULT_BAD_DATA;
    }
    if (file.sha256 && digest != *file.sha256) {
        Format(error,
               "\"%s\": the data's SHA-256 is not the one the script records (a "
               "substituted stream)",
               name);
        return RESULT_BAD_DATA;
    }
    return RESULT_INSTALLED;
}

} // namespace

void ForgetTrailers() {
    trailers.count = 0;
}

int16_t ExtractFile(const ScriptFile &file, uint32_t target, std::string &error) {
    InstallContext *ctx = engineRun.context;
    uint32_t start = engineRun.streamBase + file.offset;
    if (!SwitchToVolume(file.volume)) {
        Format(error, "\"%s\": %s", file.name.c_str(), engineRun.volumeProblem.c_str());
        return RESULT_MISSING_VOLUME;
    }
    if (CrossesLongVolume(start, uint64_t(start) + file.packed)) {
        Format(error, "\"%s\": %s", file.name.c_str(), engineRun.volumeProblem.c_str());
        return RESULT_BAD_DATA;
    }
    LONG local = static_cast<LONG>(start - VolumeStart(file.volume));
    if (ctx->hPayload != payloadPosition.file ||
        engineRun.currentVolume != payloadPosition.volume || local != payloadPosition.at)
        _llseek(ctx->hPayload, local, 0);
    payloadPosition = PayloadPosition();
    uint32_t streamCrc = 0;
    ctx->readPos = start + LeadingFraming(ctx->hPayload, local, streamCrc);
    ctx->readBias = VolumeStart(file.volume);
    engineRun.volumeMissing = engineRun.volumeTruncated = engineRun.volumeLonger = false;
    engineRun.lookAheadAborted = false;
    engineRun.lookAheadPrompts = 0;
    engineRun.writeErrno = 0;
    output.target = target;
    output.limit = file.size;
    output.written = 0;
    output.overflow = false;
    output.threaded = file.sha256 && target != DISCARD_OUTPUT && target != MEMORY_OUTPUT &&
                      file.size >= WORKER_FROM && output.worker.Start();
    output.hashing = file.sha256 && !output.threaded;
    output.sha.Reset();
    output.used = 0;
    uint16_t r = ctx->extractProc(ctx->hPayload, target, file.packed);
    if (output.used && !engineRun.writeErrno)
        FlushOutput();
    Sha256Digest digest{};
    if (output.threaded) {
        if (int failed = output.worker.Wait(); failed && !engineRun.writeErrno)
            engineRun.writeErrno = failed;
        digest = output.worker.Finish();
        output.worker.Stop();
        output.threaded = false;
    } else if (output.hashing) {
        digest = output.sha.Finish();
    }
    output.target = DISCARD_OUTPUT;
    bool plain = !(ctx->payloadFlags & PF_ZIPFRAMES);
    if (plain && file.packed >= PLAIN_TRAILER_SIZE)
        streamCrc = PlainTrailerCrc(ctx);
    int16_t result = ExtractionOutcome(file, r, streamCrc, digest, error);
    // The reader read the whole stream, then its trailer.
    if (result == RESULT_INSTALLED && plain && engineRun.currentVolume == file.volume)
        payloadPosition = {ctx->hPayload, file.volume, LONG(local + file.packed)};
    return result;
}

int16_t ExtractFileInto(const ScriptFile &file, uint8_t *memory, std::string &error) {
    output.memory = memory;
    int16_t result = ExtractFile(file, MEMORY_OUTPUT, error);
    output.memory = nullptr;
    return result;
}

// The extractor's output for the temporary file whose descriptor is target
// (or, for /CHECK, for nothing; or into memory): gathered into large writes,
// and refused past the size the script records.
uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    if (target != output.target)
        return 0;
    if (count > output.limit - output.written) {
        output.overflow = true;
        return 0;
    }
    output.written += count;
    engineRun.bytesWritten += count;
    if (output.hashing)
        output.sha.Update(bytes, count);
    if (target == DISCARD_OUTPUT)
        return count;
    if (target == MEMORY_OUTPUT) {
        std::memcpy(output.memory + output.written - count, bytes, count);
        return count;
    }
    for (uint16_t done = 0; done < count;) {
        size_t room = sizeof output.buffers[0] - output.used;
        size_t piece = std::min<size_t>(room, count - done);
        std::memcpy(output.buffers[output.current] + output.used, bytes + done, piece);
        output.used += piece;
        done = static_cast<uint16_t>(done + piece);
        if (output.used == sizeof output.buffers[0] && !FlushOutput())
            return 0;
    }
    return count;
}
