// Resources bound into this test executable, found by instance and integer
// identifier; stock icons and cursors; the icon's picture for a desktop window.
#include "resource.h"
#include "user_fixture.h"
#include "user_internal.h"

#include <array>

namespace {

// A .ico file: one 32x32 image of 16 colours. Colour rows and mask rows run
// from the bottom up. The picture: the top half red (palette 1), the bottom
// half blue (palette 4), and the left column transparent.
constexpr size_t kPalette = 6 + 16 + 40, kPixels = kPalette + 16 * 4;
constexpr size_t kMask = kPixels + 32 * 16, kIconSize = kMask + 32 * 4;

constexpr std::array<BYTE, kIconSize> MakeIcon() {
    std::array<BYTE, kIconSize> ico{};
    auto put16 = [&](size_t at, unsigned v) {
        ico[at] = BYTE(v);
        ico[at + 1] = BYTE(v >> 8);
    };
    auto put32 = [&](size_t at, unsigned v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(2, 1); // an icon file
    put16(4, 1); // one image
    ico[6] = 32, ico[7] = 32, ico[8] = 16;
    put16(10, 1), put16(12, 4);
    put32(14, kIconSize - 22); // image bytes
    put32(18, 22);             // image offset
    put32(22, 40), put32(26, 32), put32(30, 64), put16(34, 1), put16(36, 4);
    ico[kPalette + 4 * 1 + 2] = 0xFF; // 1: red (B, G, R, 0)
    ico[kPalette + 4 * 4 + 0] = 0xFF; // 4: blue
    for (size_t row = 0; row < 32; row++) // row 0 is the bottom one
        for (size_t x = 0; x < 16; x++)
            ico[kPixels + row * 16 + x] = row < 16 ? 0x44 : 0x11;
    for (size_t row = 0; row < 32; row++)
        ico[kMask + row * 4] = 0x80;
    return ico;
}

constexpr std::array<BYTE, kIconSize> kIcon = MakeIcon();
const BYTE kNotAnIcon[] = {1, 2, 3};

DEFINE_RESOURCE(testIcon, RT_GROUP_ICON, 108, kIcon.data(), kIcon.size());
DEFINE_RESOURCE(brokenIcon, RT_GROUP_ICON, 109, kNotAnIcon, sizeof kNotAnIcon);

using ResourceTest = UserTest;

TEST_F(ResourceTest, ResourcesAreFoundByInstanceTypeAndIdentifier) {
    const ResourceEntry *entry = FindResourceEntry(EXECUTABLE_INSTANCE, RT_GROUP_ICON, 108);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data, kIcon.data());
    EXPECT_EQ(entry->size, kIconSize);
    EXPECT_EQ(FindResourceEntry(EXECUTABLE_INSTANCE, RT_BITMAP, 108), nullptr) << "other type";
    EXPECT_EQ(FindResourceEntry(EXECUTABLE_INSTANCE, RT_GROUP_ICON, 110), nullptr) << "other id";
    EXPECT_EQ(FindResourceEntry(0x4321, RT_GROUP_ICON, 108), nullptr) << "other instance";
}

TEST_F(ResourceTest, LoadIconFindsTheBoundIcon) {
    HICON icon = LoadIcon(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(108));
    EXPECT_NE(icon, 0);
    EXPECT_EQ(LoadIcon(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(108)), icon) << "the same icon again";
    const struct {
        const char *what;
        HINSTANCE instance;
        LPCSTR name;
        bool found;
    } cases[] = {
        {"the stock application icon", 0, IDI_APPLICATION, true},
        {"no such icon", EXECUTABLE_INSTANCE, MAKEINTRESOURCE(110), false},
        {"icons are not named", EXECUTABLE_INSTANCE, "APPICON", false},
        {"not a stock icon", 0, MAKEINTRESOURCE(108), false},
        {"another instance", 0x4321, MAKEINTRESOURCE(108), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoadIcon(c.instance, c.name) != 0, c.found) << c.what;
}

TEST_F(ResourceTest, TheIconPictureHasItsColoursAndItsMask) {
    uint32_t argb[ICON_SIZE * ICON_SIZE];
    ASSERT_TRUE(IconImage(LoadIcon(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(108)), argb));
    EXPECT_EQ(argb[0 * 32 + 5], 0xFFFF0000u) << "top half red";
    EXPECT_EQ(argb[31 * 32 + 5], 0xFF0000FFu) << "bottom half blue";
    EXPECT_EQ(argb[10 * 32 + 0], 0u) << "left column transparent";
    EXPECT_FALSE(IconImage(LoadIcon(0, IDI_APPLICATION), argb)) << "stock: no picture";
    EXPECT_FALSE(IconImage(LoadIcon(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(109)), argb))
        << "not an ICO file";
}

TEST_F(ResourceTest, StockCursors) {
    EXPECT_NE(LoadCursor(0, IDC_ARROW), 0);
    EXPECT_NE(LoadCursor(0, IDC_WAIT), LoadCursor(0, IDC_ARROW));
    EXPECT_EQ(LoadCursor(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(1)), 0);
}

TEST_F(ResourceTest, SystemMetricsAreTheOnesTheFramesUse) {
    const struct {
        int index, value;
    } cases[] = {
        {SM_CXSCREEN, kWidth}, {SM_CYSCREEN, kHeight}, {SM_CYCAPTION, 20},
        {SM_CXBORDER, 1},      {SM_CYBORDER, 1},       {SM_CXFRAME, 4},
        {SM_CYFRAME, 4},       {SM_CXDLGFRAME, 4},     {SM_CXICON, 32},
        {SM_CYFULLSCREEN, kHeight - 20},               {9999, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
}

} // namespace
