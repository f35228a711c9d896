// Escaping control characters and stray bytes (see text_escape.h).
#include "text_escape.h"

namespace {

// The top two bits are 10 in 80 to BF, the bytes that may follow a lead.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Always two digits, so 1B becomes \x1b and 07 becomes \x07.
void AppendHex(std::string &out, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
}

} // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
    auto byte = [&](size_t i) -> unsigned char {
        // Past the end reads as 0, which is below every range tested for a following byte, so a
        // cut sequence is refused without a bounds check of its own.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    unsigned char lead = byte(0);
    if (at >= text.size())
        return 0;
    if (lead < 0x80)
        return 1;
    // The second byte's range depends on the lead: it rules out overlong
    // forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the last branch with
    // stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(byte(i)))
            return 0;
    return length;
}

// The lead byte's high bits tell the length and each later byte carries six bits: U+20AC becomes
// E2 82 AC.
void AppendUtf8(std::string &out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

char32_t DecodeUtf8(std::string_view text, size_t at, size_t &length) {
    length = Utf8SequenceLength(text, at);
    if (length == 0) {
        // One, not zero, so that a loop stepping by `length` moves past the bad byte.
        length = 1;
        return 0xFFFD;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    // The shift leaves the lead's own bits: 1F, 0F or 07 for two, three or four bytes. For one
    // byte it would give 3F and lose a bit of ASCII, so that lead is taken whole. E2 82 AC goes 2,
    // 82, 20AC in hex.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

std::string EscapeControls(std::string_view text) {
    std::string out;
    // A first guess only: each escaped byte takes four characters.
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8SequenceLength(text, at);
        // C1 controls are U+0080-U+009F: C2 80 to C2 9F in UTF-8.
        bool control = length == 1 ? c < 0x20 || c == 0x7F
                                   : length == 2 && c == 0xC2 &&
                                         static_cast<unsigned char>(text[at + 1]) < 0xA0;
        // Only this byte is escaped and the next is judged afresh, so E2 82 41 gives \xe2\x82A and
        // the valid letter is kept.
        if (length == 0) {
            AppendHex(out, c);
            ++at;
        } else if (control) {
            // A C1 control has two bytes, both escaped: C2 9B gives \xc2\x9b.
            for (size_t i = 0; i < length; ++i)
                AppendHex(out, static_cast<unsigned char>(text[at + i]));
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}
