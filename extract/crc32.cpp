/*
 * CRC-32 of the ZIP format (reflected polynomial 0xEDB88320): sixteen bytes
 * at a time by table slices, or, where the processor multiplies without
 * carries, sixty-four (or with 256-bit multiplies 128) at a time by folding.
 * All give the same register.
 */
#include <string.h>

#include <bit>

#include "extract_internal.h"

/* Chosen once: the widest carry-less multiply the processor has, if any.
 * (A plain variable, not a guarded static: the launcher carries no C++
 * runtime for it.) */
int crcFolding = -1;

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_BY_MULTIPLICATION 1
#endif

static uint32_t Load32(const uint8_t *bytes) {
    uint32_t word;
    memcpy(&word, bytes, 4);
    return std::endian::native == std::endian::little ? word : __builtin_bswap32(word);
}

/* By the slices: crcSlices[k][b] is the register change of byte b followed
 * by k zero bytes, so sixteen bytes fold in one step of sixteen lookups. */
uint32_t CrcBySlices(uint32_t crc, const uint8_t *buffer, size_t count) {
    const uint32_t(*t)[256] = crcSlices;
    for (; count >= 16; count -= 16, buffer += 16) {
        uint32_t w0 = Load32(buffer) ^ crc, w1 = Load32(buffer + 4);
        uint32_t w2 = Load32(buffer + 8), w3 = Load32(buffer + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
              t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
              t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    }
    for (; count > 0; count--, buffer++)
        crc = (crc >> 8) ^ crcTable[(crc ^ *buffer) & 0xFF];
    return crc;
}

/* The reflected table of polynomial 0xEDB88320, then each further slice
 * derived from the one before it. */
void BuildCrcTables(uint32_t (*slices)[256]) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        slices[0][i] = c;
    }
    for (int k = 1; k < CRC_SLICES; k++)
        for (int i = 0; i < 256; i++) {
            uint32_t previous = slices[k - 1][i];
            slices[k][i] = (previous >> 8) ^ slices[0][previous & 0xFF];
        }
}

#ifdef CRC_BY_MULTIPLICATION

/* Folding (the reflected form of the method for generic polynomials): four
 * 128-bit lanes are each multiplied by x^(512+32) and x^(512-32) mod P and
 * added to the data 64 bytes on; then the lanes fold into one by the
 * constants for 128 bits, the 128 bits reduce to 64 (x^64 mod P) and the 64
 * to the 32-bit remainder (Barrett reduction with floor(x^64 / P) and P).
 *
 * The constants are derived below at compile time from the polynomial, so
 * that a reader can check them: x^n mod P bit-reflected (x^0 in the top
 * bit of 32) and shifted one place, as the reflected method takes them;
 * the Barrett pair reflected in 33 bits. The static_asserts give the
 * values as numbers. */
constexpr uint64_t CRC_POLYNOMIAL = 0x104C11DB7; /* x^32 + x^26 + ... + 1, unreflected */

constexpr uint64_t Reflected(uint64_t value, int bits) {
    uint64_t out = 0;
    for (int i = 0; i < bits; i++)
        out |= ((value >> i) & 1) << (bits - 1 - i);
    return out;
}

/* x^n mod P, by n multiplications by x. */
constexpr uint64_t XPowerModP(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; i++) {
        r <<= 1;
        if ((r >> 32) & 1)
            r ^= CRC_POLYNOMIAL;
    }
    return r;
}

/* floor(x^64 / P), by long division over GF(2): the dividend's bits from
 * x^64 down into the remainder, P taken away wherever it reaches x^32. */
constexpr uint64_t X64OverP() {
    uint64_t quotient = 0, rest = 0;
    for (int bit = 64; bit >= 0; bit--) {
        rest = rest << 1 | (bit == 64 ? 1 : 0);
        if ((rest >> 32) & 1) {
            rest ^= CRC_POLYNOMIAL;
            quotient |= (uint64_t)1 << bit;
        }
    }
    return quotient;
}

constexpr uint64_t FoldBy(int n) {
    return Reflected(XPowerModP(n), 32) << 1;
}

constexpr uint64_t FOLD8_LOW = FoldBy(1024 + 32), FOLD8_HIGH = FoldBy(1024 - 32);
constexpr uint64_t FOLD4_LOW = FoldBy(512 + 32), FOLD4_HIGH = FoldBy(512 - 32);
constexpr uint64_t FOLD2_LOW = FoldBy(256 + 32), FOLD2_HIGH = FoldBy(256 - 32);
constexpr uint64_t FOLD1_LOW = FoldBy(128 + 32), FOLD1_HIGH = FoldBy(128 - 32);
constexpr uint64_t FOLD64 = FoldBy(64);
constexpr uint64_t BARRETT_QUOTIENT = Reflected(X64OverP(), 33);
constexpr uint64_t BARRETT_POLYNOMIAL = Reflected(CRC_POLYNOMIAL, 33);
static_assert(FOLD4_LOW == 0x154442bd4 && FOLD4_HIGH == 0x1c6e41596, "x^544, x^480 mod P");
static_assert(FOLD1_LOW == 0x1751997d0 && FOLD1_HIGH == 0x0ccaa009e, "x^160, x^96 mod P");
static_assert(FOLD64 == 0x163cd6124, "x^64 mod P");
static_assert(BARRETT_QUOTIENT == 0x1f7011641 && BARRETT_POLYNOMIAL == 0x1db710641, "Barrett");
static_assert(BARRETT_POLYNOMIAL >> 1 == 0xEDB88320, "the table's polynomial");

/* The lane in x1 folded over each further 16 bytes, then 128 bits to 64 and
 * 64 to 32. */
__attribute__((target("pclmul,sse4.1"))) static uint32_t
CrcReduced(__m128i x1, const uint8_t *buffer, size_t count) {
    const __m128i fold1 = _mm_set_epi64x((long long)FOLD1_HIGH, (long long)FOLD1_LOW);
    const __m128i fold64 = _mm_set_epi64x(0, (long long)FOLD64);
    const __m128i barrett =
        _mm_set_epi64x((long long)BARRETT_QUOTIENT, (long long)BARRETT_POLYNOMIAL);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    for (; count >= 16; buffer += 16, count -= 16) {
        __m128i y = _mm_clmulepi64_si128(x1, fold1, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x11),
                                         _mm_loadu_si128((const __m128i *)buffer)),
                           y);
    }
    __m128i y = _mm_clmulepi64_si128(x1, fold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), y);
    y = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00), y);
    y = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    y = _mm_clmulepi64_si128(_mm_and_si128(y, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, y);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

/* At least 64 bytes, a multiple of 16. */
__attribute__((target("pclmul,sse4.1"))) static uint32_t
CrcFolded(uint32_t crc, const uint8_t *buffer, size_t count) {
    const __m128i fold4 = _mm_set_epi64x((long long)FOLD4_HIGH, (long long)FOLD4_LOW);
    const __m128i fold1 = _mm_set_epi64x((long long)FOLD1_HIGH, (long long)FOLD1_LOW);

    __m128i x1 = _mm_loadu_si128((const __m128i *)(buffer + 0x00));
    __m128i x2 = _mm_loadu_si128((const __m128i *)(buffer + 0x10));
    __m128i x3 = _mm_loadu_si128((const __m128i *)(buffer + 0x20));
    __m128i x4 = _mm_loadu_si128((const __m128i *)(buffer + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
    buffer += 64;
    count -= 64;
    for (; count >= 64; buffer += 64, count -= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, fold4, 0x00);
        __m128i y2 = _mm_clmulepi64_si128(x2, fold4, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, fold4, 0x00);
        __m128i y4 = _mm_clmulepi64_si128(x4, fold4, 0x00);
        x1 = _mm_clmulepi64_si128(x1, fold4, 0x11);
        x2 = _mm_clmulepi64_si128(x2, fold4, 0x11);
        x3 = _mm_clmulepi64_si128(x3, fold4, 0x11);
        x4 = _mm_clmulepi64_si128(x4, fold4, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, y1), _mm_loadu_si128((const __m128i *)buffer));
        x2 =
            _mm_xor_si128(_mm_xor_si128(x2, y2), _mm_loadu_si128((const __m128i *)(buffer + 0x10)));
        x3 =
            _mm_xor_si128(_mm_xor_si128(x3, y3), _mm_loadu_si128((const __m128i *)(buffer + 0x20)));
        x4 =
            _mm_xor_si128(_mm_xor_si128(x4, y4), _mm_loadu_si128((const __m128i *)(buffer + 0x30)));
    }
    /* Four lanes into one. */
    const __m128i lanes[3] = {x2, x3, x4};
    for (const __m128i &next : lanes) {
        __m128i y = _mm_clmulepi64_si128(x1, fold1, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x11), next), y);
    }
    return CrcReduced(x1, buffer, count);
}

#define CRC_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

/* x moved on by the distance whose constants `by` holds, added to `next`. */
CRC_WIDE_TARGET __attribute__((always_inline)) static inline __m256i Fold256(__m256i x, __m256i by,
                                                                             __m256i next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, by, 0x00),
                                             _mm256_clmulepi64_epi128(x, by, 0x11)),
                            next);
}

CRC_WIDE_TARGET __attribute__((always_inline)) static inline __m256i Load256(const uint8_t *at) {
    return _mm256_loadu_si256((const __m256i *)at);
}

/* The same folds two lanes to a multiply (256-bit registers): four
 * registers, 128 bytes a step, so that the multiplier is kept busy rather
 * than waiting on one chain. At least 128 bytes, a multiple of 16. */
CRC_WIDE_TARGET static uint32_t CrcFoldedWide(uint32_t crc, const uint8_t *buffer, size_t count) {
    const __m256i fold8 = _mm256_set_epi64x((long long)FOLD8_HIGH, (long long)FOLD8_LOW,
                                            (long long)FOLD8_HIGH, (long long)FOLD8_LOW);
    const __m256i fold2 = _mm256_set_epi64x((long long)FOLD2_HIGH, (long long)FOLD2_LOW,
                                            (long long)FOLD2_HIGH, (long long)FOLD2_LOW);
    __m256i x1 =
        _mm256_xor_si256(Load256(buffer), _mm256_zextsi128_si256(_mm_cvtsi32_si128((int)crc)));
    __m256i x2 = Load256(buffer + 0x20), x3 = Load256(buffer + 0x40), x4 = Load256(buffer + 0x60);
    buffer += 128;
    count -= 128;
    for (; count >= 128; buffer += 128, count -= 128) {
        x1 = Fold256(x1, fold8, Load256(buffer));
        x2 = Fold256(x2, fold8, Load256(buffer + 0x20));
        x3 = Fold256(x3, fold8, Load256(buffer + 0x40));
        x4 = Fold256(x4, fold8, Load256(buffer + 0x60));
    }
    /* Four registers into one, one more per further 32 bytes, then its two
     * lanes into one. */
    x1 = Fold256(Fold256(Fold256(x1, fold2, x2), fold2, x3), fold2, x4);
    for (; count >= 32; buffer += 32, count -= 32)
        x1 = Fold256(x1, fold2, Load256(buffer));
    const __m128i fold1 = _mm_set_epi64x((long long)FOLD1_HIGH, (long long)FOLD1_LOW);
    __m128i low = _mm256_castsi256_si128(x1), high = _mm256_extracti128_si256(x1, 1);
    __m128i lane = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(low, fold1, 0x00),
                                               _mm_clmulepi64_si128(low, fold1, 0x11)),
                                 high);
    return CrcReduced(lane, buffer, count);
}

/* Asked of the processor itself (leaves 1 and 7): the compiler's own check
 * links the runtime's whole table of processor models into the launcher.
 * The 256-bit registers need the system to save them too (XCR0). */
static int Folding() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_PCLMUL) || !(ecx & bit_SSE4_1))
        return CRC_FOLD_NONE;
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return CRC_FOLD_128;
    unsigned xcr0Low, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6) != 6 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) ||
        !(ebx & bit_AVX2) || !(ecx & bit_VPCLMULQDQ))
        return CRC_FOLD_128;
    return CRC_FOLD_256;
}

#endif

uint32_t CrcByFolding(uint32_t crc, const uint8_t *buffer, size_t count) {
#ifdef CRC_BY_MULTIPLICATION
    if (crcFolding < 0)
        crcFolding = Folding();
    size_t folded = count & ~(size_t)15;
    if (count >= 128 && crcFolding == CRC_FOLD_256)
        crc = CrcFoldedWide(crc, buffer, folded);
    else if (count >= 64 && crcFolding != CRC_FOLD_NONE)
        crc = CrcFolded(crc, buffer, folded);
    else
        folded = 0;
    buffer += folded;
    count -= folded;
#endif
    return CrcBySlices(crc, buffer, count);
}

uint32_t UpdateCrc(const uint8_t *buffer, uint16_t count) {
    if (buffer == nullptr) {
        crcRegister = 0xFFFFFFFFu;
        return 0;
    }
    crcRegister = CrcByFolding(crcRegister, buffer, count);
    return ~crcRegister;
}
