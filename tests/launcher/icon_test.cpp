// The launcher's icon: resource 108 of the executable, one 32 x 32 image of
// 16 colours with its mask, as LoadIcon finds it.
#include <gtest/gtest.h>

#include "resource.h"

namespace {

uint32_t Le(const BYTE *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

TEST(LauncherIcon, OneImageOf32By32In16Colours) {
    const ResourceEntry *icon = FindResourceEntry(1, RT_GROUP_ICON, 108);
    ASSERT_NE(icon, nullptr);
    const BYTE *d = icon->data;
    ASSERT_GE(icon->size, 22u);
    EXPECT_EQ(Le(d + 2, 2), 1u) << "an icon";
    EXPECT_EQ(Le(d + 4, 2), 1u) << "one image";
    EXPECT_EQ(d[6], 32);
    EXPECT_EQ(d[7], 32);
    EXPECT_EQ(d[8], 16) << "colours";
    EXPECT_EQ(Le(d + 12, 2), 4u) << "bits per pixel";
    const uint32_t size = Le(d + 14, 4), offset = Le(d + 18, 4);
    // bitmap header, 16 colours, 32 rows of 16 bytes, 32 mask rows of 4 bytes
    EXPECT_EQ(size, 40u + 64 + 512 + 128);
    ASSERT_EQ(icon->size, offset + size) << "nothing missing, nothing behind";
    const BYTE *bitmap = d + offset;
    EXPECT_EQ(Le(bitmap, 4), 40u);
    EXPECT_EQ(Le(bitmap + 8, 4), 64u) << "colour rows and mask rows";
    EXPECT_EQ(Le(bitmap + 14, 2), 4u);
    EXPECT_NE(LoadIcon(1, MAKEINTRESOURCE(108)), 0);
}

} // namespace
