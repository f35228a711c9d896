// The SHA-256 worker thread (see sha256_worker.h).
#include "sha256_worker.h"

#include <cerrno>
#include <unistd.h>

#include "quiet_thread.h"

// Once started, further calls change nothing and return true. When no thread can be had, started_
// stays false and Hand calls Take itself.
bool Sha256Worker::Start() {
    if (started_)
        return true;
    // A Stop before this leaves it true, and Run would then end at its first look.
    stopping_ = false;
    started_ = StartQuietThread(thread_, Run, this);
    return started_;
}

void Sha256Worker::Stop() {
    if (!started_)
        return;
    pthread_mutex_lock(&mutex_);
    while (busy_)
        pthread_cond_wait(&changed_, &mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    pthread_join(thread_, nullptr);
    started_ = false;
}

void Sha256Worker::Take() {
    sha_.Update(bytes_, count_);
    for (size_t done = 0; fd_ >= 0 && done < count_ && writeError_ == 0;) {
        // A write may take fewer bytes than asked: with count_ 100 and 60 written, the next call
        // asks for 40.
        ssize_t n = write(fd_, bytes_ + done, count_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so ENOSPC is recorded to end the loop.
        if (n <= 0)
            writeError_ = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<size_t>(n);
    }
}

void *Sha256Worker::Run(void *self) {
    Sha256Worker &w = *static_cast<Sha256Worker *>(self);
    pthread_mutex_lock(&w.mutex_);
    while (true) {
        while (!w.busy_ && !w.stopping_)
            pthread_cond_wait(&w.changed_, &w.mutex_);
        if (!w.busy_)
            break;
        // Take runs unlocked; busy_, still true, keeps Hand and Finish off the piece and sha_
        // meanwhile.
        pthread_mutex_unlock(&w.mutex_);
        w.Take();
        pthread_mutex_lock(&w.mutex_);
        w.busy_ = false;
        pthread_cond_broadcast(&w.changed_);
    }
    pthread_mutex_unlock(&w.mutex_);
    return nullptr;
}

int Sha256Worker::Wait() {
    if (started_) {
        pthread_mutex_lock(&mutex_);
        while (busy_)
            pthread_cond_wait(&changed_, &mutex_);
        pthread_mutex_unlock(&mutex_);
    }
    return writeError_;
}

bool Sha256Worker::Hand(const void *bytes, size_t count, int fd) {
    // With nothing in hand the thread leaves these fields alone, so they are set before the lock.
    if (Wait() != 0)
        return false;
    bytes_ = static_cast<const unsigned char *>(bytes);
    count_ = count;
    fd_ = fd;
    if (!started_) {
        Take();
        return writeError_ == 0;
    }
    pthread_mutex_lock(&mutex_);
    busy_ = true;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    return true;
}

Sha256Digest Sha256Worker::Finish() {
    Wait();
    // The error is dropped here, so a caller that needs it calls Wait first.
    writeError_ = 0;
    return sha_.Finish();
}
