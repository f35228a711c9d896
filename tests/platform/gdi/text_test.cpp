// Text in the system font: extent, glyphs, colours, background mode and
// clipping, read back from the screen.
#include "gdi_fixture.h"

#include <climits>
#include <string>
#include <vector>

namespace {

// The letter A of the built-in console font (Lat15-VGA16), one string per
// row of its 8 x 16 cell.
const char *const kLetterA[16] = {
    "........", "........", "...#....", "..###...", ".##.##..", "##...##.", "##...##.", "#######.",
    "##...##.", "##...##.", "##...##.", "##...##.", "........", "........", "........", "........"};

// At 24 bits colours are stored exactly, so a cell can be compared by colour. The 64 x 32 screen
// holds 8 x 2 cells and starts black, which sets untouched pixels apart from the white cell that
// text has by default.
class TextTest : public ScreenTest {
  protected:
    void SetUp() override { Reset(24, 64, 32); }

    // The character cell at screen (x, y): '#' where the text colour shows,
    // '.' for the background colour, '?' for anything else.
    static std::vector<std::string> Cell(int x, int y, COLORREF ink, COLORREF paper) {
        std::vector<std::string> rows;
        for (int row = 0; row < 16; row++) {
            std::string line;
            for (int col = 0; col < 8; col++) {
                COLORREF c = TestGetPixel(x + col, y + row);
                // Ink is tested first, so ink and paper must differ for a picture to mean
                // anything. A pixel outside the screen matches neither and gives '?'.
                line += c == ink ? '#' : c == paper ? '.' : '?';
            }
            rows.push_back(line);
        }
        return rows;
    }

    // The cell of one character drawn alone at (0, 0) of a fresh screen.
    std::vector<std::string> CellOf(char c) {
        // Clears what an earlier character left, so two results can be compared directly.
        Reset(24, 64, 32);
        HDC hdc = ScreenDC();
        // A single char has no terminator, so only the count may end the text.
        TextOut(hdc, 0, 0, &c, 1);
        DCDestroy(hdc);
        return Cell(0, 0, RGB(0, 0, 0), RGB(255, 255, 255));
    }
};

TEST_F(TextTest, ExtentIsEightByCharacterAndSixteenHigh) {
    HDC hdc = ScreenDC();
    // 9000 * 8 is 72000, more than the 65535 that the low word holds, so the width stops at 0xFFFF
    // instead of wrapping.
    std::string many(9000, 'x');
    struct {
        const char *what;
        const char *text;
        int count;
        DWORD extent;
    } cases[] = {
        {"nothing", "", 0, MAKELONG(0, 16)},
        {"three characters", "abc", 3, MAKELONG(24, 16)},
        {"fixed pitch", "iiiWWW", 6, MAKELONG(48, 16)},
        {"a negative count", "abc", -1, 0},
        {"no text", nullptr, 3, 0},
        {"wider than a word holds", many.c_str(), 9000, MAKELONG(0xFFFF, 16)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetTextExtent(hdc, c.text, c.count), c.extent) << c.what;
    DCDestroy(hdc);
    // The same text measured 24 x 16 while the DC existed.
    EXPECT_EQ(GetTextExtent(hdc, "abc", 3), 0u) << "no DC";
}

TEST_F(TextTest, DefaultsDrawBlackOnAWhiteCell) {
    HDC hdc = ScreenDC();
    EXPECT_TRUE(TextOut(hdc, 8, 4, "A", 1));
    std::vector<std::string> want(kLetterA, kLetterA + 16);
    EXPECT_EQ(Cell(8, 4, RGB(0, 0, 0), RGB(255, 255, 255)), want);
    // Untouched pixels are black; a cell that is too wide would leave white here.
    EXPECT_EQ(TestGetPixel(7, 4), RGB(0, 0, 0)) << "nothing left of the cell";
    EXPECT_EQ(TestGetPixel(16, 4), RGB(0, 0, 0)) << "nothing right of the cell";
    DCDestroy(hdc);
}

TEST_F(TextTest, ColoursAndTransparentMode) {
    HDC hdc = ScreenDC();
    PatBlt(hdc, 0, 0, 64, 32, WHITENESS);
    // Green differs from both text colours, so it shows wherever transparent text leaves the
    // screen alone.
    Select(hdc, RGB(0, 255, 0));
    PatBlt(hdc, 0, 0, 64, 32, PATCOPY);
    // The setters return the value they replace, which here gives the defaults of a fresh DC.
    EXPECT_EQ(SetTextColor(hdc, RGB(255, 0, 0)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkColor(hdc, RGB(0, 0, 255)), RGB(255, 255, 255));
    TextOut(hdc, 0, 0, "A", 1);
    std::vector<std::string> want(kLetterA, kLetterA + 16);
    EXPECT_EQ(Cell(0, 0, RGB(255, 0, 0), RGB(0, 0, 255)), want) << "opaque";
    EXPECT_EQ(SetBkMode(hdc, TRANSPARENT), OPAQUE);
    TextOut(hdc, 16, 0, "A", 1);
    EXPECT_EQ(Cell(16, 0, RGB(255, 0, 0), RGB(0, 255, 0)), want) << "transparent";
    EXPECT_EQ(SetBkMode(hdc, 7), 0) << "an unknown mode";
    EXPECT_EQ(SetBkMode(hdc, OPAQUE), TRANSPARENT) << "left as it was";
    DCDestroy(hdc);
    // Black is 0 and a valid earlier colour, so failure needs a value that no RGB has; for
    // SetBkMode 0 is enough.
    EXPECT_EQ(SetTextColor(hdc, 0), 0xFFFFFFFFu) << "no DC";
    EXPECT_EQ(SetBkColor(hdc, 0), 0xFFFFFFFFu);
    EXPECT_EQ(SetBkMode(hdc, OPAQUE), 0);
}

TEST_F(TextTest, TextColoursMapLikeBrushesOnAPaletteScreen) {
    Reset(8, 64, 32);
    HDC hdc = ScreenDC();
    SetTextColor(hdc, RGB(250, 250, 250));
    SetBkColor(hdc, RGB(0, 0, 100));
    TextOut(hdc, 0, 0, "A", 1);
    // Row 2 of the letter has its only ink in column 3, and column 0 of row 0 is background.
    EXPECT_EQ(TestGetPixelValue(3, 2), 255u) << "ink: white";
    EXPECT_EQ(TestGetPixelValue(0, 0), 4u) << "cell: dark blue";
    DCDestroy(hdc);
}

TEST_F(TextTest, AnsiCharactersAndTheQuestionMark) {
    // A reference picture: a character without a glyph must look exactly like it.
    const std::vector<std::string> question = CellOf('?');
    struct {
        const char *what;
        // From 0x80 on these are negative where char is signed, so using them directly as an index
        // would miss the upper half of the character set.
        char c;
        bool isQuestion;
    } cases[] = {
        {"a control character", '\x01', true},    {"DEL", '\x7F', true},
        {"unassigned 0x81", '\x81', true},        {"unassigned 0x9D", '\x9D', true},
        {"the euro sign at 0x80", '\x80', false}, {"a left quote at 0x93", '\x93', false},
        {"e acute at 0xE9", '\xE9', false},       {"a plain letter", 'e', false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CellOf(c.c) == question, c.isQuestion) << c.what;
    // Without this, accented letters drawn as plain ones would still pass the table above.
    EXPECT_NE(CellOf('\xE9'), CellOf('e')) << "the accent shows";
    EXPECT_NE(CellOf('\xE9'), CellOf('\xE8')) << "acute and grave differ";
}

TEST_F(TextTest, GlyphsKeepTheirTopAndBottomRows) {
    // A grave reaches the cell's top row; y diaeresis, the font's last
    // character, reaches down to row 14.
    const std::vector<std::string> aGrave = {".##.....", "..##....", "........", "...#....",
                                             "..###...", ".##.##..", "##...##.", "##...##.",
                                             "#######.", "##...##.", "##...##.", "##...##.",
                                             "........", "........", "........", "........"};
    const std::vector<std::string> yDiaeresis = {"........", "........", ".##.##..", ".##.##..",
                                                 "........", "##...##.", "##...##.", "##...##.",
                                                 "##...##.", "##...##.", "##...##.", ".######.",
                                                 ".....##.", "....##..", "#####...", "........"};
    EXPECT_EQ(CellOf('\xC0'), aGrave);
    EXPECT_EQ(CellOf('\xFF'), yDiaeresis);
}

TEST_F(TextTest, ClippedToTheDCAndTheScreen) {
    // The bottom edge lies past the 32 rows of the screen, so both limits apply.
    const RECT client = {4, 4, 12, 40}; // half of the first cell's width
    HDC hdc = DCCreate(1, 0, 4, &client, 1);
    SetTextColor(hdc, RGB(255, 0, 0)); // apart from the black screen
    // Origin 4 and y -8 put the cell at screen row -4. The clip starts at row 4, so glyph rows 8
    // to 15 appear on screen rows 4 to 11.
    TextOut(hdc, 0, -8, "AA", 2);      // the lower half of the cells, as for a tall status text
    std::vector<std::string> rows = Cell(0, 4, RGB(255, 0, 0), RGB(255, 255, 255));
    // The first four columns are clipped and stay black, which Cell shows as '?'; adding 4 to the
    // string skips the same columns of the expected row.
    for (int row = 0; row < 8; row++)
        EXPECT_EQ(rows[row], std::string("????") + (kLetterA[row + 8] + 4)) << row;
    for (int row = 8; row < 16; row++)
        EXPECT_EQ(rows[row], "????????") << "below the text: untouched";
    EXPECT_EQ(TestGetPixel(12, 4), RGB(0, 0, 0)) << "right of the clip rectangle";
    EXPECT_EQ(TestGetPixel(5, 3), RGB(0, 0, 0)) << "above it";
    DCDestroy(hdc);
}

TEST_F(TextTest, OnlyTheCharactersThatReachTheScreenAreDrawn) {
    // 100 characters from far left: the 99th lands in the first cell.
    std::string text(100, 'i');
    // Index 98 starts at -784 + 98 * 8 = 0, and the last character covers columns 8 to 15.
    text[98] = 'A';
    HDC hdc = ScreenDC();
    EXPECT_TRUE(TextOut(hdc, -8 * 98, 0, text.data(), 100));
    std::vector<std::string> want(kLetterA, kLetterA + 16);
    EXPECT_EQ(Cell(0, 0, RGB(0, 0, 0), RGB(255, 255, 255)), want);
    EXPECT_EQ(TestGetPixel(16, 0), RGB(0, 0, 0)) << "the text ended at x 16";
    // Positions whose cell edges pass the int range or lie far off the screen: the call succeeds
    // and paints nothing, with no wrap back to column or row 0.
    struct {
        const char *what;
        int x, y;
    } far[] = {{"past INT_MAX", INT_MAX - 4, 0},
               {"from INT_MIN", INT_MIN, 0},
               {"below INT_MAX", 0, INT_MAX - 3}};
    for (const auto &f : far) {
        Reset(24, 64, 32);
        hdc = ScreenDC();
        EXPECT_TRUE(TextOut(hdc, f.x, f.y, "AAA", 3)) << f.what;
        // The default background is white, so even a blank part of a cell would show here.
        EXPECT_EQ(TestGetPixel(0, 0), RGB(0, 0, 0)) << f.what;
        DCDestroy(hdc);
    }
}

TEST_F(TextTest, BadArguments) {
    HDC hdc = ScreenDC();
    EXPECT_TRUE(TextOut(hdc, 0, 0, "A", 0)) << "nothing to draw";
    EXPECT_EQ(TestGetPixel(0, 0), RGB(0, 0, 0));
    // A negative count is an error and not a request to measure the text up to its terminator.
    EXPECT_FALSE(TextOut(hdc, 0, 0, "A", -1));
    EXPECT_FALSE(TextOut(hdc, 0, 0, nullptr, 1));
    DCDestroy(hdc);
    EXPECT_FALSE(TextOut(hdc, 0, 0, "A", 1));
}

} // namespace
