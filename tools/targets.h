// The targets that instkit builds installers for: each one's name, its
// launcher and engine as carried inside instkit, and the target of a
// launcher image (read from its ELF or PE header).
#ifndef TOOLS_TARGETS_H
#define TOOLS_TARGETS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// "linux-x64", "windows-x64", ... for a launcher image; "unknown" when its
// format or machine is none of them.
std::string ImageTarget(std::span<const uint8_t> image);

#endif
