// The status line's text as the POSIX window draws it: code page 1252, one
// byte a character, '?' for what it lacks and for bytes that are not UTF-8.
#include "window_text.h"

#include <gtest/gtest.h>

TEST(WindowText, EachCharacterOneByteOfTheFontsSet) {
    const struct {
        const char *utf8, *shown, *what;
    } cases[] = {
        {"plain.txt", "plain.txt", "ASCII as it is"},
        {"caf\xc3\xa9", "caf\xe9", "Latin-1's range"},
        {"\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9", "?? caf\xe9", "one '?' a character it lacks"},
        {"\xe2\x82\xac \xc5\xa0 \xe2\x84\xa2", "\x80 \x8a \x99", "1252's own 0x80-0x9F"},
        {"\xc2\x81", "?", "a C1 control it has no glyph for"},
        {"\xf0\x9f\x98\x80!", "?!", "past the BMP"},
        {"a\xff"
         "b",
         "a?b", "a byte that starts nothing"},
        {"\xc3", "?", "a sequence cut at the end"},
        {"\xc3(", "?(", "a lead byte without its follower"},
        {"\xc0\xaf", "??", "an overlong slash"},
        {"\xed\xa0\x80", "???", "a surrogate"},
        {"\xf4\x90\x80\x80", "????", "past U+10FFFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowText(c.utf8), std::string(c.shown)) << c.what;
}
