// instkit's error line, statuses and interruption.
#include "tool_error.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "text_escape.h"

namespace {

// Zero until a signal comes, and nothing here sets it back, so every later check sees the
// interruption; volatile sig_atomic_t is what a handler may safely write.
volatile std::sig_atomic_t interruptSignal = 0;

void OnSignal(int signal) {
    interruptSignal = signal;
}

} // namespace

int StatusOfClass(const std::string &errorClass) {
    struct Row {
        const char *errorClass;
        int status;
    };
    static const Row rows[] = {
        {CLASS_USAGE, EXIT_USAGE},
        {CLASS_NOT_INSTALLER, EXIT_NOT_INSTALLER},
        {CLASS_TRUNCATED, EXIT_INTEGRITY},
        {CLASS_CRC, EXIT_INTEGRITY},
        {CLASS_SIZE, EXIT_INTEGRITY},
        {CLASS_SHA256, EXIT_INTEGRITY},
        {CLASS_SIGNATURE, EXIT_INTEGRITY},
        {CLASS_SCRIPT, EXIT_INTEGRITY},
        {CLASS_DEFLATE, EXIT_INTEGRITY},
        {CLASS_CHANGED, EXIT_INTEGRITY},
        {CLASS_MISSING_VOLUME, EXIT_IO},
        {CLASS_IO, EXIT_IO},
        {CLASS_UNSAFE, EXIT_REFUSED},
        {CLASS_EXISTS, EXIT_REFUSED},
        {CLASS_INTERRUPTED, EXIT_INTERRUPTED},
    };
    for (const Row &row : rows)
        if (errorClass == row.errorClass)
            return row.status;
    // A class without a row ends as EXIT_IO (4), so a new class needs a row to get another status.
    return EXIT_IO;
}

void PrintError(const std::string &command, const std::string &errorClass,
                const std::string &detail) {
    // The detail holds names and text from installers and command lines.
    std::fprintf(stderr, "instkit: %s: error: %s: %s\n", EscapeControls(command).c_str(),
                 errorClass.c_str(), EscapeControls(detail).c_str());
}

void Fail(const char *errorClass, const std::string &detail) {
    // ToolError copies the text, so a caller may pass a temporary pointer, as VerifyWritten does
    // with cls.c_str().
    throw ToolError{StatusOfClass(errorClass), errorClass, detail};
}

bool Interrupted() {
    return interruptSignal != 0;
}

void InstallInterruptHandler() {
    struct sigaction action;
    // Zeroed flags leave out SA_RESTART, so a signal can end a blocking read or waitpid with
    // EINTR; Collect retries both.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr); // the terminal closed
}

// VerifyWritten calls this before trusting its result, because an interrupted FirstBadStream
// returns "" just as a successful one does.
void CheckInterrupt() {
    if (Interrupted())
        Fail(CLASS_INTERRUPTED, "partial output removed");
}
