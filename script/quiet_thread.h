// A thread started with every signal blocked, so that the process's signals
// go to the thread that waits for them: the engine's cancel signals end a
// wait of its main thread (a message box's poll) only when they land there.
#ifndef SCRIPT_QUIET_THREAD_H
#define SCRIPT_QUIET_THREAD_H

#include <pthread.h>

// pthread_create of `run(argument)` without attributes; false when no thread
// can be had.
bool StartQuietThread(pthread_t &thread, void *(*run)(void *), void *argument);

#endif
