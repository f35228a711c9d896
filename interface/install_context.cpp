// The one definition of the shared record and of the engine's entry slots.
#include "install_context.h"

InstallContext installContext;

VornMainProc vornMainProc = nullptr;
UpdateScreenProc updateScreenProc = nullptr;
DisplayGraphicsProc displayGraphicsProc = nullptr;
DiskPromptProc diskPromptProc = nullptr;
FileWriteProc fileWriteProc = nullptr;
