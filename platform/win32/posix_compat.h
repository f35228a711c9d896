/*
 * The few POSIX calls and flags that the sample engine's files use, for its
 * Windows build (included first into each of them, -include): flags that
 * mean nothing on Windows are 0, and the calls that the C runtime names
 * otherwise map onto it. Not for the launcher, which uses only the Windows
 * calls. The engine's paths are UTF-8, as its other text: the calls that
 * take one widen it (the C runtime's narrow ones read the ANSI code page).
 */
#ifndef PLATFORM_WIN32_POSIX_COMPAT_H
#define PLATFORM_WIN32_POSIX_COMPAT_H

#ifdef __cplusplus

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "utf16.h"
#include "windows.h" // the seam's: the system's, lean

inline int Utf8Open(const char *path, int flags, int mode = 0) {
    return _wopen(Utf16Of(path).c_str(), flags | _O_BINARY, mode);
}
#define open(...) Utf8Open(__VA_ARGS__)

/* What a folder's check needs: whether it is one, and its size. */
inline int Utf8Stat(const char *path, struct stat *info) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Utf16Of(path).c_str(), GetFileExInfoStandard, &data)) {
        errno = ENOENT;
        return -1;
    }
    memset(info, 0, sizeof *info);
    info->st_mode = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? _S_IFDIR : _S_IFREG;
    info->st_size = static_cast<off_t>(data.nFileSizeLow);
    return 0;
}
#define stat(path, info) Utf8Stat(path, info)

/* Handles are not inherited unless asked; opens do not block on files. */
#define O_CLOEXEC 0
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define F_GETFL 3
#define F_SETFL 4

/* Only F_GETFL and F_SETFL of O_NONBLOCK, which has no meaning here. */
inline int fcntl(int fd, int command, ...) {
    (void)fd;
    return command == F_GETFL || command == F_SETFL ? 0 : -1;
}

/* On Windows the engine's HFILE (hPayload) is the system's handle, which is
 * what this takes: a read at `offset` that leaves the file's position as it
 * was, as POSIX's does. */
inline long pread(int handle, void *buffer, size_t count, off_t offset) {
    HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    LARGE_INTEGER zero = {}, position = {};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT))
        return -1;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    DWORD got = 0;
    BOOL read = ReadFile(file, buffer, static_cast<DWORD>(count), &got, &at);
    SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    return read ? static_cast<long>(got) : -1;
}

/* The wall clock from the system itself: the C runtime's clock_gettime
 * would bring the whole of winpthread (28 KB) into the engine. Only
 * CLOCK_REALTIME is asked for. */
inline int SystemClockGetTime(clockid_t clock, struct timespec *now) {
    (void)clock;
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    /* 100 ns units since 1601; 11644473600 s to 1970. */
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime) -
        116444736000000000ull;
    now->tv_sec = static_cast<time_t>(ticks / 10000000);
    now->tv_nsec = static_cast<long>(ticks % 10000000 * 100);
    return 0;
}
#define clock_gettime SystemClockGetTime

inline struct tm *gmtime_r(const time_t *time, struct tm *result) {
    return gmtime_s(result, time) == 0 ? result : nullptr;
}

/* The X's before the last `suffixLength` bytes become a new name, created
 * exclusively (never through an existing name), in binary mode. */
inline int mkostemps(char *pattern, int suffixLength, int flags) {
    const size_t length = strlen(pattern);
    if (length < size_t(6 + suffixLength))
        return -1;
    char *x = pattern + length - suffixLength - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned value = 0;
        rand_s(&value);
        for (int i = 0; i < 6; ++i, value /= 36)
            x[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
        int fd = Utf8Open(pattern, _O_RDWR | _O_CREAT | _O_EXCL | flags, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

#endif

#endif
