// The log file /LOG= names, on POSIX (see named_log.h).
#include "named_log.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_format.h"

int OpenNamedLog(const std::string &path, std::string &why) {
    // A FIFO does not block the open; what was opened is judged by its
    // descriptor, what could not be by its name (a folder by the system's
    // own reason).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0644);
    struct stat st;
    if (fd < 0 ? lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)
               : fstat(fd, &st) == 0) {
        if (S_ISLNK(st.st_mode))
            why = "it is a symbolic link, which is never followed";
        else if (!S_ISREG(st.st_mode))
            why = "it is not a regular file";
        else if (st.st_nlink != 1)
            Format(why,
                   "it has %ju names (hard links): writing it would change a file "
                   "elsewhere",
                   uintmax_t(st.st_nlink));
        else if (ftruncate(fd, 0) == 0 && fcntl(fd, F_SETFL, 0) == 0)
            return fd;
    }
    int code = errno;
    if (fd >= 0)
        close(fd);
    errno = code;
    return -1;
}
