/*
 * Inside the platform layer: what start-up and the other kernel files need
 * of the kernel calls. Not part of the Windows interface.
 */
#ifndef PLATFORM_KERNEL_INTERNAL_H
#define PLATFORM_KERNEL_INTERNAL_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens /dev/null on whichever of descriptors 0-2 is closed, so that no file
 * the layer opens later gets one of them and writes to the standard streams
 * go nowhere rather than into a file. PlatformStartup calls it first. */
void KernelStartup(void);

/* The path a loaded library was loaded from, null when the handle names no
 * library of LoadLibrary. */
const char *ModuleFilePath(HINSTANCE module);

#ifdef __cplusplus
}
#endif

#endif
