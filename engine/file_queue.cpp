// Small files decoded ahead of their writing (see file_queue.h).
#include "file_queue.h"

#include <cstdlib>
#include <unistd.h>

#include "engine_state.h"
#include "quiet_thread.h"

FileQueue::~FileQueue() {
    std::string ignored;
    Finish(ignored);
}

uint8_t *FileQueue::Room(const ScriptFile &file) {
    pthread_mutex_lock(&mutex_);
    // A file may always wait alone, whatever its size.
    while (!failed_ && count_ > 0 && (count_ == QUEUE_FILES || bytes_ + file.size > QUEUE_BYTES)) {
        WaitForWriter();
    }
    callerWaits_ = false;
    bool failed = failed_ != 0;
    pthread_mutex_unlock(&mutex_);
    std::free(room_);
    room_ = failed ? nullptr : static_cast<uint8_t *>(std::malloc(file.size ? file.size : 1));
    return room_;
}

void FileQueue::Hand(const DecodedFile &file) {
    room_ = nullptr;
    if (!tried_) {
        tried_ = true;
        started_ = StartQuietThread(thread_, Run, this);
    }
    if (!started_) { // ended now, in the caller's time
        std::string error;
        int16_t r = End(file, failed_ != 0, error);
        Keep(r, error);
        return;
    }
    pthread_mutex_lock(&mutex_);
    items_[(first_ + count_) % QUEUE_FILES] = file;
    ++count_;
    bytes_ += file.file->size;
    if (writerWaits_ && count_ >= WAKE_WRITER)
        pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
}

// With the lock held: wakes the writer for what waits, however little, and
// waits until it has placed half of the queue at least, or all of it.
void FileQueue::WaitForWriter() {
    if (writerWaits_)
        pthread_cond_broadcast(&changed_);
    callerWaits_ = true;
    pthread_cond_wait(&changed_, &mutex_);
}

// Writes and closes a file, or after a failure only closes it.
int16_t FileQueue::End(const DecodedFile &file, bool failed, std::string &error) {
    int16_t r = 0;
    if (failed)
        close(file.fd);
    else
        r = place_(context_, file, error);
    std::free(file.bytes);
    return r;
}

void FileQueue::Keep(int16_t result, std::string &error) {
    if (result && !failed_) {
        failed_ = result;
        error_ = std::move(error);
    }
}

void *FileQueue::Run(void *self) {
    static_cast<FileQueue *>(self)->Write();
    return nullptr;
}

void FileQueue::Write() {
    pthread_mutex_lock(&mutex_);
    while (true) {
        while (count_ == 0 && !finishing_) {
            writerWaits_ = true;
            pthread_cond_wait(&changed_, &mutex_);
        }
        writerWaits_ = false;
        if (count_ == 0)
            break;
        DecodedFile item = items_[first_];
        bool failed = failed_ != 0;
        pthread_mutex_unlock(&mutex_);
        std::string error;
        int16_t r = End(item, failed, error);
        pthread_mutex_lock(&mutex_);
        Keep(r, error);
        // Counted until ended: an empty queue is an idle writer.
        first_ = (first_ + 1) % QUEUE_FILES;
        --count_;
        bytes_ -= item.file->size;
        if (callerWaits_ &&
            (count_ == 0 || (count_ <= QUEUE_FILES / 2 && bytes_ <= QUEUE_BYTES / 2)))
            pthread_cond_broadcast(&changed_);
    }
    pthread_mutex_unlock(&mutex_);
}

bool FileQueue::Drain() {
    pthread_mutex_lock(&mutex_);
    while (count_ > 0)
        WaitForWriter();
    callerWaits_ = false;
    bool ok = failed_ == 0;
    pthread_mutex_unlock(&mutex_);
    return ok;
}

int16_t FileQueue::Finish(std::string &error) {
    if (started_) {
        pthread_mutex_lock(&mutex_);
        finishing_ = true;
        pthread_cond_broadcast(&changed_);
        pthread_mutex_unlock(&mutex_);
        pthread_join(thread_, nullptr);
        started_ = false;
    }
    std::free(room_);
    room_ = nullptr;
    if (failed_)
        error = error_;
    return failed_;
}
