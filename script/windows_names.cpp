// What Windows can hold as a name (see windows_names.h).
#include "windows_names.h"

#include <cstdint>

#include "text_escape.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The part before the first dot, without the spaces that end it: what
// Windows compares with its device names.
std::string DeviceStem(std::string_view part) {
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = AsciiUpper(c);
    return stem;
}

bool IsDeviceName(std::string_view part) {
    std::string stem = DeviceStem(part);
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device)
            return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
        return false;
    std::string_view number = std::string_view(stem).substr(3);
    // A digit, or the superscripts 1, 2 and 3 (U+00B9, U+00B2, U+00B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9"sv ||
           number == "\xC2\xB2"sv || number == "\xC2\xB3"sv;
}

// The code point of the UTF-8 sequence of `length` bytes at `at`.
uint32_t CodePoint(std::string_view text, size_t at, size_t length) {
    static const uint8_t leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = uint8_t(text[at]) & leadMask[length];
    for (size_t i = 1; i < length; ++i)
        code = (code << 6) | (uint8_t(text[at + i]) & 0x3F);
    return code;
}

// The capital of a small letter in the ranges of WindowsFoldedName.
uint32_t Upper(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    if (c == 0x3C2) // final sigma
        return 0x3A3;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if (c == 0x131) // dotless i
        return 'I';
    // Latin Extended-A: capital and small in pairs, with one run offset by one.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c & ~1u;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : c - 1;
    return c;
}

} // namespace

const char *WindowsPartProblem(std::string_view part) {
    if (part.empty())
        return "is empty";
    size_t units = 0;
    for (size_t at = 0; at < part.size();) {
        size_t length = Utf8SequenceLength(part, at);
        if (length == 0)
            return "is not UTF-8, and Windows names are Unicode";
        unsigned char c = static_cast<unsigned char>(part[at]);
        if (c < 0x20 || c == 0x7F)
            return "holds a control character, which Windows forbids in names";
        if (length == 1 && std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos)
            return c == ':'
                       ? "holds \":\", which Windows reads as a drive or a stream"
                       : "holds a character that Windows forbids in names (< > : \" / \\ | ? *)";
        units += length == 4 ? 2 : 1;
        at += length;
    }
    if (units > 255)
        return "is longer than the 255 characters Windows takes in one name";
    if (part.back() == '.' || part.back() == ' ')
        return "ends in a dot or a space, which Windows drops";
    if (IsDeviceName(part))
        return "is a device name on Windows, whatever its extension";
    return nullptr;
}

std::string WindowsNameProblem(std::string_view name) {
    for (size_t start = 0; start <= name.size();) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (const char *problem = WindowsPartProblem(part))
            return Formatted("\"%s\" %s", EscapeControls(part).c_str(), problem);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return std::string();
}

std::string WindowsFoldedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        size_t length = Utf8SequenceLength(name, at);
        if (length == 0) { // kept as it is: such a name is refused anyway
            out.push_back(name[at++]);
            continue;
        }
        AppendUtf8(out, Upper(CodePoint(name, at, length)));
        at += length;
    }
    return out;
}
