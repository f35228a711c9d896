/*
 * Stream extraction: one payload stream, framed, inflated, delivered to
 * memory or to a writer, and checked against its CRC-32.
 *
 * The module's state is one set of globals: one extraction runs at a time and
 * no callback made during an extraction may start another.
 */
#ifndef EXTRACT_EXTRACT_H
#define EXTRACT_EXTRACT_H

#include <stdint.h>

#include "install_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* When not null, the memory sink never writes at or past this address: a
 * stream that decodes to more ends as EXTRACT_BADDATA. The launcher sets it
 * for its script block; an engine that sets memoryOut owns its block. With
 * it, windows after a stream's first are decoded in the block itself, so
 * bytes past memoryOut but below the bound may be written ahead of the
 * output (or hold the undelivered part of a stream that failed). */
extern uint8_t *memoryOutLimit;

/* Allocates the window, the input buffer and the CRC table once for the
 * process. 0 on success; nonzero when a buffer could not be had, in which case
 * nothing stays allocated and ExtractStream fails with INFLATE_NOMEMORY. */
int InitExtractBuffers(void);
void FreeExtractBuffers(void);

/* Extracts one stream of `length` stored bytes (framing included) from hFile's
 * current position. Results: 0 after a normal end (a CRC mismatch shows only
 * in extractStatus) or for an empty stream; INFLATE_INCOMPLETE,
 * INFLATE_BADINPUT or INFLATE_NOMEMORY when decoding stopped with an error. */
uint16_t ExtractStream(HFILE hFile, uint32_t target, uint32_t length);

/* Null buffer: resets the register. Returns the CRC-32 of everything passed
 * since the last reset. */
uint32_t UpdateCrc(const uint8_t *buffer, uint16_t count);

/* CRC-32 of everything the current stream has delivered; after a stream, its
 * actual checksum (what a report of a mismatch shows). */
extern uint32_t streamCrc;

/* The launcher's writer before the engine's FileWrite: _lwrite to the handle
 * in the low 16 bits of target. */
uint16_t DefaultFileWrite(uint32_t target, const uint8_t *bytes, uint16_t count);

#ifdef __cplusplus
}
#endif

#endif
