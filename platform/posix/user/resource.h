/*
 * Resources built into an executable, as a resource compiler would bind them.
 *
 * Each resource is one ResourceEntry placed in the ELF section "win_resources"
 * of the executable that defines it; LoadIcon and friends find it there by the
 * instance and the integer identifier. The data is in the Windows file format
 * of its type (an icon: the bytes of a .ico file holding its images).
 */
#ifndef PLATFORM_RESOURCE_H
#define PLATFORM_RESOURCE_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RT_CURSOR 1
#define RT_BITMAP 2
#define RT_ICON 3
#define RT_GROUP_ICON 14

typedef struct ResourceEntry {
    WORD type;        /* RT_GROUP_ICON, ... */
    WORD id;          /* the integer identifier, MAKEINTRESOURCE(id) */
    const BYTE *data; /* the resource in its file format */
    DWORD size;
} ResourceEntry;

/* Binds one resource into the executable being linked. */
#define DEFINE_RESOURCE(name, resType, resId, bytes, byteCount)              \
    __attribute__((used, section("win_resources"), aligned(sizeof(void *)))) \
    const ResourceEntry name = {(resType), (resId), (bytes), (DWORD)(byteCount)}

/* The resource of the instance's executable, or null. */
const ResourceEntry *FindResourceEntry(HINSTANCE instance, WORD type, WORD id);

#ifdef __cplusplus
}
#endif

#endif
