// The few pthread calls of the engine's hashing thread (script/sha256_worker)
// over the system's own threads, slim locks and condition variables, in
// place of winpthread, 26 KB that every installer would carry. The types and
// initializers are winpthread's header's: a lock or condition is one word,
// -1 until its first use, then the system's SRWLOCK or CONDITION_VARIABLE,
// whose empty state is 0.
#include <errno.h>
#include <pthread.h>
#include <windows.h>

namespace {

// The word as the system's object, made empty on first use.
template <typename Word> void *SystemObject(Word *word) {
    InterlockedCompareExchangePointer(reinterpret_cast<void *volatile *>(word), nullptr,
                                      reinterpret_cast<void *>(intptr_t(-1)));
    return word;
}

struct Start {
    void *(*function)(void *);
    void *argument;
};

// The system starts a 32-bit thread with its stack on a 4-byte boundary;
// the hashing's SSE code keeps values on it at 16.
__attribute__((force_align_arg_pointer)) DWORD WINAPI Begin(LPVOID start) {
    const Start copy = *static_cast<Start *>(start);
    HeapFree(GetProcessHeap(), 0, start);
    copy.function(copy.argument);
    return 0;
}

} // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t *mutex) {
    AcquireSRWLockExclusive(static_cast<PSRWLOCK>(SystemObject(mutex)));
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t *mutex) {
    ReleaseSRWLockExclusive(static_cast<PSRWLOCK>(SystemObject(mutex)));
    return 0;
}

int pthread_cond_wait(pthread_cond_t *condition, pthread_mutex_t *mutex) {
    return SleepConditionVariableSRW(static_cast<PCONDITION_VARIABLE>(SystemObject(condition)),
                                     static_cast<PSRWLOCK>(SystemObject(mutex)), INFINITE, 0)
               ? 0
               : EINVAL;
}

int pthread_cond_broadcast(pthread_cond_t *condition) {
    WakeAllConditionVariable(static_cast<PCONDITION_VARIABLE>(SystemObject(condition)));
    return 0;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*function)(void *),
                   void *argument) {
    (void)attributes; // none are given
    Start *start = static_cast<Start *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Start)));
    if (start == nullptr)
        return EAGAIN;
    *start = {function, argument};
    HANDLE handle = CreateThread(nullptr, 0, Begin, start, 0, nullptr);
    if (handle == nullptr) {
        HeapFree(GetProcessHeap(), 0, start);
        return EAGAIN;
    }
    *thread = reinterpret_cast<pthread_t>(handle);
    return 0;
}

int pthread_join(pthread_t thread, void **result) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    if (result != nullptr)
        *result = nullptr;
    return 0;
}

} // extern "C"
