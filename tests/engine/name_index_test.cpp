// The names of a NameIndex keep their numbers across its growth, a name added
// again keeps its first, and near misses are not found.
#include <gtest/gtest.h>

#include <string>

#include "name_index.h"

namespace {

TEST(NameIndexTest, KeepsNumbersAcrossGrowth) {
    NameIndex index;
    EXPECT_EQ(index.Find(""), NameIndex::NONE);
    // Enough names to grow the slots several times; "" and names that are
    // prefixes of others among them.
    std::vector<std::string> names = {"", "a", "a/b", "a/b/"};
    for (int i = 0; i < 1000; ++i)
        names.push_back("dir/" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(index.Add(names[i])) << names[i];
        EXPECT_FALSE(index.Add(names[i / 2])) << names[i / 2];
    }
    EXPECT_EQ(index.Size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(index.Find(names[i]), i) << names[i];
    for (const char *absent : {"b", "a/", "dir/", "dir/1000", "dir/01", "A"})
        EXPECT_FALSE(index.Contains(absent)) << absent;
    index.Clear();
    EXPECT_FALSE(index.Contains("a"));
    EXPECT_TRUE(index.Add("dir/7"));
    EXPECT_EQ(index.Find("dir/7"), 0u);
}

} // namespace
