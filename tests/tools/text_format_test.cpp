// Messages composed by Formatted are whole at every length, across the room
// it keeps on the stack.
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

} // namespace
