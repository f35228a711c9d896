// Temporary and backup names of the safe tree (see temp_names.h).
#include "temp_names.h"

#include <algorithm>

#include "number_field.h"
#include "text_format.h"

namespace {

// The part of an entry's name that its temporaries carry: within the host's
// component limit with room for the rest, cut where a character begins.
std::string_view CutBase(std::string_view base) {
    size_t keep = std::min<size_t>(base.size(), 200);
    while (keep < base.size() && keep > 0 &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    return base.substr(0, keep);
}

} // namespace

std::string TemporaryName(std::string_view base, long pid, unsigned counter,
                          std::string_view suffix) {
    base = CutBase(base);
    return Formatted(".%.*s.%ld.%u.%.*s", int(base.size()), base.data(), pid, counter,
                     int(suffix.size()), suffix.data());
}

bool IsTemporaryName(std::string_view name, long pid, std::string_view suffix,
                     const std::string_view *entry) {
    // From the end: ".SUFFIX", ".N", ".PID"; then "." and BASE.
    if (!name.ends_with(suffix) || name.size() < suffix.size() + 1)
        return false;
    name.remove_suffix(suffix.size());
    if (!name.ends_with('.'))
        return false;
    name.remove_suffix(1);
    unsigned counter = 0;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !ParseNumber(name.substr(dot + 1), counter) ||
        Formatted("%u", counter) != name.substr(dot + 1))
        return false;
    name = name.substr(0, dot);
    dot = name.rfind('.');
    if (dot == std::string_view::npos || Formatted("%ld", pid) != name.substr(dot + 1))
        return false;
    name = name.substr(0, dot);
    if (name.size() < 2 || name.front() != '.')
        return false;
    name.remove_prefix(1);
    return !entry || name == CutBase(*entry);
}
