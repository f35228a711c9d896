/* An installer engine for the tests, written as an engine in C may be: it
 * takes its payload handle for the descriptor it is and positions it, reads
 * framing and trailers, duplicates it and opens the next volume with the
 * host's own calls (lseek, read, pread, dup, close, open), around the
 * extractions it asks for through extractProc. DESCRIPTOR_ENGINE_MODE=layer
 * does each of these through the layer's calls (_llseek, _lread, _lopen,
 * _lclose) instead: the test compares the two runs' reports.
 *
 * DESCRIPTOR_ENGINE_STREAMS names a list, one item a line:
 *   volume PATH START           each volume in order, START counting the
 *                               volumes end to end (volume 1 is the installer)
 *   stream NAME START LENGTH FAULT
 * (the first volume's PATH is not opened: it is the launcher's handle),
 * where FAULT is none, screen:K or write:K (abortFlag set in the Kth call of
 * UpdateScreen or FileWrite, from 0) or fail:K (the Kth FileWrite fails).
 * DESCRIPTOR_ENGINE_REPORT receives a line per stream: the call outs, the
 * result, extractStatus, abortFlag, the output's size and CRC-32, where the
 * handle stands afterwards (volume and offset) and the 4 bytes before it. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "install_context.h"

#define ENGINE_EXPORT __attribute__((visibility("default")))

/* The five exports, with the types the launcher calls them by. */
ENGINE_EXPORT int16_t VornMain(InstallContext *c, const char *commandTail, uint32_t *exitRequest,
                               char *runProgram, char *runArgs);
ENGINE_EXPORT uint16_t UpdateScreen(uint16_t always1);
ENGINE_EXPORT uint16_t DisplayGraphics(HWND hwnd, HDC hdc);
ENGINE_EXPORT uint16_t DiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize);
ENGINE_EXPORT uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count);

#define MAX_VOLUMES 16
#define NAME_SIZE 256
#define CALLS_SIZE 16384
#define GIVE_UPS_BEFORE_ABORT 8

static InstallContext *context;
static int layer;            /* the layer's calls, not the descriptor's */
static HFILE launcherHandle; /* the launcher's own, never closed here */
static char volumePaths[MAX_VOLUMES][NAME_SIZE];
static uint32_t volumeStarts[MAX_VOLUMES];
static int volumeCount, volume; /* the volume hPayload holds, from 0 */

static char calls[CALLS_SIZE];
static unsigned screens, writes, giveUps;
static char faultKind[16];
static unsigned faultAt;
static uint32_t outputSize, outputCrc;

static void Note(const char *text) {
    size_t used = strlen(calls);
    snprintf(calls + used, sizeof calls - used, "%s ", text);
}

static uint32_t Crc(uint32_t crc, const uint8_t *bytes, size_t count) {
    crc = ~crc;
    while (count-- > 0) {
        crc ^= *bytes++;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

static long Seek(HFILE file, long offset, int origin) {
    return layer ? _llseek(file, offset, origin) : (long)lseek(file, offset, origin);
}

/* `count` bytes at `at`, the handle left where it stood. */
static long ReadAt(HFILE file, void *bytes, unsigned count, long at) {
    if (!layer)
        return (long)pread(file, bytes, count, at);
    long here = _llseek(file, 0, SEEK_CUR);
    _llseek(file, at, SEEK_SET);
    UINT n = _lread(file, bytes, count);
    _llseek(file, here, SEEK_SET);
    return n == 0xFFFF ? -1 : (long)n;
}

/* hPayload becomes volume `number`'s file, opened here; the one it replaces
 * is closed unless it is the launcher's, so its descriptor comes back for
 * the next one opened. */
static int OpenVolume(int number) {
    HFILE opened = number == 0 ? launcherHandle
                   : layer     ? _lopen(volumePaths[number], OF_READ)
                               : (HFILE)open(volumePaths[number], O_RDONLY | O_CLOEXEC);
    if (opened < 0)
        return 0;
    if (context->hPayload != launcherHandle) {
        if (layer)
            _lclose(context->hPayload);
        else
            close(context->hPayload);
    }
    context->hPayload = opened;
    context->readBias = volumeStarts[number];
    volume = number;
    return 1;
}

/* Puts the handle at `local` of its volume the long way round: a byte read
 * and given back, a duplicate that moves the shared position, then the
 * seek itself. */
static void Position(long local) {
    HFILE file = context->hPayload;
    char byte;
    if (layer) {
        _lread(file, &byte, 1);
        _llseek(file, local, SEEK_SET);
        return;
    }
    if (read(file, &byte, 1) == 1)
        lseek(file, -1, SEEK_CUR);
    int copy = dup(file);
    if (copy >= 0) {
        lseek(copy, local / 2, SEEK_SET);
        close(copy);
    }
    lseek(file, local, SEEK_SET);
}

static void Extract(FILE *report, const char *name, uint32_t start, uint32_t length,
                    const char *fault) {
    int wanted = 0;
    while (wanted + 1 < volumeCount && volumeStarts[wanted + 1] <= start)
        wanted++;
    if (wanted != volume && !OpenVolume(wanted)) {
        fprintf(report, "%s volume %d does not open\n", name, wanted + 1);
        return;
    }
    long local = (long)(start - volumeStarts[volume]);
    Position(local);
    uint32_t packedStart = start;
    if (context->payloadFlags & PF_ZIPFRAMES) {
        uint8_t header[ZIP_LOCAL_HEADER_SIZE];
        if (ReadAt(context->hPayload, header, sizeof header, local) == sizeof header)
            packedStart += ZIP_LOCAL_HEADER_SIZE + (header[ZIP_NAME_LENGTH_OFFSET] |
                                                    header[ZIP_NAME_LENGTH_OFFSET + 1] << 8);
    }
    context->readPos = packedStart;
    context->extractStatus = EXTRACT_OK;
    context->abortFlag = 0;
    calls[0] = 0;
    screens = writes = giveUps = 0;
    outputSize = 0;
    outputCrc = 0;
    faultKind[0] = 0;
    faultAt = 0;
    sscanf(fault, "%15[a-z]:%u", faultKind, &faultAt);

    uint16_t r = context->extractProc(context->hPayload, 0, length);

    long end = Seek(context->hPayload, 0, SEEK_CUR);
    uint8_t before[4] = {0};
    long got = end >= 4 ? ReadAt(context->hPayload, before, 4, end - 4) : 0;
    fprintf(report, "%s calls=[%s] result=%u status=%u abort=%u out=%u:%08x end=%d:%ld ", name,
            calls, r, context->extractStatus, context->abortFlag, outputSize, outputCrc, volume + 1,
            end);
    fprintf(report, "before=%02x%02x%02x%02x/%ld\n", before[0], before[1], before[2], before[3],
            got);
}

ENGINE_EXPORT int16_t VornMain(InstallContext *c, const char *commandTail, uint32_t *exitRequest,
                               char *runProgram, char *runArgs) {
    (void)commandTail;
    (void)exitRequest;
    (void)runProgram;
    (void)runArgs;
    context = c;
    launcherHandle = c->hPayload;
    const char *mode = getenv("DESCRIPTOR_ENGINE_MODE");
    layer = mode && strcmp(mode, "layer") == 0;
    const char *listPath = getenv("DESCRIPTOR_ENGINE_STREAMS");
    const char *reportPath = getenv("DESCRIPTOR_ENGINE_REPORT");
    FILE *list = listPath ? fopen(listPath, "r") : NULL;
    FILE *report = reportPath ? fopen(reportPath, "w") : NULL;
    if (!list || !report)
        return 99;
    char line[2 * NAME_SIZE];
    while (fgets(line, sizeof line, list)) {
        char name[NAME_SIZE], fault[32];
        unsigned long start, length;
        if (sscanf(line, "volume %255s %lu", name, &start) == 2 && volumeCount < MAX_VOLUMES) {
            snprintf(volumePaths[volumeCount], NAME_SIZE, "%s", name);
            volumeStarts[volumeCount++] = (uint32_t)start;
        } else if (sscanf(line, "stream %255s %lu %lu %31s", name, &start, &length, fault) == 4) {
            Extract(report, name, (uint32_t)start, (uint32_t)length, fault);
        }
    }
    fclose(list);
    fclose(report);
    if (context->hPayload != launcherHandle) {
        if (layer)
            _lclose(context->hPayload);
        else
            close(context->hPayload);
    }
    return 0;
}

ENGINE_EXPORT uint16_t UpdateScreen(uint16_t always1) {
    (void)always1;
    Note("S");
    if (strcmp(faultKind, "screen") == 0 && screens == faultAt)
        context->abortFlag = 1;
    screens++;
    return 0;
}

ENGINE_EXPORT uint16_t DisplayGraphics(HWND hwnd, HDC hdc) {
    (void)hwnd;
    (void)hdc;
    return 0;
}

/* The next volume, opened here, while the stream has bytes to come. A
 * prompt for none is the decoder looking past the end: give up, and after
 * a few give-ups stop the extraction, as an engine that counts them does. */
ENGINE_EXPORT uint16_t DiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize) {
    char text[48];
    snprintf(text, sizeof text, "P%u/%u", packedRemaining, failedReadSize);
    Note(text);
    if (packedRemaining != 0 && volume + 1 < volumeCount && OpenVolume(volume + 1))
        return 0;
    if (++giveUps >= GIVE_UPS_BEFORE_ABORT)
        context->abortFlag = 1;
    return 1;
}

ENGINE_EXPORT uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    (void)target;
    char text[16];
    snprintf(text, sizeof text, "W%u", count);
    Note(text);
    outputSize += count;
    outputCrc = Crc(outputCrc, bytes, count);
    unsigned call = writes++;
    if (strcmp(faultKind, "write") == 0 && call == faultAt)
        context->abortFlag = 1;
    if (strcmp(faultKind, "fail") == 0 && call == faultAt)
        return 0;
    return count;
}
