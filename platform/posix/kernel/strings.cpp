// Strings of the Windows kernel and its clock.
#include <string.h>
#include <strings.h>
#include <time.h>

#include "faults.h"
#include "windows.h"

int lstrlen(LPCSTR text) {
    CountCall("lstrlen");
    return text == nullptr ? 0 : static_cast<int>(strlen(text));
}

LPSTR lstrcpy(LPSTR dest, LPCSTR src) {
    CountCall("lstrcpy");
    if (dest == nullptr || src == nullptr)
        return nullptr;
    return static_cast<LPSTR>(memmove(dest, src, strlen(src) + 1));
}

LPSTR lstrcat(LPSTR dest, LPCSTR src) {
    CountCall("lstrcat");
    if (dest == nullptr || src == nullptr)
        return nullptr;
    memmove(dest + strlen(dest), src, strlen(src) + 1);
    return dest;
}

// Compares letters of the ASCII range without case; other bytes by value.
// A null string sorts before every other, as an empty one does.
int lstrcmpi(LPCSTR a, LPCSTR b) {
    CountCall("lstrcmpi");
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    const int order = strcasecmp(a, b);
    return (order > 0) - (order < 0);
}

// Milliseconds of the monotonic clock, wrapping at 32 bits as Windows' count
// of milliseconds since it started does.
DWORD GetTickCount(void) {
    CountCall("GetTickCount");
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
