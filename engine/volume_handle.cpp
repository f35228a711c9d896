// A further volume's descriptor as the payload reader's handle: on the POSIX
// layer an HFILE is the descriptor (volumes.cpp has checked that it fits).
#include "engine_state.h"

HFILE VolumeHandle(int fd) {
    return static_cast<HFILE>(fd);
}
