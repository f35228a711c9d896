#include "embedded_files.h"

// Defined by the generated embedded_blobs.c (.incbin of the built files).
extern "C" const uint8_t instkitLauncherStart[], instkitLauncherEnd[];
extern "C" const uint8_t instkitEngineStart[], instkitEngineEnd[];

std::span<const uint8_t> EmbeddedLauncher() {
    return {instkitLauncherStart, static_cast<size_t>(instkitLauncherEnd - instkitLauncherStart)};
}

std::span<const uint8_t> EmbeddedEngine() {
    return {instkitEngineStart, static_cast<size_t>(instkitEngineEnd - instkitEngineStart)};
}
