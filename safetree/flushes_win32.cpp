// The flushing threads (see flushes_win32.h): a bounded queue of
// descriptors under one slim lock, and threads started as the queue needs
// them, up to THREADS, that end once it is empty and a wait asks them to.
#include "flushes_win32.h"

#include "windows.h" // the seam's: the system's, lean

#include <io.h>

#include <cerrno>

namespace host {
namespace {

constexpr int THREADS = 4;  // enough to keep the disk's queue full
constexpr int WAITING = 64; // descriptors handed over and not yet taken

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
int queue[WAITING];
int first = 0, waiting = 0; // the ring's oldest entry and its length
int busy = 0;               // descriptors being flushed
HANDLE threads[THREADS];
int started = 0;
bool ending = false; // the threads end once the queue is empty
bool failed = false; // a flush or close failed since the last report

bool FlushNow(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const bool flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
    return _close(fd) == 0 && flushed;
}

// The system starts a 32-bit thread with its stack on a 4-byte boundary.
__attribute__((force_align_arg_pointer)) DWORD WINAPI Flusher(LPVOID) {
    AcquireSRWLockExclusive(&lock);
    for (;;) {
        while (waiting == 0 && !ending)
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        if (waiting == 0)
            break;
        const int fd = queue[first];
        first = (first + 1) % WAITING;
        --waiting;
        ++busy;
        WakeAllConditionVariable(&changed); // room in the queue
        ReleaseSRWLockExclusive(&lock);
        const bool done = FlushNow(fd);
        AcquireSRWLockExclusive(&lock);
        --busy;
        failed = failed || !done;
    }
    ReleaseSRWLockExclusive(&lock);
    return 0;
}

// Every descriptor handed over flushed and closed, the threads ended.
void FinishFlushes() {
    AcquireSRWLockExclusive(&lock);
    const int count = started;
    if (count == 0) {
        ReleaseSRWLockExclusive(&lock);
        return;
    }
    ending = true;
    WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
    WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
    for (int i = 0; i < count; ++i)
        CloseHandle(threads[i]);
    AcquireSRWLockExclusive(&lock);
    started = 0;
    ending = false;
    ReleaseSRWLockExclusive(&lock);
}

} // namespace

bool FlushAndClose(int fd) {
    AcquireSRWLockExclusive(&lock);
    // Another thread while every one is busy and the queue holds work.
    if (started < THREADS && busy + waiting >= started) {
        HANDLE thread = CreateThread(nullptr, 64 * 1024, Flusher, nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread != nullptr)
            threads[started++] = thread;
    }
    if (started == 0) {
        ReleaseSRWLockExclusive(&lock);
        if (FlushNow(fd))
            return true;
        errno = EIO;
        return false;
    }
    while (waiting == WAITING)
        SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    queue[(first + waiting) % WAITING] = fd;
    ++waiting;
    WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
    return true;
}

bool ReportFlushes() {
    FinishFlushes();
    const bool held = !failed; // the threads have ended
    failed = false;
    if (!held)
        errno = EIO;
    return held;
}

} // namespace host
