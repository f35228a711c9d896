// A small bit writer for hand-built Deflate streams: fields go in least
// significant bit first, Huffman codes most significant bit first, as RFC 1951
// packs them.
#ifndef TESTS_EXTRACT_BIT_WRITER_H
#define TESTS_EXTRACT_BIT_WRITER_H

#include <cstdint>
#include <vector>

class BitWriter {
  public:
    // A header or extra-bits field of `count` bits.
    BitWriter &Bits(uint64_t value, unsigned count) {
        for (unsigned i = 0; i < count; i++)
            Bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code of `length` bits: its first bit is its most significant.
    BitWriter &Code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;)
            Bit((code >> i) & 1);
        return *this;
    }
    // Block header: BFINAL, then BTYPE (0 stored, 1 fixed, 2 dynamic, 3 bad).
    BitWriter &Header(bool final, unsigned type) { return Bits(final, 1).Bits(type, 2); }
    // Pads to a byte boundary with zero bits.
    BitWriter &Align() {
        while (used != 0)
            Bit(0);
        return *this;
    }
    // Stored block body after its header: LEN, NLEN and the bytes.
    BitWriter &Stored(const std::vector<uint8_t> &data) {
        Align();
        Bits(data.size(), 16).Bits(~data.size() & 0xFFFF, 16);
        for (uint8_t byte : data)
            Bits(byte, 8);
        return *this;
    }
    // Fixed-code literal/length symbol 0..287 (RFC 1951 section 3.2.6).
    BitWriter &FixedSymbol(unsigned symbol) {
        if (symbol < 144)
            return Code(0x30 + symbol, 8);
        if (symbol < 256)
            return Code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return Code(symbol - 256, 7);
        return Code(0xC0 + symbol - 280, 8);
    }
    // Fixed-code distance symbol 0..31: five bits.
    BitWriter &FixedDistance(unsigned symbol) { return Code(symbol, 5); }

    // Bits written so far.
    size_t BitCount() const { return bytes.size() * 8 + used; }

    std::vector<uint8_t> Finish() {
        std::vector<uint8_t> out = bytes;
        if (used != 0)
            out.push_back(partial);
        return out;
    }

  private:
    void Bit(unsigned bit) {
        partial |= (uint8_t)(bit << used);
        if (++used == 8) {
            bytes.push_back(partial);
            partial = 0;
            used = 0;
        }
    }
    std::vector<uint8_t> bytes;
    uint8_t partial = 0;
    unsigned used = 0;
};

#endif
