// The targets that instkit builds installers for: each one's name, and its
// launcher and engine as carried inside instkit.
#ifndef TOOLS_TARGETS_H
#define TOOLS_TARGETS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pe_image.h" // ImageTarget

struct BuildTarget {
    std::string name;                  // linux-x64, windows-x64, windows-x86
    std::span<const uint8_t> launcher; // empty when this build did not make it
    std::span<const uint8_t> engine;   // likewise
};

// The target by name; throws a usage ToolError for an unknown name or one
// whose launcher this instkit does not carry (saying how to get it).
const BuildTarget &FindTarget(std::string_view name);

// The target of instkit's own build: its default.
const BuildTarget &HostTarget();

// The names of every target this instkit carries, comma-separated.
std::string CarriedTargets();

#endif
