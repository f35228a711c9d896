// The word that the builder patches: where the payload starts in this file.
#include "launcher.h"

// Initialised writable data in a section of its own; `used` keeps it even if
// nothing referred to it. Read only through a volatile access (start-up), so
// no build-time value is ever folded into the code.
__attribute__((used, section(".payload_slot"), aligned(4))) uint32_t payloadOffsetSlot = 0;
