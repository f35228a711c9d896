// Logical palettes: creation, realization into the system palette of an
// 8-bit screen, and what PALETTEINDEX and PALETTERGB brushes paint at
// every depth.
#include "gdi_fixture.h"

#include <vector>

namespace {

// A palette of the given colours (flags 0 unless given).
HPALETTE MakePalette(const std::vector<PALETTEENTRY> &entries) {
    // LOGPALETTE declares a single entry, so the block is sized by hand: 4 bytes for version and
    // count, then 4 for each entry. Three entries need 16 bytes.
    std::vector<BYTE> block(4 + 4 * entries.size());
    auto *logical = reinterpret_cast<LOGPALETTE *>(block.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = WORD(entries.size());
    PALETTEENTRY *out = logical->palPalEntry;
    for (size_t i = 0; i < entries.size(); i++)
        out[i] = entries[i];
    return CreatePalette(logical);
}

// Distinct colours that are none of the static ones: (n, n/2 + 1, 3).
std::vector<PALETTEENTRY> NewColours(int first, int count) {
    // Red is what keeps the colours distinct, so first + count must not pass 256, where BYTE(i)
    // would wrap. NewColours(20, 236) ends exactly at red 255.
    std::vector<PALETTEENTRY> entries;
    for (int i = first; i < first + count; i++)
        entries.push_back({BYTE(i), BYTE(i / 2 + 1), 3, 0});
    return entries;
}

// Both helpers use a DC of their own and destroy it, so between two calls only the screen carries
// state: its pixels and the system palette slots taken so far. Tests that realize several palettes
// in a row depend on that.
class PaletteTest : public ScreenTest {
  protected:
    // Selects and realizes into a fresh DC; the count RealizePalette returns.
    static UINT Realize(HPALETTE palette) {
        HDC hdc = ScreenDC();
        SelectPalette(hdc, palette, FALSE);
        UINT count = RealizePalette(hdc);
        DCDestroy(hdc);
        return count;
    }
    // The stored value a brush of `color` paints with `palette` selected.
    static DWORD Paint(COLORREF color, HPALETTE palette) {
        HDC hdc = ScreenDC();
        // With palette 0 nothing is selected, and the DC keeps the default palette it was created
        // with.
        if (palette)
            SelectPalette(hdc, palette, FALSE);
        HBRUSH old = Select(hdc, color);
        PatBlt(hdc, 0, 0, 1, 1, PATCOPY);
        // Putting the old brush back returns the coloured one, which is then no longer selected
        // and can be deleted.
        DeleteObject(SelectObject(hdc, old));
        DCDestroy(hdc);
        // The pixel belongs to the screen and outlives the DC. This is the stored value, a slot
        // number at 8 bits, where TestGetPixel gives the colour.
        return TestGetPixelValue(0, 0);
    }
};

TEST_F(PaletteTest, CreatePaletteChecksItsDescription) {
    struct {
        const char *what;
        WORD version;
        WORD entries;
        bool made;
    } cases[] = {
        {"one entry", 0x300, 1, true},        {"256 entries", 0x300, 256, true},
        {"no entries", 0x300, 0, false},      {"257 entries", 0x300, 257, false},
        {"another version", 0x200, 4, false},
    };
    // Sized for the largest count in the table, 257, so that even the refused description has
    // memory behind each entry it claims.
    std::vector<BYTE> block(4 + 4 * 257);
    auto *logical = reinterpret_cast<LOGPALETTE *>(block.data());
    for (const auto &c : cases) {
        logical->palVersion = c.version;
        logical->palNumEntries = c.entries;
        EXPECT_EQ(CreatePalette(logical) != 0, c.made) << c.what;
    }
    EXPECT_EQ(CreatePalette(nullptr), 0);
}

// The steps build on each other, since slots stay taken between calls. The counts 3, 0, 1, 1 and 1
// add up to six slots for six different new colours.
TEST_F(PaletteTest, RealizeCountsTheEntriesThatTookAFreeSlot) {
    HPALETTE three = MakePalette({{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}});
    EXPECT_EQ(Realize(three), 3u) << "first realization";
    EXPECT_EQ(Realize(three), 0u) << "the same palette again";
    EXPECT_EQ(Realize(MakePalette({{255, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}})), 1u)
        << "static colours map to themselves, uncounted";
    EXPECT_EQ(Realize(MakePalette({{5, 5, 5, 0}, {5, 5, 5, 0}})), 1u) << "a colour twice";
    EXPECT_EQ(Realize(MakePalette({{10, 20, 30, 0}, {11, 11, 11, 0}})), 1u)
        << "a colour another palette brought";
    EXPECT_EQ(Realize(GetStockObject(DEFAULT_PALETTE)), 0u) << "the default palette";
    HDC hdc = ScreenDC();
    EXPECT_EQ(RealizePalette(hdc), 0u) << "a DC with the default palette";
    DCDestroy(hdc);
    EXPECT_EQ(RealizePalette(0), 0u) << "no DC";
}

TEST_F(PaletteTest, FreeSlotsAreTakenInOrder) {
    HPALETTE palette = MakePalette({{10, 20, 30, 0}, {255, 255, 255, 0}, {40, 50, 60, 0}});
    // The static colours hold slots 0 to 9 and 246 to 255, so the first new colour lands in 10.
    // White maps to static slot 255 and uses up nothing, which puts the third entry in 11, not 12.
    Realize(palette);
    PALETTEENTRY system[256];
    TestGetSystemPalette(system);
    EXPECT_EQ(system[10].peRed, 10);
    EXPECT_EQ(system[10].peBlue, 30);
    EXPECT_EQ(system[11].peRed, 40);
    EXPECT_EQ(system[12].peRed, 0) << "free";
    EXPECT_EQ(Paint(PALETTEINDEX(0), palette), 10u);
    EXPECT_EQ(Paint(PALETTEINDEX(1), palette), 255u);
    EXPECT_EQ(Paint(PALETTEINDEX(2), palette), 11u);
    EXPECT_EQ(Paint(PALETTEINDEX(7), palette), 10u) << "past the end: entry 0";
    // (41, 50, 61) is off by one in red and blue from entry 2, (40, 50, 60), and entry 2 sits in
    // slot 11.
    EXPECT_EQ(Paint(PALETTERGB(41, 50, 61), palette), 11u) << "nearest entry, then its slot";
    // Slot 10 holds exactly this colour, yet a plain RGB brush is matched against the static
    // colours alone and comes out black.
    EXPECT_EQ(Paint(RGB(10, 20, 30), palette), 0u) << "RGB shows only static colours";
    EXPECT_EQ(TestGetPixel(0, 0), RGB(0, 0, 0));
}

TEST_F(PaletteTest, WhenTheSlotsRunOutEntriesTakeTheNearestColour) {
    // 256 slots less 20 static ones leave 236, slots 10 to 245, and this palette fills them all.
    EXPECT_EQ(Realize(MakePalette(NewColours(20, 236))), 236u) << "every free slot";
    HPALETTE late = MakePalette({{21, 11, 3, 0}, {200, 0, 0, 0}});
    EXPECT_EQ(Realize(late), 0u);
    EXPECT_EQ(Paint(PALETTEINDEX(0), late), 11u) << "(21, 11, 3) came second";
    // Red (255, 0, 0) is off by 55 in one channel. Among the new colours (160, 81, 3) comes about
    // closest, off by 40 and 81, so static red still wins.
    EXPECT_EQ(Paint(PALETTEINDEX(1), late), 249u) << "red is nearest to (200, 0, 0)";
    // A restart frees the slots again. 256 new colours then compete for 236 places, and the count
    // stops there.
    GdiStart(32, 24, 8);
    EXPECT_EQ(Realize(MakePalette(NewColours(0, 256))), 236u)
        << "a full palette fills what is free";
}

TEST_F(PaletteTest, TheGradientOfTheBackgroundWindow) {
    // Blue 255 down to 0 in 96 bands: pure blue and black are static.
    std::vector<PALETTEENTRY> bands;
    // The bands fall by 2 or 3: 255, 253, 250 and so on to 3 and 0. No value repeats, and bands 47
    // and 48 are 129 and 127, stepping over the static dark blue of 128. That leaves 94 colours
    // needing a slot.
    for (int i = 0; i < 96; i++)
        bands.push_back({0, 0, BYTE(255 + (-255 * i) / 95), 0});
    HPALETTE gradient = MakePalette(bands);
    EXPECT_EQ(Realize(gradient), 94u);
    EXPECT_EQ(Paint(PALETTEINDEX(0), gradient), 252u);
    EXPECT_EQ(Paint(PALETTEINDEX(1), gradient), 10u);
    // Bands 1 to 94 take slots 10 to 103 in order, so band 94 is 93 slots after the first.
    EXPECT_EQ(Paint(PALETTEINDEX(94), gradient), 10u + 93);
    EXPECT_EQ(Paint(PALETTEINDEX(95), gradient), 0u);
    EXPECT_EQ(TestGetPixel(0, 0), RGB(0, 0, 0));
}

TEST_F(PaletteTest, ExplicitEntriesNameASystemIndex) {
    // With PC_EXPLICIT the entry holds a system palette index instead of a colour, its low byte in
    // peRed. Such an entry takes no slot, hence the count of 0.
    HPALETTE palette = MakePalette({{249, 0, 0, PC_EXPLICIT}, {3, 0, 0, PC_EXPLICIT}});
    EXPECT_EQ(Realize(palette), 0u);
    EXPECT_EQ(Paint(PALETTEINDEX(0), palette), 249u);
    EXPECT_EQ(Paint(PALETTEINDEX(1), palette), 3u);
}

TEST_F(PaletteTest, AnUnrealizedPaletteShowsTheNearestColourThere) {
    Realize(MakePalette({{10, 20, 30, 0}}));
    HPALETTE unrealized = MakePalette({{250, 0, 0, 0}, {12, 22, 32, 0}});
    EXPECT_EQ(Paint(PALETTEINDEX(0), unrealized), 249u);
    EXPECT_EQ(Paint(PALETTEINDEX(1), unrealized), 10u) << "a slot another palette took";
    EXPECT_EQ(Paint(PALETTEINDEX(3), 0), 3u) << "no palette selected: the default one";
    // The default palette has 20 entries for the 20 static colours: 0 to 9 are slots 0 to 9, and
    // 10 to 19 are slots 246 to 255. Entry 13 is therefore 13 + 236 = 249.
    EXPECT_EQ(Paint(PALETTEINDEX(13), 0), 249u);
    EXPECT_EQ(Paint(PALETTEINDEX(20), 0), 0u) << "past the default palette: entry 0";
}

// What `stored` means depends on the depth: 0xRRGGBB at 24 and 16 bits, a colour index at 4 and 1.
// At 16 bits (10, 20, 30) is cut to 1, 5 and 3 in 5-6-5 and widened to 0x08, 0x14 and 0x18, while
// red 250 is cut to 31 and widens to 0xFF.
struct DeepCase {
    const char *what;
    int bitsPerPixel;
    COLORREF brush;
    bool selectPalette;
    DWORD stored;
};

// The selected palette is {(10, 20, 30), (250, 0, 0)}.
const DeepCase kDeepCases[] = {
    {"24: the entry's colour", 24, PALETTEINDEX(0), true, 0x0A141E},
    {"24: past the end, entry 0", 24, PALETTEINDEX(9), true, 0x0A141E},
    {"24: no palette, the default one's entry", 24, PALETTEINDEX(9), false,
     0x00A6CAF0 /* sky blue */},
    {"24: no palette, past the default one", 24, PALETTEINDEX(40), false, 0},
    {"16: the entry's colour in 5-6-5", 16, PALETTEINDEX(1), true, 0xFF0000},
    {"16: truncated, then widened", 16, PALETTEINDEX(0), true, 0x081418},
    {"4: the entry's colour, then the nearest", 4, PALETTEINDEX(1), true, 9},
    {"4: dark colours are black", 4, PALETTEINDEX(0), true, 0},
    {"1: by luminance", 1, PALETTEINDEX(1), true, 0},
};

TEST_F(PaletteTest, PaletteIndexOnScreensWithoutAPalette) {
    for (const DeepCase &c : kDeepCases) {
        SCOPED_TRACE(c.what);
        Reset(c.bitsPerPixel);
        HPALETTE palette = MakePalette({{10, 20, 30, 0}, {250, 0, 0, 0}});
        EXPECT_EQ(Realize(palette), 0u) << "nothing to realize";
        EXPECT_EQ(Paint(c.brush, c.selectPalette ? palette : 0), c.stored);
    }
}

// SelectPalette returns the palette selected before, or 0 when it refuses. The three refusals must
// leave the selection alone, which shows when the last call still returns `palette`. Only after
// that call can the palette be deleted.
TEST_F(PaletteTest, SelectPaletteKeepsTheSelectionAndRefusesTheRest) {
    HPALETTE palette = MakePalette({{1, 2, 3, 0}});
    HDC hdc = ScreenDC();
    EXPECT_EQ(SelectPalette(hdc, palette, FALSE), GetStockObject(DEFAULT_PALETTE));
    EXPECT_FALSE(DeleteObject(palette)) << "selected";
    EXPECT_EQ(SelectPalette(hdc, HPALETTE(GetStockObject(WHITE_BRUSH)), FALSE), 0);
    EXPECT_EQ(SelectPalette(hdc, 0, FALSE), 0);
    EXPECT_EQ(SelectPalette(0, palette, FALSE), 0);
    EXPECT_EQ(SelectPalette(hdc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE), palette);
    EXPECT_TRUE(DeleteObject(palette));
    DCDestroy(hdc);
}

TEST_F(PaletteTest, TheSystemPaletteOfEachDepth) {
    PALETTEENTRY system[256];
    TestGetSystemPalette(system);
    // 8-bit: statics at both ends; XOR with 255 pairs black and white.
    EXPECT_EQ(system[8].peGreen, 220) << "money green";
    EXPECT_EQ(system[9].peBlue, 240) << "sky blue";
    EXPECT_EQ(system[246].peBlue, 240) << "cream";
    EXPECT_EQ(system[247].peBlue, 164) << "medium grey";
    EXPECT_EQ(system[255].peRed, 255);
    Reset(4);
    TestGetSystemPalette(system);
    EXPECT_EQ(system[8].peRed, 128) << "dark grey";
    EXPECT_EQ(system[15].peBlue, 255) << "white";
    // Only 16 colours exist at this depth, so entries from 16 on read as zero.
    EXPECT_EQ(system[16].peRed, 0) << "no more";
    Reset(1);
    TestGetSystemPalette(system);
    EXPECT_EQ(system[1].peGreen, 255);
}

} // namespace
