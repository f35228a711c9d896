// Names found by their hash (see name_index.h).
#include "name_index.h"

#include <functional>

size_t NameIndex::SlotOf(std::string_view name) const {
    size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::string_view>()(name) & mask;
    while (slots_[slot] != 0 && names_[slots_[slot] - 1] != name)
        slot = (slot + 1) & mask; // linear probing: never full, so it ends
    return slot;
}

size_t NameIndex::Find(std::string_view name) const {
    if (names_.empty())
        return NONE;
    size_t slot = slots_[SlotOf(name)];
    return slot == 0 ? NONE : slot - 1;
}

bool NameIndex::Add(std::string_view name) {
    if (2 * (names_.size() + 1) > slots_.size()) {
        // Twice the slots, every name hashed again into them.
        slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), 0);
        for (size_t i = 0; i < names_.size(); ++i)
            slots_[SlotOf(names_[i])] = i + 1;
    }
    size_t slot = SlotOf(name);
    if (slots_[slot] != 0)
        return false;
    names_.emplace_back(name);
    slots_[slot] = names_.size();
    return true;
}

void NameIndex::Clear() {
    names_.clear();
    slots_.clear();
}
