/*
 * The layer's tables that grow as they fill: a block of slots from new[],
 * moved into one twice as large (at most `most` slots) when every slot is
 * taken. Running out of memory ends the process, as any allocation of the
 * layer does.
 */
#ifndef PLATFORM_SLOT_TABLE_H
#define PLATFORM_SLOT_TABLE_H

#include <stddef.h>

#include <algorithm>
#include <utility>

/* `slots` grown from `count` slots to `first`, or to twice as many; the new
 * slots value-initialised. */
template <typename T> void GrowSlots(T *&slots, size_t &count, size_t first, size_t most) {
    const size_t grown = count == 0 ? first : std::min(2 * count, most);
    T *bigger = new T[grown]();
    std::move(slots, slots + count, bigger);
    delete[] slots;
    slots = bigger;
    count = grown;
}

#endif
