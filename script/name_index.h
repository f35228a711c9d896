// Distinct names, numbered in the order they were added and found by their
// hash: the sets of names of the script's judge and of the safe tree. A map
// of names keeps its values in a vector beside it, by number.
#ifndef ENGINE_NAME_INDEX_H
#define ENGINE_NAME_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NameIndex {
  public:
    static constexpr size_t NONE = SIZE_MAX;

    // The number of `name`; NONE when it was never added.
    size_t Find(std::string_view name) const;
    bool Contains(std::string_view name) const { return Find(name) != NONE; }
    // Adds `name` unless it is there (it then keeps its number); true when
    // it was added, as number Size() - 1.
    bool Add(std::string_view name);
    size_t Size() const { return ends_.size(); }
    // The name of `number` (below Size()); good until the next Add.
    std::string_view NameAt(size_t number) const;
    void Clear();

  private:
    // The slot that holds `name`, or the empty one where it would go.
    size_t SlotOf(std::string_view name) const;

    // Every name end to end, and where each ends: one allocation for them
    // all rather than one a name (an index may hold millions).
    std::string chars_;
    std::vector<size_t> ends_;
    // Open addressing, a power of two of slots, at most half of them used:
    // each holds a name's number + 1, 0 when empty.
    std::vector<uint32_t> slots_;
};

#endif
