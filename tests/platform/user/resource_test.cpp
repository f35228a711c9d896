// Resources bound into this test executable, found by instance and integer
// identifier; stock icons and cursors; the icon's picture for a desktop window.
#include "resource.h"
#include "test_icon.h"
#include "user_fixture.h"
#include "user_internal.h"

namespace {

// Checks how the layer finds resources, icons, cursors and system metrics. Two icon resources are
// bound into this executable at namespace scope, one well formed and one of three stray bytes, and
// the tests reach them by identifier through FindResourceEntry, LoadIcon and IconImage. The
// fixture resets the layer before each test, yet the bound resources are still found in every test
// that asks for them.
const BYTE kNotAnIcon[] = {1, 2, 3};

DEFINE_RESOURCE(testIcon, RT_GROUP_ICON, 108, kIcon.data(), kIcon.size());
// Identifier 109 is properly bound and only its bytes are bad, so a failure there comes from
// decoding the picture and not from the lookup.
DEFINE_RESOURCE(brokenIcon, RT_GROUP_ICON, 109, kNotAnIcon, sizeof kNotAnIcon);

using ResourceTest = UserTest;

TEST_F(ResourceTest, ResourcesAreFoundByInstanceTypeAndIdentifier) {
    const ResourceEntry *entry = FindResourceEntry(EXECUTABLE_INSTANCE, RT_GROUP_ICON, 108);
    ASSERT_NE(entry, nullptr);
    // This compares addresses, not contents: the entry must point at the bound bytes themselves.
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
    // Stop here if there is no picture, because argb is not initialised and the checks below would
    // read it.
    ASSERT_TRUE(IconImage(LoadIcon(EXECUTABLE_INSTANCE, MAKEINTRESOURCE(108)), argb));
    // The picture is indexed as row * 32 + column with row 0 at the top, while the file stores the
    // bottom row first. Column 5 stays clear of the transparent column 0.
    EXPECT_EQ(argb[0 * 32 + 5], 0xFFFF0000u) << "top half red";
    EXPECT_EQ(argb[31 * 32 + 5], 0xFF0000FFu) << "bottom half blue";
    // A masked pixel is zero in all four bytes: the red from the palette must go as well as the
    // alpha.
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
        {SM_CXSCREEN, kWidth},
        {SM_CYSCREEN, kHeight},
        {SM_CYCAPTION, 20},
        {SM_CXBORDER, 1},
        {SM_CYBORDER, 1},
        {SM_CXFRAME, 4},
        {SM_CYFRAME, 4},
        {SM_CXDLGFRAME, 4},
        {SM_CXICON, 32},
        {SM_CYFULLSCREEN, kHeight - 20},
        {9999, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
}

} // namespace
