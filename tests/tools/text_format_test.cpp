// Messages composed by Formatted and Format are whole at every length, across
// the room they keep on the stack.
#include <gtest/gtest.h>

#include "text_format.h"

namespace {

TEST(FormattedTest, KeepsEveryLength) {
    for (size_t length : {size_t(0), size_t(235), size_t(236), size_t(237), size_t(5000)}) {
        std::string name(length, 'n');
        // 20 bytes around the name: 255, 256 and 257 bytes in all at the edge.
        EXPECT_EQ(Formatted("cannot create \"%s\": %d", name.c_str(), 42),
                  "cannot create \"" + name + "\": 42")
            << length;
    }
}

// The message set may name what it replaces (an error prefixed with where).
TEST(FormattedTest, FormatReadsTheTextItReplaces) {
    for (size_t length : {size_t(0), size_t(250), size_t(251), size_t(252), size_t(5000)}) {
        std::string text(length, 'e');
        std::string expected = "dir: " + text;
        Format(text, "dir: %s", text.c_str());
        EXPECT_EQ(text, expected) << length;
    }
}

} // namespace
