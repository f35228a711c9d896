// How instkit fails: an exit status, an error class and a detail, printed as
// "instkit: COMMAND: error: CLASS: DETAIL".
#ifndef TOOLS_TOOL_ERROR_H
#define TOOLS_TOOL_ERROR_H

#include <string>

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_INTEGRITY = 2, // CRC or size mismatch, bad Deflate data, truncation, bad script
    EXIT_NOT_INSTALLER = 3,
    EXIT_IO = 4,      // an input or a volume cannot be read, an output not written
    EXIT_REFUSED = 5, // an unsafe path, an existing output without -f
    EXIT_INTERRUPTED = 130,
};

// The error classes of the message line.
inline constexpr const char *CLASS_USAGE = "usage";
inline constexpr const char *CLASS_NOT_INSTALLER = "not an installer";
inline constexpr const char *CLASS_TRUNCATED = "truncated";
inline constexpr const char *CLASS_CRC = "CRC mismatch";
inline constexpr const char *CLASS_SIZE = "size mismatch";
inline constexpr const char *CLASS_SHA256 = "SHA-256 mismatch";
inline constexpr const char *CLASS_SCRIPT = "bad script"; // names the installer refuses
inline constexpr const char *CLASS_DEFLATE = "bad Deflate data";
// An entry of an installed folder that is no longer as its manifest says.
inline constexpr const char *CLASS_CHANGED = "not as installed";
inline constexpr const char *CLASS_SIGNATURE =
    "bad signature"; // changed after signing, or not ours
inline constexpr const char *CLASS_MISSING_VOLUME = "missing volume";
inline constexpr const char *CLASS_IO = "I/O";
inline constexpr const char *CLASS_UNSAFE = "unsafe path";
inline constexpr const char *CLASS_EXISTS = "output exists";
inline constexpr const char *CLASS_INTERRUPTED = "interrupted";

struct ToolError {
    int status;
    std::string errorClass;
    std::string detail;
};

// The status that goes with an error class.
int StatusOfClass(const std::string &errorClass);

// Prints the one error line on standard error.
void PrintError(const std::string &command, const std::string &errorClass,
                const std::string &detail);

[[noreturn]] void Fail(const char *errorClass, const std::string &detail);

// Set by SIGINT/SIGTERM/SIGHUP; long loops test it and end with EXIT_INTERRUPTED.
bool Interrupted();
void InstallInterruptHandler();
// Throws the interrupted error when a signal came.
void CheckInterrupt();

#endif
