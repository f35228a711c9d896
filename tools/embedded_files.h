// The launcher and the sample engine of instkit's own build, carried inside
// it so that `instkit build` needs no other file.
#ifndef TOOLS_EMBEDDED_FILES_H
#define TOOLS_EMBEDDED_FILES_H

#include <cstdint>
#include <span>

std::span<const uint8_t> EmbeddedLauncher();
std::span<const uint8_t> EmbeddedEngine();

#endif
