// A thread that takes no signals (see quiet_thread.h).
#include "quiet_thread.h"

#ifndef _WIN32
#include <csignal>
#endif

bool StartQuietThread(pthread_t &thread, void *(*run)(void *), void *argument) {
#ifdef _WIN32 // no signals: console events come on a thread of their own
    return pthread_create(&thread, nullptr, run, argument) == 0;
#else
    // The new thread starts with its creator's mask.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = pthread_create(&thread, nullptr, run, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
#endif
}
