// The plain-text log of /LOG: one line per event, each with its time in UTC,
// the text escaped as on the terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "engine_state.h"
#include "host_words.h"
#include "named_log.h"
#include "text_escape.h"
#include "text_format.h"

namespace {

FILE *logFile = nullptr;
std::string logPath;

// A new file of its own in the temporary folder: created exclusively with
// owner-only permissions, never through an existing name or link. Not one of
// the launcher's temporary names, which go with the process.
int CreateTemporaryLog(std::string &path) {
    std::string pattern =
        Formatted("%s%cinstall-XXXXXX.log", TemporaryFolder().c_str(), PATH_SEPARATOR);
    std::string name = pattern;
    int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    path = fd < 0 ? pattern : name;
    return fd;
}

std::string TimeStamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
}

} // namespace

bool OpenLog(bool wanted, const std::string &path, std::string &error) {
    if (!wanted)
        return true;
    int fd;
    std::string why;
    if (path.empty()) {
        fd = CreateTemporaryLog(logPath);
    } else {
        logPath = path;
        fd = OpenNamedLog(path, why);
    }
    if (fd < 0 || !(logFile = fdopen(fd, "w"))) {
        error = why.empty() ? Formatted("cannot create the log file \"%s\": %s", logPath.c_str(),
                                        std::strerror(errno))
                            : Formatted("the log file \"%s\" is refused: %s; name a new file or "
                                        "a regular one",
                                        logPath.c_str(), why.c_str());
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::fprintf(stderr, "%s: writing the log to %s\n", Caption(), EscapeControls(logPath).c_str());
    return true;
}

void Log(const std::string &line) {
    if (logFile)
        std::fprintf(logFile, "%s %s\n", TimeStamp().c_str(), EscapeControls(line).c_str());
}

void CloseLog() {
    if (!logFile)
        return;
    bool ok = std::ferror(logFile) == 0;
    ok = std::fclose(logFile) == 0 && ok;
    logFile = nullptr;
    if (!ok)
        std::fprintf(stderr, "%s: the log %s is incomplete: %s\n", Caption(),
                     EscapeControls(logPath).c_str(), std::strerror(errno ? errno : EIO));
}
