// The sample engine's state for one run of VornMain, shared by its files.
#ifndef ENGINE_ENGINE_STATE_H
#define ENGINE_ENGINE_STATE_H

#include <cstdint>
#include <string>

#include "install_context.h"
#include "install_script.h"

// The engine's results, which become the installer's exit status.
enum EngineResult : int16_t {
    RESULT_INSTALLED = 0,
    RESULT_USAGE = 1,     // command-line or script error, nothing installed
    RESULT_CANCELLED = 2, // the target folder is as it was
    RESULT_BAD_DATA = 3,  // a file's data was bad
    RESULT_WRITE_FAILED = 4,
    RESULT_MISSING_VOLUME = 5, // or the disk prompt was cancelled
    RESULT_UNSAFE_NAME = 6,
    RESULT_RESTART_NEEDED = 7, // installed; /NORESTART stopped the restart
};

struct EngineRun {
    InstallContext *context = nullptr;
    InstallScript script;
    std::string installerPath; // the first volume
    std::string volumeDir;     // /VOLDIR=, empty: beside the installer
    // Absolute position, in the volumes taken end to end, of the end of
    // stream 2: script offsets count from here.
    uint32_t streamBase = 0;
    uint32_t currentVolume = 1;
    // What the disk prompt ran into during the current stream.
    bool volumeMissing = false;
    std::string volumeProblem; // which volume could not be had, and why
    bool volumeTruncated = false;
    unsigned lookAheadPrompts = 0;
    bool lookAheadAborted = false;
    // Output of the current stream.
    int writeErrno = 0;
    uint64_t bytesWritten = 0; // over the whole install
    uint64_t bytesTotal = 0;
    std::string status;
};

extern EngineRun engineRun;

// Says what failed: a message box over the installer's window, or when
// silent one line on standard error; both are captioned with the product.
void ReportFailure(const std::string &text);
// The caption of the engine's message boxes: the product name, else "Install".
const char *Caption();

// Absolute start of a volume (1-based) in the volumes taken end to end.
uint32_t VolumeStart(uint32_t volume);
uint32_t VolumeCount();
// Volume 1 is the launcher's hPayload; EndVolumes closes any other.
void BeginVolumes();
void EndVolumes();
// Makes `volume` the current one (hPayload, readBias), asking for it when it
// is missing unless silent. False when it could not be had.
bool SwitchToVolume(uint32_t volume);

// Progress display: the bar's fill and the status text follow.
void ShowInstalling(const std::string &name);
void ClearStatus();

#endif
