// Dynamic Huffman blocks for hand-built streams: the header with its code
// lengths, and symbols in the canonical codes those lengths give.
#ifndef TESTS_EXTRACT_DYNAMIC_BLOCK_H
#define TESTS_EXTRACT_DYNAMIC_BLOCK_H

#include <vector>

#include "bit_writer.h"

// Canonical codes (RFC 1951 section 3.2.2) of a list of code lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned> &lengths) {
    unsigned counts[17] = {0}, next[17] = {0};
    for (unsigned length : lengths)
        counts[length]++;
    counts[0] = 0;
    for (unsigned k = 1, code = 0; k <= 16; k++) {
        code = (code + counts[k - 1]) << 1;
        next[k] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// The code-length code used below: symbols 0..12 four bits, 13..18 five
// bits (complete), all 19 lengths sent.
inline const std::vector<unsigned> &CodeLengthLengths() {
    static const std::vector<unsigned> lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                  4, 4, 4, 5, 5, 5, 5, 5, 5};
    return lengths;
}

struct DynamicBlock {
    std::vector<unsigned> literalLengths;  // nl entries
    std::vector<unsigned> distanceLengths; // nd entries

    // Header, counts and the code lengths, each sent as a plain symbol.
    void WriteHeader(BitWriter &out, bool final) const {
        std::vector<unsigned> sequence = literalLengths;
        sequence.insert(sequence.end(), distanceLengths.begin(), distanceLengths.end());
        WriteHeaderWith(out, final, literalLengths.size(), distanceLengths.size(), sequence);
    }

    // Header with explicit counts and code-length symbols; a symbol of 16 and
    // up is followed by its repeat field, given as the next entry.
    static void
    WriteHeaderWith(BitWriter &out, bool final, size_t nl, size_t nd,
                    const std::vector<unsigned> &symbols,
                    const std::vector<unsigned> &codeLengthLengths = CodeLengthLengths()) {
        static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        out.Header(final, 2).Bits((uint32_t)(nl - 257), 5).Bits((uint32_t)(nd - 1), 5).Bits(15, 4);
        for (unsigned i = 0; i < 19; i++)
            out.Bits(codeLengthLengths[order[i]], 3);
        std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
        for (size_t i = 0; i < symbols.size(); i++) {
            unsigned symbol = symbols[i];
            out.Code(codes[symbol], codeLengthLengths[symbol]);
            if (symbol >= 16) {
                unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
                out.Bits(symbols[++i], extraBits);
            }
        }
    }

    void Literal(BitWriter &out, unsigned symbol) const {
        out.Code(CanonicalCodes(literalLengths)[symbol], literalLengths[symbol]);
    }
    void Distance(BitWriter &out, unsigned symbol) const {
        out.Code(CanonicalCodes(distanceLengths)[symbol], distanceLengths[symbol]);
    }
};

// A complete literal/length code over the literals, the end of block and
// length symbol 257 (length 3): 254 codes of 8 bits and 4 of 9 bits.
inline std::vector<unsigned> SimpleLiteralLengths() {
    std::vector<unsigned> lengths(258, 8);
    lengths[254] = lengths[255] = lengths[256] = lengths[257] = 9;
    return lengths;
}

#endif
