// GDI objects: brushes, pens, fonts and palettes in one table of 16-bit
// handles. The stock objects take the first slots and live for as long as
// the screen; deleting one does nothing.
#include "faults.h"
#include "gdi_internal.h"

#include <algorithm>
#include <memory>

#include "slot_table.h"

namespace {

constexpr HGDIOBJ kFirstHandle = 0x0100; // small integers are never handles
constexpr size_t kMaxObjects = 0x7F00;   // handles stay below the DCs' 0x8000

struct GdiObject {
    int type = GDI_NONE; // GDI_NONE: a free slot
    bool stock = false;
    bool hollow = false; // the null brush or pen: draws nothing
    COLORREF color = 0;  // brushes and pens
    std::unique_ptr<GdiPalette> palette;
};

GdiObject *objects;
size_t objectSlots;    // how many `objects` holds
size_t usedSlots = 0;  // the slots handed out at some time: none above them
size_t lowestFree = 0; // no free slot lies below this one
// The handle of each stock object by its index; 0 for index 9, which has none.
HGDIOBJ stockHandles[SYSTEM_FIXED_FONT + 1];

} // namespace

static GdiObject *Find(HGDIOBJ handle) {
    if (handle < kFirstHandle || size_t(handle - kFirstHandle) >= usedSlots)
        return nullptr;
    GdiObject &object = objects[handle - kFirstHandle];
    return object.type == GDI_NONE ? nullptr : &object;
}

// The lowest free slot, so that a paint that creates and deletes one brush
// per band keeps reusing the same handle.
static HGDIOBJ Allocate(GdiObject object) {
    size_t slot = lowestFree;
    while (slot < usedSlots && objects[slot].type != GDI_NONE)
        slot++;
    if (slot == kMaxObjects)
        return 0;
    if (slot == objectSlots)
        GrowSlots(objects, objectSlots, 64, kMaxObjects);
    usedSlots = std::max(usedSlots, slot + 1);
    objects[slot] = std::move(object);
    lowestFree = slot + 1;
    return HGDIOBJ(kFirstHandle + slot);
}

static HGDIOBJ AllocateStock(int type, COLORREF color, bool hollow) {
    GdiObject object;
    object.type = type;
    object.stock = true;
    object.color = color;
    object.hollow = hollow;
    return Allocate(std::move(object));
}

// The default palette holds the 20 static colours, in system palette order.
static HGDIOBJ AllocateDefaultPalette(void) {
    static const BYTE kStatic[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    GdiPalette palette = {};
    palette.count = 20;
    for (int i = 0; i < 20; i++)
        palette.entries[i] = {kStatic[i][0], kStatic[i][1], kStatic[i][2], 0};
    HGDIOBJ handle = GdiCreatePaletteObject(&palette);
    objects[handle - kFirstHandle].stock = true;
    return handle;
}

void GdiObjectsReset(void) {
    for (size_t slot = 0; slot < usedSlots; slot++)
        objects[slot] = GdiObject();
    usedSlots = 0;
    lowestFree = 0;
    for (HGDIOBJ &handle : stockHandles)
        handle = 0;
    // The stock objects in the order of their handles, the palette last.
    // There is one font: every stock font is the same 8x16 system font.
    static const struct {
        BYTE index;
        BYTE type;
        BYTE gray; // the colour of a brush or pen: RGB(gray, gray, gray)
        bool hollow;
    } kStock[] = {
        {WHITE_BRUSH, GDI_BRUSH, 255, false},
        {LTGRAY_BRUSH, GDI_BRUSH, 192, false},
        {GRAY_BRUSH, GDI_BRUSH, 128, false},
        {DKGRAY_BRUSH, GDI_BRUSH, 64, false},
        {BLACK_BRUSH, GDI_BRUSH, 0, false},
        {NULL_BRUSH, GDI_BRUSH, 0, true},
        {WHITE_PEN, GDI_PEN, 255, false},
        {BLACK_PEN, GDI_PEN, 0, false},
        {NULL_PEN, GDI_PEN, 0, true},
        {OEM_FIXED_FONT, GDI_FONT, 0, false},
        {ANSI_FIXED_FONT, GDI_FONT, 0, false},
        {ANSI_VAR_FONT, GDI_FONT, 0, false},
        {SYSTEM_FONT, GDI_FONT, 0, false},
        {DEVICE_DEFAULT_FONT, GDI_FONT, 0, false},
        {SYSTEM_FIXED_FONT, GDI_FONT, 0, false},
    };
    for (const auto &stock : kStock)
        stockHandles[stock.index] =
            AllocateStock(stock.type, RGB(stock.gray, stock.gray, stock.gray), stock.hollow);
    stockHandles[DEFAULT_PALETTE] = AllocateDefaultPalette();
}

// The stock objects exist from the first call on, screen or no screen.
static void EnsureStock(void) {
    if (usedSlots == 0)
        GdiObjectsReset();
}

int GdiObjectType(HGDIOBJ object) {
    GdiObject *found = Find(object);
    return found ? found->type : GDI_NONE;
}

BOOL GdiBrushColor(HBRUSH brush, COLORREF *color) {
    GdiObject *found = Find(brush);
    if (!found || found->type != GDI_BRUSH || found->hollow)
        return FALSE;
    *color = found->color;
    return TRUE;
}

GdiPalette *GdiGetPalette(HPALETTE palette) {
    GdiObject *found = Find(palette);
    return found && found->type == GDI_PALETTE ? found->palette.get() : nullptr;
}

HPALETTE GdiCreatePaletteObject(const GdiPalette *palette) {
    EnsureStock();
    GdiObject object;
    object.type = GDI_PALETTE;
    object.palette = std::make_unique<GdiPalette>(*palette);
    return Allocate(std::move(object));
}

HGDIOBJ GdiStockObject(int object) {
    EnsureStock();
    if (object < 0 || object > SYSTEM_FIXED_FONT)
        return 0;
    return stockHandles[object];
}

HGDIOBJ GetStockObject(int object) {
    CountCall("GetStockObject");
    return GdiStockObject(object);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    CountCall("CreateSolidBrush");
    EnsureStock();
    GdiObject object;
    object.type = GDI_BRUSH;
    object.color = color;
    return Allocate(std::move(object));
}

// TRUE only when the object is gone: a stock object, one still selected
// into a DC, and a handle that names nothing give FALSE.
BOOL DeleteObject(HGDIOBJ object) {
    CountCall("DeleteObject");
    GdiObject *found = Find(object);
    if (!found || found->stock || DCSelects(object))
        return FALSE;
    *found = GdiObject();
    lowestFree = std::min(lowestFree, size_t(object - kFirstHandle));
    return TRUE;
}
