// A product's identity: the id that tells one product's installs from
// another's in a target folder, its version and its publisher. The builder
// checks them, the install script carries them, and the engine judges them
// again in a manifest found on disk, so one set of rules serves all three.
#ifndef SCRIPT_PRODUCT_IDENTITY_H
#define SCRIPT_PRODUCT_IDENTITY_H

#include <string>
#include <string_view>

inline constexpr size_t PRODUCT_ID_MAX = 64;    // bytes of an id or a version
inline constexpr size_t PRODUCT_TEXT_MAX = 256; // bytes of a publisher or a description

// 1 to 64 letters, digits, '.', '_' or '-', starting with a letter or a digit:
// safe as a file name, a registry key and a command-line word everywhere.
bool IsProductId(std::string_view id);

// The id a product name gives: letters and digits lowered, every run of
// anything else one '-', none at either end, cut to 64 bytes ("product" when
// nothing is left).
std::string ProductIdFrom(std::string_view name);

// 1 to 64 letters, digits, '.', '_', '-', '+' or '~', starting with a letter or
// a digit.
bool IsProductVersion(std::string_view version);

// Below zero, zero or above zero as `a` is older than, the same as or newer
// than `b`: taken in runs of digits (by their value) and runs of letters (byte
// by byte), punctuation only separating them, so "1.10" is newer than "1.9"
// and "1.0.1" than "1.0"; a run of digits is newer than one of letters.
int CompareVersions(std::string_view a, std::string_view b);

#endif
