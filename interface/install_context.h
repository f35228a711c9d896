/*
 * The record that the launcher shares with the installer engine, and the
 * constants both sides read in it.
 *
 * The field order, the widths of every handle and integer field and their
 * meanings are the interface to the engine library. Far pointers are native
 * pointers on this host. On the POSIX layer handles are 16-bit: up to
 * scriptData the offsets are those of the 16-bit record; after it they follow
 * the host's pointer size (a 32-bit build has the original 76-byte layout).
 * On Win32 and Win64 handles are the system's, so every offset moves; each
 * target's layout is pinned below, and an engine is built for its target's
 * record. Compiles as C and as C++.
 */
#ifndef INTERFACE_INSTALL_CONTEXT_H
#define INTERFACE_INSTALL_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "payload_format.h"
#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Extraction status (sticky: the launcher never clears it) ----------- */

#define EXTRACT_OK 0
#define EXTRACT_WRITEFAILED 1
#define EXTRACT_BADDATA 2

/* ---- Decoder results ---------------------------------------------------- */

#define INFLATE_OK 0
#define INFLATE_INCOMPLETE 1 /* invalid or incomplete data, or stopped by abortFlag */
#define INFLATE_BADINPUT 2   /* block type 3 or an over-subscribed code */
#define INFLATE_NOMEMORY 3   /* no memory for a decoding table */

/* ExtractStream as the engine reaches it: (file, target, stored length). */
typedef uint16_t (*ExtractProc)(HFILE hFile, uint32_t target, uint32_t length);

typedef struct InstallContext {
    HWND hwndMain;           /* +0x00 the background window */
    HINSTANCE hInstance;     /* +0x02 the launcher's instance */
    uint32_t readPos;        /* +0x04 logical read position of the payload reader */
    uint32_t readBias;       /* +0x08 subtracted from readPos when re-seeking after a prompt */
    uint32_t payloadOffset;  /* +0x0C file offset of the payload header */
    HFILE hPayload;          /* +0x10 open payload file */
    uint16_t abortFlag;      /* +0x12 nonzero: stop extracting */
    uint8_t extractStatus;   /* +0x14 EXTRACT_* */
    uint8_t reserved15;      /* +0x15 */
    uint16_t clientWidth;    /* +0x16 client area of the background window */
    uint16_t clientHeight;   /* +0x18 */
    uint16_t timerWait;      /* +0x1A cleared by every WM_TIMER */
    uint16_t silent;         /* +0x1C 1 for "/S" */
    uint16_t payloadFlags;   /* +0x1E the header's flags */
    uint8_t backgroundStyle; /* +0x20 gradient only while (value & 3) == 0 */
    uint8_t reserved21;      /* +0x21 */
    HPALETTE hEnginePalette; /* +0x22 the engine's palette, 0 for none */
    uint32_t scriptSize;     /* +0x24 unpacked size of the script */
    uint32_t scriptPacked;   /* +0x28 stored length of the script stream */
    uint32_t enginePacked;   /* +0x2C stored length of the engine stream */
    uint32_t headerSpare1;   /* +0x30 for the engine */
    uint32_t headerSpare2;   /* +0x34 for the engine */
    uint8_t *scriptData;     /* +0x38 the script, scriptSize + 1 bytes, zero-terminated */
    uint8_t *memoryOut;      /* when not null, output is copied here and the pointer advances */
    ExtractProc extractProc; /* the launcher's ExtractStream */
    const char *statusText;  /* drawn at the bottom left of the background; null for none */
    uint32_t reservedTail;
} InstallContext;

/* ---- The engine's entry points (exported by name, C linkage) ------------ */

typedef int16_t (*VornMainProc)(InstallContext *context, const char *commandTail,
                                uint32_t *exitRequest, char *runProgram, char *runArgs);
typedef uint16_t (*UpdateScreenProc)(uint16_t always1);
typedef uint16_t (*DisplayGraphicsProc)(HWND hwnd, HDC hdc);
typedef uint16_t (*DiskPromptProc)(uint32_t packedRemaining, uint16_t failedReadSize);
typedef uint16_t (*FileWriteProc)(uint32_t target, const uint8_t *bytes, uint16_t count);

/* Size of runProgram and runArgs. */
#define RUN_TEXT_SIZE 128

/* ---- The shared state (interface/install_context.cpp) ------------------- */

/* The record the launcher hands to the engine; the extractor, the background
 * window and the inspector all work through it. */
extern InstallContext installContext;

/* The engine's entry points once the launcher has loaded it, else null. The
 * extractor and the background window call a slot only while it is set. */
extern VornMainProc vornMainProc;
extern UpdateScreenProc updateScreenProc;
extern DisplayGraphicsProc displayGraphicsProc;
extern DiskPromptProc diskPromptProc;
extern FileWriteProc fileWriteProc;

#ifdef __cplusplus
#define INSTALL_CONTEXT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define INSTALL_CONTEXT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define INSTALL_CONTEXT_AT(field, offset) \
    INSTALL_CONTEXT_ASSERT(offsetof(InstallContext, field) == (offset), #field " offset")

/* The five header words are read in one piece, in the header's byte order. */
INSTALL_CONTEXT_ASSERT(offsetof(InstallContext, headerSpare2) + 4 -
                               offsetof(InstallContext, scriptSize) ==
                           20,
                       "header words contiguous");

#if defined(_WIN64)
/* Win64: native 8-byte handles, a 4-byte HFILE; an engine is built for this. */
INSTALL_CONTEXT_AT(hwndMain, 0x00);
INSTALL_CONTEXT_AT(hInstance, 0x08);
INSTALL_CONTEXT_AT(readPos, 0x10);
INSTALL_CONTEXT_AT(readBias, 0x14);
INSTALL_CONTEXT_AT(payloadOffset, 0x18);
INSTALL_CONTEXT_AT(hPayload, 0x1C);
INSTALL_CONTEXT_AT(abortFlag, 0x20);
INSTALL_CONTEXT_AT(extractStatus, 0x22);
INSTALL_CONTEXT_AT(reserved15, 0x23);
INSTALL_CONTEXT_AT(clientWidth, 0x24);
INSTALL_CONTEXT_AT(clientHeight, 0x26);
INSTALL_CONTEXT_AT(timerWait, 0x28);
INSTALL_CONTEXT_AT(silent, 0x2A);
INSTALL_CONTEXT_AT(payloadFlags, 0x2C);
INSTALL_CONTEXT_AT(backgroundStyle, 0x2E);
INSTALL_CONTEXT_AT(reserved21, 0x2F);
INSTALL_CONTEXT_AT(hEnginePalette, 0x30);
INSTALL_CONTEXT_AT(scriptSize, 0x38);
INSTALL_CONTEXT_AT(headerSpare2, 0x48);
INSTALL_CONTEXT_AT(scriptData, 0x50);
INSTALL_CONTEXT_AT(memoryOut, 0x58);
INSTALL_CONTEXT_AT(extractProc, 0x60);
INSTALL_CONTEXT_AT(statusText, 0x68);
INSTALL_CONTEXT_AT(reservedTail, 0x70);
INSTALL_CONTEXT_ASSERT(sizeof(InstallContext) == 0x78, "record size");
INSTALL_CONTEXT_ASSERT(sizeof(HWND) == 8 && sizeof(HFILE) == 4 && sizeof(HPALETTE) == 8,
                       "Win64 handles");
#elif defined(_WIN32)
/* Win32: native 4-byte handles and HFILE. */
INSTALL_CONTEXT_AT(hwndMain, 0x00);
INSTALL_CONTEXT_AT(hInstance, 0x04);
INSTALL_CONTEXT_AT(readPos, 0x08);
INSTALL_CONTEXT_AT(readBias, 0x0C);
INSTALL_CONTEXT_AT(payloadOffset, 0x10);
INSTALL_CONTEXT_AT(hPayload, 0x14);
INSTALL_CONTEXT_AT(abortFlag, 0x18);
INSTALL_CONTEXT_AT(extractStatus, 0x1A);
INSTALL_CONTEXT_AT(reserved15, 0x1B);
INSTALL_CONTEXT_AT(clientWidth, 0x1C);
INSTALL_CONTEXT_AT(clientHeight, 0x1E);
INSTALL_CONTEXT_AT(timerWait, 0x20);
INSTALL_CONTEXT_AT(silent, 0x22);
INSTALL_CONTEXT_AT(payloadFlags, 0x24);
INSTALL_CONTEXT_AT(backgroundStyle, 0x26);
INSTALL_CONTEXT_AT(reserved21, 0x27);
INSTALL_CONTEXT_AT(hEnginePalette, 0x28);
INSTALL_CONTEXT_AT(scriptSize, 0x2C);
INSTALL_CONTEXT_AT(headerSpare2, 0x3C);
INSTALL_CONTEXT_AT(scriptData, 0x40);
INSTALL_CONTEXT_AT(memoryOut, 0x44);
INSTALL_CONTEXT_AT(extractProc, 0x48);
INSTALL_CONTEXT_AT(statusText, 0x4C);
INSTALL_CONTEXT_AT(reservedTail, 0x50);
INSTALL_CONTEXT_ASSERT(sizeof(InstallContext) == 0x54, "record size");
INSTALL_CONTEXT_ASSERT(sizeof(HWND) == 4 && sizeof(HFILE) == 4 && sizeof(HPALETTE) == 4,
                       "Win32 handles");
#else
/* The POSIX layer: 16-bit handles, the 16-bit record's offsets up to
 * scriptData, then the host's pointer size. */
INSTALL_CONTEXT_AT(hwndMain, 0x00);
INSTALL_CONTEXT_AT(hInstance, 0x02);
INSTALL_CONTEXT_AT(readPos, 0x04);
INSTALL_CONTEXT_AT(readBias, 0x08);
INSTALL_CONTEXT_AT(payloadOffset, 0x0C);
INSTALL_CONTEXT_AT(hPayload, 0x10);
INSTALL_CONTEXT_AT(abortFlag, 0x12);
INSTALL_CONTEXT_AT(extractStatus, 0x14);
INSTALL_CONTEXT_AT(reserved15, 0x15);
INSTALL_CONTEXT_AT(clientWidth, 0x16);
INSTALL_CONTEXT_AT(clientHeight, 0x18);
INSTALL_CONTEXT_AT(timerWait, 0x1A);
INSTALL_CONTEXT_AT(silent, 0x1C);
INSTALL_CONTEXT_AT(payloadFlags, 0x1E);
INSTALL_CONTEXT_AT(backgroundStyle, 0x20);
INSTALL_CONTEXT_AT(reserved21, 0x21);
INSTALL_CONTEXT_AT(hEnginePalette, 0x22);
INSTALL_CONTEXT_AT(scriptSize, 0x24);
INSTALL_CONTEXT_AT(scriptPacked, 0x28);
INSTALL_CONTEXT_AT(enginePacked, 0x2C);
INSTALL_CONTEXT_AT(headerSpare1, 0x30);
INSTALL_CONTEXT_AT(headerSpare2, 0x34);
INSTALL_CONTEXT_AT(scriptData, 0x38);
#if UINTPTR_MAX == 0xFFFFFFFFu
INSTALL_CONTEXT_AT(memoryOut, 0x3C);
INSTALL_CONTEXT_AT(extractProc, 0x40);
INSTALL_CONTEXT_AT(statusText, 0x44);
INSTALL_CONTEXT_AT(reservedTail, 0x48);
INSTALL_CONTEXT_ASSERT(sizeof(InstallContext) == 76, "record size");
#else
INSTALL_CONTEXT_AT(memoryOut, 0x40);
INSTALL_CONTEXT_AT(extractProc, 0x48);
INSTALL_CONTEXT_AT(statusText, 0x50);
INSTALL_CONTEXT_AT(reservedTail, 0x58);
INSTALL_CONTEXT_ASSERT(sizeof(InstallContext) == 0x60, "record size");
#endif
INSTALL_CONTEXT_ASSERT(sizeof(HWND) == 2 && sizeof(HFILE) == 2 && sizeof(HPALETTE) == 2,
                       "16-bit handles");
#endif

#ifdef __cplusplus
}
#endif

#endif
