// SOURCE_DATE_EPOCH, the reproducible-builds convention: when it is set, no
// time a build records is later than it, so that two checkouts of one tree,
// whose files have other times, give the same bytes.
#ifndef TOOLS_SOURCE_DATE_H
#define TOOLS_SOURCE_DATE_H

#include <cstdint>
#include <optional>

// The variable's seconds since 1970; nullopt when it is unset or empty.
// Throws a usage error when it is set to anything but decimal digits.
std::optional<int64_t> SourceDateEpoch();

#endif
