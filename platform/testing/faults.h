/*
 * Inside the platform layer: the seam through which tests make calls fail
 * and count them. Not part of the Windows interface.
 */
#ifndef PLATFORM_FAULTS_H
#define PLATFORM_FAULTS_H

#include "platform_testing.h"

#ifdef PLATFORM_WITHOUT_TEST_SEAM
/* Built into an installer, where nothing reaches the test interface: no call
 * fails on purpose and none is counted. */
static inline bool FaultFires(TestFault fault) {
    (void)fault;
    return false;
}
static inline void CountCall(const char *name) {
    (void)name;
}
static inline UINT ReadSizeLimit(UINT requested) {
    return requested;
}
#else

#ifdef __cplusplus
extern "C" {
#endif

/* True when this call of the faulted function is to fail; each call of the
 * function asks once, so TestFailCall's skip and count are in calls. */
bool FaultFires(TestFault fault);
/* Counts one call of the named function; name is a string literal. */
void CountCall(const char *name);
/* At most how many bytes one _lread may deliver when asked for `requested`
 * (the test's read sizer, else `requested`). */
UINT ReadSizeLimit(UINT requested);
/* No faults, no read sizer, every count 0. */
void FaultsReset(void);

#ifdef __cplusplus
}
#endif

#endif

#endif
