// The printf family of the launcher and the engine through msvcrt.dll's own,
// in place of mingw's C99 one, which with its floating point is 22 KB (and
// its wide twin 10 KB more) that every installer would carry. msvcrt names
// some sizes otherwise: each format is rewritten first, %zu as %Iu, %llu and
// %ju as %I64u, %hhu as %hu; everything else the two read alike.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

// `format` with C99's size prefixes in msvcrt's words, into `out` (room for
// `room` characters); false when it does not fit.
template <typename Char> bool MsFormat(const Char *format, Char *out, size_t room) {
    size_t n = 0;
    auto put = [&](Char c) {
        if (n + 1 >= room)
            return false;
        out[n++] = c;
        return true;
    };
    for (const Char *p = format; *p;) {
        if (*p != '%') {
            if (!put(*p++))
                return false;
            continue;
        }
        if (!put(*p++))
            return false;
        while (*p && (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '.' || *p == '*' ||
                      (*p >= '0' && *p <= '9')))
            if (!put(*p++))
                return false;
        if ((p[0] == 'l' && p[1] == 'l') || p[0] == 'j') {
            p += p[0] == 'j' ? 1 : 2;
            if (!put('I') || !put('6') || !put('4'))
                return false;
        } else if (p[0] == 'z' || p[0] == 't') {
            ++p;
            if (!put('I'))
                return false;
        } else if (p[0] == 'h' && p[1] == 'h') {
            ++p;
        }
        if (*p && !put(*p++)) // the conversion, or the second '%' of "%%"
            return false;
    }
    out[n] = 0;
    return true;
}

// A format in msvcrt's words, on the stack when it is short: "ll" grows by
// one character, so half as long again always has room.
template <typename Char> class MsFormatted {
  public:
    explicit MsFormatted(const Char *format) {
        size_t length = 0;
        while (format[length])
            ++length;
        const size_t room = length + length / 2 + 2;
        text_ = room <= sizeof local_ / sizeof local_[0]
                    ? local_
                    : static_cast<Char *>(malloc(room * sizeof(Char)));
        if (text_ != nullptr && !MsFormat(format, text_, room))
            text_[0] = 0;
    }
    ~MsFormatted() {
        if (text_ != local_)
            free(text_);
    }
    const Char *Text() const { return text_; } // null when memory ran out

  private:
    Char local_[512];
    Char *text_;
};

} // namespace

extern "C" {

// C99's: the length the whole text needs, and the buffer always ended.
int __cdecl __mingw_vsnprintf(char *out, size_t size, const char *format, va_list arguments) {
    const MsFormatted<char> formatted(format);
    const char *ms = formatted.Text();
    if (ms == nullptr)
        return -1;
    va_list again;
    va_copy(again, arguments);
    const int needed = _vscprintf(ms, again);
    va_end(again);
    if (size > 0) {
        const int written = _vsnprintf(out, size, ms, arguments);
        if (written < 0 || static_cast<size_t>(written) >= size)
            out[size - 1] = '\0';
    }
    return needed;
}

int __cdecl __mingw_vsnwprintf(wchar_t *out, size_t size, const wchar_t *format,
                               va_list arguments) {
    const MsFormatted<wchar_t> formatted(format);
    const wchar_t *ms = formatted.Text();
    if (ms == nullptr)
        return -1;
    va_list again;
    va_copy(again, arguments);
    const int needed = _vscwprintf(ms, again);
    va_end(again);
    if (size > 0) {
        const int written = _vsnwprintf(out, size, ms, arguments);
        if (written < 0 || static_cast<size_t>(written) >= size)
            out[size - 1] = L'\0';
    }
    return needed;
}

int __cdecl __mingw_vfprintf(FILE *stream, const char *format, va_list arguments) {
    const MsFormatted<char> formatted(format);
    return formatted.Text() ? __ms_vfprintf(stream, formatted.Text(), arguments) : -1;
}

} // extern "C"
