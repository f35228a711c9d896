// A SHA-256 taken on a thread of its own, one piece behind its caller, so
// that hashing a large file's bytes costs little more than producing them:
// the caller fills one buffer while the worker hashes (and, for the
// installer, writes) the other. Started and stopped by its caller around the
// pieces (a library's thread must not outlive its use: on Windows one that is
// joined while the library is unloaded would wait for the loader forever);
// not started, or where no thread can be had, each piece is taken in the
// caller's own time, with the same results.
#ifndef SCRIPT_SHA256_WORKER_H
#define SCRIPT_SHA256_WORKER_H

#include <pthread.h>

#include "sha256.h"

class Sha256Worker {
  public:
    Sha256Worker() = default;
    Sha256Worker(const Sha256Worker &) = delete;
    Sha256Worker &operator=(const Sha256Worker &) = delete;
    ~Sha256Worker() { Stop(); }

    // A thread for the pieces to come; false (they are taken in the
    // caller's time) when none can be had.
    bool Start();
    // Waits for the piece in hand and ends the thread.
    void Stop();

    // Waits for the piece in hand, then hands over `count` bytes at `bytes`
    // (to be hashed, then written to `fd` unless it is -1); the caller leaves
    // them untouched until the next Hand or Wait. False when a write of an
    // earlier piece failed (Wait says why).
    bool Hand(const void *bytes, size_t count, int fd);

    // Waits for the piece in hand; the errno of the first write that failed
    // since the last Finish, or 0.
    int Wait();

    // Waits, then the digest of every piece since the last Finish; starts
    // again, empty.
    Sha256Digest Finish();

  private:
    static void *Run(void *self);
    void Take(); // the piece in hand, on whichever thread

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    pthread_t thread_{};
    bool started_ = false, stopping_ = false;
    bool busy_ = false; // a piece is in hand, not yet taken
    const unsigned char *bytes_ = nullptr;
    size_t count_ = 0;
    int fd_ = -1;
    int writeError_ = 0;
    Sha256Context sha_;
};

#endif
