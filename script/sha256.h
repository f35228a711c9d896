// SHA-256 of our own, for the installer's engine as for the tools: the engine
// is carried in every installer and may need nothing beyond the C library.
// Where the processor has SHA instructions (x86 SHA extensions) the blocks go
// through them; elsewhere through portable code, with the same results.
#ifndef SCRIPT_SHA256_H
#define SCRIPT_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

// A digest built piece by piece: Update any number of times, then Finish
// once (after which the context starts again, empty).
class Sha256Context {
  public:
    Sha256Context() { Reset(); }
    void Reset();
    void Update(const void *bytes, size_t count);
    Sha256Digest Finish();

  private:
    uint32_t state_[8];
    uint64_t total_;    // bytes taken so far
    uint8_t block_[64]; // a block not yet complete
    size_t used_;       // bytes of it filled
};

Sha256Digest Sha256(const void *bytes, size_t count);

// 64 lowercase hex digits.
std::string Sha256Hex(const Sha256Digest &digest);

// Exactly 64 hex digits (lowercase only, as written); false otherwise.
bool ParseSha256Hex(std::string_view text, Sha256Digest &digest);

// Whether the blocks go through the processor's SHA instructions. Tests turn
// them off to check the portable code against the same vectors.
bool Sha256UsesProcessor();
void Sha256AllowProcessor(bool allowed);

#endif
