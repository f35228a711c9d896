// The kernel's string calls: null-tolerant, and case-blind only in ASCII.
#include <gtest/gtest.h>

#include "windows.h"

namespace {

TEST(Lstrlen, CountsBytesAndTakesNull) {
    EXPECT_EQ(lstrlen("PNQ"), 3);
    EXPECT_EQ(lstrlen(""), 0);
    EXPECT_EQ(lstrlen(nullptr), 0);
}

// Null sorts before the empty string and equals only another null, so the order stays consistent
// when either side is missing.
TEST(Lstrcmpi, ComparesWithoutCase) {
    struct Case {
        const char *a;
        const char *b;
        int sign;
    } const cases[] = {
        {"TQMRInstall", "tqmrinstall", 0},
        {"abc", "ABD", -1},
        {"abd", "ABC", 1},
        {"ab", "abc", -1},
        {"", "", 0},
        {nullptr, "", -1},
        {"", nullptr, 1},
        {nullptr, nullptr, 0},
        {"\xC4", "\xE4", -1}, // outside ASCII bytes compare by value
    };
    for (const Case &c : cases) {
        int result = lstrcmpi(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign matters to callers: 5 and 1 both
        // count as 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
    }
}

TEST(LstrcpyAndLstrcat, BuildAStringAndRefuseNull) {
    // Sixteen bytes are ample for "PNQ.TMP" and its zero end; neither call is told the size.
    char buffer[16] = "x";
    EXPECT_EQ(lstrcpy(buffer, "PNQ"), buffer);
    EXPECT_EQ(lstrcat(buffer, ".TMP"), buffer);
    EXPECT_STREQ(buffer, "PNQ.TMP");
    // A null source must leave the target as it was, which the last check confirms.
    EXPECT_EQ(lstrcpy(buffer, nullptr), nullptr);
    EXPECT_EQ(lstrcat(nullptr, "a"), nullptr);
    EXPECT_STREQ(buffer, "PNQ.TMP");
}

} // namespace
