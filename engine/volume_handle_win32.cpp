// A further volume's descriptor as the payload reader's handle on Windows:
// the reader's _lread and _lclose take the system's handle, so the C
// runtime's descriptor hands its handle over and goes.
#include <io.h>

#include "engine_state.h"

HFILE VolumeHandle(int fd) {
    HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE handle = nullptr;
    const BOOL copied = own != INVALID_HANDLE_VALUE &&
                        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS);
    _close(fd);
    return copied ? static_cast<HFILE>(reinterpret_cast<intptr_t>(handle)) : HFILE_ERROR;
}
