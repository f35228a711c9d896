// Where the program started after installing is, in the host's own terms:
// the launcher starts it by its full path only, never through a search.
#ifndef ENGINE_RUN_PATH_H
#define ENGINE_RUN_PATH_H

#include <string>

// Whether absolute paths are the host's Windows ones (JudgeRunProgram).
#ifdef _WIN32
inline constexpr bool WINDOWS_PATHS = true;
#else
inline constexpr bool WINDOWS_PATHS = false;
#endif

// The full path of the script's file `name` installed into `target`: a
// relative target taken from the current folder, the host's separators.
// Empty when the current folder cannot be had.
std::string InstalledProgramPath(const std::string &target, const std::string &name);

#endif
