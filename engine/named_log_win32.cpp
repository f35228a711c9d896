// The log file /LOG= names, on Windows (see named_log.h): the name itself
// is opened, never the file a symbolic link or junction there leads to.
#include "named_log.h"

#include <cerrno>
#include <cstdint>

#include "text_format.h"

int OpenNamedLog(const std::string &path, std::string &why) {
    HANDLE file =
        CreateFileW(Utf16Of(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        errno = code == ERROR_ACCESS_DENIED ? EACCES : code == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        why = "it is not a regular file";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = "it is a symbolic link or a junction, which is never followed";
    else if (info.nNumberOfLinks != 1)
        Format(why, "it has %ju names (hard links): writing it would change a file elsewhere",
               uintmax_t(info.nNumberOfLinks));
    else if (SetEndOfFile(file)) {
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
        if (fd >= 0)
            return fd;
    }
    CloseHandle(file);
    errno = EIO;
    return -1;
}
