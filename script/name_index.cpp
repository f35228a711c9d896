// Names found by their hash (see name_index.h).
#include "name_index.h"

#include <functional>

// Names lie end to end in one string, and a table of slots leads from a hash to a name's number.
// Add first makes room, then SlotOf gives either the slot of the same name or the empty one to
// fill.
std::string_view NameIndex::NameAt(size_t number) const {
    size_t start = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(chars_).substr(start, ends_[number] - start);
}

size_t NameIndex::SlotOf(std::string_view name) const {
    size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::string_view>()(name) & mask;
    while (slots_[slot] != 0 && NameAt(slots_[slot] - 1) != name)
        slot = (slot + 1) & mask; // linear probing: never full, so it ends
    return slot;
}

size_t NameIndex::Find(std::string_view name) const {
    // Without slots the mask in SlotOf would wrap round and index an empty vector.
    if (ends_.empty())
        return NONE;
    size_t slot = slots_[SlotOf(name)];
    return slot == 0 ? NONE : slot - 1;
}

bool NameIndex::Add(std::string_view name) {
    // Room comes before SlotOf, whose probe needs an empty slot: the 9th name finds 18 > 16 and
    // makes 32.
    if (2 * (ends_.size() + 1) > slots_.size()) {
        // Twice the slots, every name hashed again into them.
        slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), 0);
        for (size_t i = 0; i < ends_.size(); ++i)
            slots_[SlotOf(NameAt(i))] = uint32_t(i + 1);
    }
    size_t slot = SlotOf(name);
    if (slots_[slot] != 0)
        return false;
    chars_ += name;
    ends_.push_back(chars_.size());
    slots_[slot] = uint32_t(ends_.size());
    return true;
}

void NameIndex::Clear() {
    chars_.clear();
    ends_.clear();
    slots_.clear();
}
