// Resources bound into the executable (the "win_resources" section), and the
// icons and cursors loaded from them or from the stock.
#include "resource.h"
#include "user_internal.h"

// Set by the linker around the section when the executable has resources.
extern "C" {
extern const ResourceEntry __start_win_resources[] __attribute__((weak));
extern const ResourceEntry __stop_win_resources[] __attribute__((weak));
}

namespace {

constexpr int MAX_ICONS = 32;
constexpr HICON FIRST_ICON = 0x3000;       // icons loaded from resources
constexpr HICON FIRST_STOCK_ICON = 0x3F00; // IDI_APPLICATION and its neighbours
constexpr HCURSOR FIRST_STOCK_CURSOR = 0x3E00;
constexpr WORD FIRST_STOCK_ID = 32512;
constexpr WORD STOCK_ICON_COUNT = 5;    // application, hand, question, exclamation, asterisk
constexpr WORD STOCK_CURSOR_COUNT = 10; // arrow, I-beam, wait, cross, up arrow, sizes, icon

const ResourceEntry *icons[MAX_ICONS];

WORD IntegerName(LPCSTR name) {
    return IS_INTRESOURCE(name) ? (WORD)(uintptr_t)name : 0;
}

DWORD Read16(const BYTE *p) {
    return (DWORD)p[0] | (DWORD)p[1] << 8;
}

DWORD Read32(const BYTE *p) {
    return Read16(p) | Read16(p + 2) << 16;
}

// The ICO directory entry of the 32x32 image, else the first one.
const BYTE *ChooseImage(const BYTE *data, DWORD size, DWORD *imageSize) {
    if (size < 6 || Read16(data) != 0 || Read16(data + 2) != 1)
        return nullptr;
    DWORD count = Read16(data + 4);
    if (count == 0 || size < 6 + 16 * count)
        return nullptr;
    const BYTE *chosen = data + 6;
    for (DWORD i = 0; i < count; i++) {
        const BYTE *entry = data + 6 + 16 * i;
        if (entry[0] == ICON_SIZE && entry[1] == ICON_SIZE) {
            chosen = entry;
            break;
        }
    }
    DWORD length = Read32(chosen + 8), offset = Read32(chosen + 12);
    if (offset > size || length > size - offset)
        return nullptr;
    *imageSize = length;
    return data + offset;
}

// An ICO image: a BITMAPINFOHEADER of twice the height, the palette, the
// colour rows and the mask rows, both from the bottom up, rows padded to
// 32 bits. Only 32x32 images of 1, 4 or 8 bits are taken.
BOOL DecodeIcon(const BYTE *data, DWORD size, uint32_t *argb) {
    DWORD length = 0;
    const BYTE *image = ChooseImage(data, size, &length);
    if (!image || length < 40)
        return FALSE;
    DWORD headerSize = Read32(image), width = Read32(image + 4), height = Read32(image + 8);
    DWORD bits = Read16(image + 14), compression = Read32(image + 16);
    DWORD colours = Read32(image + 32);
    if (headerSize < 40 || headerSize > length || width != ICON_SIZE || height != 2 * ICON_SIZE ||
        compression != 0 || (bits != 1 && bits != 4 && bits != 8))
        return FALSE;
    if (colours == 0 || colours > (1u << bits))
        colours = 1u << bits;
    DWORD colourStride = (ICON_SIZE * bits + 31) / 32 * 4, maskStride = (ICON_SIZE + 31) / 32 * 4;
    DWORD palette = headerSize, rows = palette + 4 * colours;
    DWORD mask = rows + colourStride * ICON_SIZE;
    if (mask + maskStride * ICON_SIZE > length)
        return FALSE;
    for (DWORD y = 0; y < ICON_SIZE; y++) {
        const BYTE *row = image + rows + colourStride * (ICON_SIZE - 1 - y);
        const BYTE *maskRow = image + mask + maskStride * (ICON_SIZE - 1 - y);
        for (DWORD x = 0; x < ICON_SIZE; x++) {
            DWORD bit = x * bits;
            DWORD index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            const BYTE *c = index < colours ? image + palette + 4 * index : nullptr;
            uint32_t rgb = c ? (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0] : 0;
            argb[y * ICON_SIZE + x] = transparent ? 0 : 0xFF000000u | rgb;
        }
    }
    return TRUE;
}

} // namespace

extern "C" {

const ResourceEntry *FindResourceEntry(HINSTANCE instance, WORD type, WORD id) {
    if (instance != EXECUTABLE_INSTANCE || !__start_win_resources || !__stop_win_resources)
        return nullptr;
    for (const ResourceEntry *e = __start_win_resources; e < __stop_win_resources; e++)
        if (e->type == type && e->id == id)
            return e;
    return nullptr;
}

BOOL IconImage(HICON icon, uint32_t argb[ICON_SIZE * ICON_SIZE]) {
    int index = icon - FIRST_ICON - 1;
    if (index < 0 || index >= MAX_ICONS || !icons[index])
        return FALSE;
    return DecodeIcon(icons[index]->data, icons[index]->size, argb);
}

// Without an instance, the stock icons; with one, a group icon of the
// executable by integer identifier (names are not bound, so they find none).
WINAPI HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    WORD id = IntegerName(name);
    if (instance == 0)
        return id >= FIRST_STOCK_ID && id < FIRST_STOCK_ID + STOCK_ICON_COUNT
                   ? (HICON)(FIRST_STOCK_ICON + id - FIRST_STOCK_ID)
                   : 0;
    const ResourceEntry *entry = id ? FindResourceEntry(instance, RT_GROUP_ICON, id) : nullptr;
    if (!entry)
        return 0;
    for (int i = 0; i < MAX_ICONS; i++) {
        if (icons[i] == entry || !icons[i]) {
            icons[i] = entry;
            return (HICON)(FIRST_ICON + i + 1);
        }
    }
    return 0;
}

// Only the stock cursors: the executables bind no cursor resources.
WINAPI HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    WORD id = IntegerName(name);
    if (instance != 0 || id < FIRST_STOCK_ID || id >= FIRST_STOCK_ID + STOCK_CURSOR_COUNT)
        return 0;
    return (HCURSOR)(FIRST_STOCK_CURSOR + id - FIRST_STOCK_ID);
}

} // extern "C"
