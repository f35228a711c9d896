// Global memory: blocks from the C heap behind a table of 16-bit handles.
// Blocks never move, so a lock only counts and hands out the address.
#include <stdlib.h>

#include "faults.h"
#include "windows.h"

namespace {

struct GlobalBlock {
    void *address;      // null: the slot is free
    DWORD size;         // as asked for
    unsigned lockCount; // GlobalLock calls not yet undone
};

// Handle h is slot h - 1. A freed slot is taken again only once the table has
// grown to its full size, so that a stale handle rarely names a new block.
constexpr size_t MAX_BLOCKS = 0xFFFF;
// A fixed table (untouched pages cost nothing); `used` slots have been handed
// out so far.
GlobalBlock blocks[MAX_BLOCKS];
size_t used;
size_t nextFreeSearch;

GlobalBlock *FindBlock(HGLOBAL mem) {
    if (mem == 0 || mem > used || blocks[mem - 1].address == nullptr)
        return nullptr;
    return &blocks[mem - 1];
}

// A free slot's index, or MAX_BLOCKS when every handle is in use.
size_t TakeSlot() {
    if (used < MAX_BLOCKS)
        return used++;
    for (size_t tried = 0; tried < MAX_BLOCKS; tried++) {
        size_t slot = (nextFreeSearch + tried) % MAX_BLOCKS;
        if (blocks[slot].address == nullptr) {
            nextFreeSearch = slot + 1;
            return slot;
        }
    }
    return MAX_BLOCKS;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD size) {
    CountCall("GlobalAlloc");
    if (FaultFires(TEST_FAULT_GLOBALALLOC))
        return 0;
    size_t slot = TakeSlot();
    if (slot == MAX_BLOCKS)
        return 0; /* no handle left */
    // A block of 0 bytes still gets an address of its own.
    size_t bytes = size != 0 ? size : 1;
    void *address = (flags & GMEM_ZEROINIT) != 0 ? calloc(1, bytes) : malloc(bytes);
    if (address == nullptr) {
        if (slot == used - 1)
            used--;
        return 0; /* out of memory */
    }
    blocks[slot] = GlobalBlock{address, size, 0};
    return static_cast<HGLOBAL>(slot + 1);
}

void *GlobalLock(HGLOBAL mem) {
    CountCall("GlobalLock");
    if (FaultFires(TEST_FAULT_GLOBALLOCK))
        return nullptr;
    GlobalBlock *block = FindBlock(mem);
    if (block == nullptr)
        return nullptr;
    block->lockCount++;
    return block->address;
}

// TRUE while the block stays locked, FALSE once it is unlocked (or was not
// locked, or is no block).
BOOL GlobalUnlock(HGLOBAL mem) {
    CountCall("GlobalUnlock");
    GlobalBlock *block = FindBlock(mem);
    if (block == nullptr || block->lockCount == 0)
        return FALSE;
    block->lockCount--;
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    CountCall("GlobalFree");
    GlobalBlock *block = FindBlock(mem);
    if (block == nullptr)
        return mem; /* no such block */
    free(block->address);
    *block = GlobalBlock{nullptr, 0, 0};
    return 0;
}

HGLOBAL GlobalHandle(const void *address) {
    CountCall("GlobalHandle");
    // A walk of the table: few blocks live at once and the call is rare, so no
    // index by address is kept.
    for (size_t slot = 0; address != nullptr && slot < used; slot++) {
        if (blocks[slot].address == address)
            return static_cast<HGLOBAL>(slot + 1);
    }
    return 0;
}

DWORD GlobalSize(HGLOBAL mem) {
    CountCall("GlobalSize");
    GlobalBlock *block = FindBlock(mem);
    return block == nullptr ? 0 : block->size;
}
