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
    // A volume found longer than the script records it (0: none), and its
    // length; a stream that goes on past its recorded end reads its extra
    // bytes as its own, and is refused (volumeLonger).
    uint32_t longVolume = 0;
    uint64_t longVolumeSize = 0;
    bool volumeLonger = false;
    unsigned lookAheadPrompts = 0;
    bool lookAheadAborted = false;
    // Output of the current stream.
    int writeErrno = 0;
    uint64_t bytesWritten = 0; // over the whole install
    uint64_t bytesTotal = 0;
    std::string status;
    bool statusFinal = false; // the last status line is showing
    std::string caption;      // the product name, escaped for display
};

extern EngineRun engineRun;

// The engine's exports (VornMain, FileWrite and the callbacks), with C linkage.
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr char CANCELLED[] = "Installation cancelled; nothing was installed.";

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
// Whether the stream at [start, end) (positions in the volumes end to end)
// goes on past the recorded end of a volume that is longer: then
// volumeProblem says so.
bool CrossesLongVolume(uint64_t start, uint64_t end);
// Makes `volume` the current one (hPayload, readBias), asking for it when it
// is missing unless silent. False when it could not be had.
bool SwitchToVolume(uint32_t volume);
// The reader's handle for a volume opened as `fd`, which it takes over
// (volume_handle.cpp: the descriptor itself; on Windows the system's handle).
HFILE VolumeHandle(int fd);

// The extractor's target for a stream that is only checked: FileWrite counts
// the bytes and keeps none.
inline constexpr uint32_t DISCARD_OUTPUT = 0xFFFFFFFF;

// Runs one file's stream through the extractor into `target` (a descriptor,
// or DISCARD_OUTPUT). RESULT_INSTALLED when it decoded whole and matched the
// script; otherwise the result, with the file and the cause in `error`.
// (file_stream.cpp)
int16_t ExtractFile(const ScriptFile &file, uint32_t target, std::string &error);
// The same into memory: `file.size` bytes at `memory`.
int16_t ExtractFileInto(const ScriptFile &file, uint8_t *memory, std::string &error);
// Forgets the trailers kept from the last run (a new run may hold another payload).
void ForgetTrailers();

// The log of /LOG (install_log.cpp): each line with its time, the escaped text.
// OpenLog names the file on standard error; false with the file and the
// reason in `error`.
bool OpenLog(bool wanted, const std::string &path, std::string &error);
void Log(const std::string &line);
void CloseLog();

// /?, /LIST and /CHECK (help.cpp, inspect.cpp). `defaultFolder` is where an
// install without /D= would go (empty when there is none), `problem` why
// there is none.
void ShowHelp(const std::string &program, const std::string &defaultFolder,
              const std::string &problem);
void ListFiles();
int16_t CheckFiles(std::string &summary);

// Refuses an install that cannot fit (space_check.cpp): what the script's
// files need against what the target's file system has free, both in the
// message.
int16_t CheckFreeSpace(const std::string &target, std::string &error);

// Progress display: the bar's fill (by bytes) and the status text follow;
// paints come at most PAINTS_PER_SECOND times a second, whatever the files.
inline constexpr unsigned PAINTS_PER_SECOND = 20;
// The status line is handed to the window in the set it draws (window_text.h).
void ShowProgress(const char *doing, const std::string &name);
// Paints what changed at once (before a message box, which waits).
void PaintNow();
// The last status line (UTF-8), painted at once.
void ShowFinished(const std::string &text);
void ClearStatus();

#endif
