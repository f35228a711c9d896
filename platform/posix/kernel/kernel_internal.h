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

/* The temporary folder (temp_folder.cpp). DeleteFile tells it of every file
 * it removed, so that the folder goes with its last file; the shutdown
 * removes it, moving files that are still there into TMPDIR. */
void TempFolderFileDeleted(void);
void TempFolderShutdown(void);
/* TRUE when the path names a file inside the present temporary folder. */
BOOL TempFolderHolds(LPCSTR path);
/* TRUE for the folder's own descriptors, which are no handle of a caller. */
BOOL TempFolderDescriptor(int fd);
/* TMPDIR as the folder was made in, for messages. */
const char *TempFolderParent(void);

#ifdef __cplusplus
}
#endif

#endif
