// SHA-256 (the algorithm of FIPS 180-4): the portable block function, and the
// same through the x86 SHA extensions where cpuid reports them.
#include "sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Computes SHA-256 digests of data that arrives in pieces of any size. Update gathers bytes into
// 64-byte blocks and hands whole ones to Compress, which picks the processor's instructions or the
// portable loop; Finish pads the message, reads the digest out of the state and resets the
// context. Both block functions take and leave the eight state words in the same order, so either
// can continue what the other began. The choice between them is shared by all contexts, while the
// state, the byte count and the partial block belong to each one.
#define SHA256_X86 1
#endif

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t Rotr(uint32_t x, int n) {
    // Needs `n` from 1 to 31: with 0 the left shift would be by 32, which is undefined for a
    // 32-bit value.
    return x >> n | x << (32 - n);
}

uint32_t Be32(const uint8_t *p) {
    // Each high byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted
    // by 24 would reach the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void CompressPortable(uint32_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks; --blocks, data += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = Be32(data + 4 * t);
        // Each later word depends on words 2, 7, 15 and 16 places back, so they have to be made in
        // ascending order.
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                 g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables move down one place from the last to the first, so each is copied
            // before it is overwritten; `e` takes the old `d` before `d` takes `c`.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, and the next block starts from
        // that sum.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef SHA256_X86
#define SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline
// A 32-bit Windows caller may come with its stack on 4 bytes, and the SSE
// code keeps values at 16: the function realigns its own frame there.
#ifdef __i386__
#define SHA_ENTRY __attribute__((target("sha,sse4.1"), force_align_arg_pointer))
#else
#define SHA_ENTRY __attribute__((target("sha,sse4.1")))
#endif

// Four rounds: the message words `m` (with their constants added) taken two
// at a time by the instruction, which keeps the state as ABEF and CDGH.
SHA_TARGET void Rounds4(__m128i &abef, __m128i &cdgh, __m128i m, const uint32_t *k) {
    // The constants are loaded unaligned, since K is only aligned for 32-bit words.
    __m128i wk = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(k)));
    // The instruction does two rounds and returns the new ABEF, while the old ABEF serves as the
    // new CDGH. Writing the first result to `cdgh` and the second to `abef` therefore leaves both
    // names right after four rounds. The shuffle brings the upper two words down, where the
    // instruction reads them.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// The next four message words from the last sixteen: a = W[t-16..t-13],
// b = W[t-12..t-9], c = W[t-8..t-5], d = W[t-4..t-1].
SHA_TARGET __m128i Schedule(__m128i a, __m128i b, __m128i c, __m128i d) {
    // msg1 adds the sigma of W[t-15] to W[t-16], and the alignr picks W[t-7..t-4] across `c` and
    // `d`. msg2 adds the sigma of W[t-2]; for the last two words that is a word it has just made
    // itself.
    __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(a, b), _mm_alignr_epi8(d, c, 4));
    return _mm_sha256msg2_epu32(x, d);
}

SHA_ENTRY void CompressShaNi(uint32_t state[8], const uint8_t *data, size_t blocks) {
    // Reverses the bytes within each 32-bit word, as the message is big-endian and the processor
    // little-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    // The vector names list the words from the highest lane down. These four steps regroup the
    // state from memory order into the ABEF and CDGH that the rounds need; it stays so for all
    // blocks and is turned back once after the loop.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks; --blocks, data += 64) {
        __m128i savedAbef = abef, savedCdgh = cdgh;
        const __m128i *in = reinterpret_cast<const __m128i *>(data);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in), swap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap);
        Rounds4(abef, cdgh, m0, K);
        Rounds4(abef, cdgh, m1, K + 4);
        Rounds4(abef, cdgh, m2, K + 8);
        Rounds4(abef, cdgh, m3, K + 12);
        for (int t = 16; t < 64; t += 16) {
            // Each vector is replaced by the words sixteen places later, so the arguments rotate
            // to keep the oldest first: once m0 holds W[16..19], m1 is the oldest.
            m0 = Schedule(m0, m1, m2, m3);
            Rounds4(abef, cdgh, m0, K + t);
            m1 = Schedule(m1, m2, m3, m0);
            Rounds4(abef, cdgh, m1, K + t + 4);
            m2 = Schedule(m2, m3, m0, m1);
            Rounds4(abef, cdgh, m2, K + t + 8);
            m3 = Schedule(m3, m0, m1, m2);
            Rounds4(abef, cdgh, m3, K + t + 12);
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool ProcessorHasSha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // CompressShaNi also uses a byte shuffle (SSSE3) and a blend (SSE4.1), so the SHA bit alone
    // would not be enough.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
        return false;
    // The && reads `b` only if the processor has leaf 7; otherwise it would still hold leaf 1's
    // value.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

// Asked once, at the first digest.
int processorSha = -1; // -1: not yet asked
#endif

bool allowProcessor = true;

void Compress(uint32_t state[8], const uint8_t *data, size_t blocks) {
#ifdef SHA256_X86
    if (allowProcessor && Sha256UsesProcessor()) {
        CompressShaNi(state, data, blocks);
        return;
    }
#endif
    CompressPortable(state, data, blocks);
}

} // namespace

bool Sha256UsesProcessor() {
#ifdef SHA256_X86
    // The processor's answer is kept apart from allowProcessor, so forbidding and allowing again
    // needs no new query.
    if (processorSha < 0)
        processorSha = ProcessorHasSha();
    return allowProcessor && processorSha;
#else
    return false;
#endif
}

void Sha256AllowProcessor(bool allowed) {
    // Takes effect at the next Compress, even in the middle of a digest.
    allowProcessor = allowed;
}

void Sha256Context::Reset() {
    std::memcpy(state_, INITIAL, sizeof state_);
    total_ = 0;
    used_ = 0;
}

void Sha256Context::Update(const void *bytes, size_t count) {
    if (count == 0)
        return; // an empty piece may come with no address at all
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    total_ += count;
    // Between calls used_ stays below 64. With 60 bytes held and 200 more coming, 4 complete the
    // block, 192 are compressed straight from the input as three blocks, and the last 4 are kept.
    if (used_) {
        size_t piece = count < 64 - used_ ? count : 64 - used_;
        std::memcpy(block_ + used_, p, piece);
        used_ += piece;
        p += piece;
        count -= piece;
        if (used_ < 64)
            return;
        Compress(state_, block_, 1);
        used_ = 0;
    }
    if (count >= 64) {
        Compress(state_, p, count / 64);
        p += count / 64 * 64;
        count %= 64;
    }
    std::memcpy(block_, p, count);
    used_ = count;
}

Sha256Digest Sha256Context::Finish() {
    // Taken before the padding goes through Update, which adds to total_ as well.
    uint64_t bits = total_ * 8;
    uint8_t tail[72] = {0x80};
    // The 0x80 byte and the 8 length bytes must fit: with 55 bytes held, `pad` is 1 and the block
    // is just filled; with 56 it is 64, which runs into a second block and uses all 72 bytes of
    // `tail`.
    size_t pad = (used_ < 56 ? 56 : 120) - used_;
    for (size_t i = 0; i < 8; ++i)
        tail[pad + i] = uint8_t(bits >> (56 - 8 * i));
    // This ends on a block boundary, so everything has been compressed when state_ is read.
    Update(tail, pad + 8);
    Sha256Digest digest;
    for (size_t i = 0; i < 32; ++i)
        digest[i] = uint8_t(state_[i / 4] >> (24 - 8 * (i % 4)));
    Reset();
    return digest;
}

Sha256Digest Sha256(const void *bytes, size_t count) {
    Sha256Context context;
    context.Update(bytes, count);
    return context.Finish();
}

std::string Sha256Hex(const Sha256Digest &digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = DIGITS[digest[i] >> 4];
        text[2 * i + 1] = DIGITS[digest[i] & 15];
    }
    return text;
}

bool ParseSha256Hex(std::string_view text, Sha256Digest &digest) {
    if (text.size() != 64)
        return false;
    for (size_t i = 0; i < 64; ++i) {
        char c = text[i];
        // Capital letters are refused, so a digest has one accepted spelling, the one Sha256Hex
        // writes.
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            return false;
        uint8_t &byte = digest[i / 2];
        // The first digit of a pair overwrites the old byte and the second is merged in: "a3"
        // gives 0xa0, then 0xa3. A bad digit later on leaves the earlier bytes changed.
        byte = i % 2 ? uint8_t(byte | v) : uint8_t(v << 4);
    }
    return true;
}
