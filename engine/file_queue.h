// Small files decoded ahead of their writing: the engine's thread decodes
// each file's stream into memory and makes its temporary file, and a writer
// thread writes, ends and closes the files in the same order, so that the
// decoding and the files' creation overlap the rest of the file system's
// work (which is most of an install of many small files). Bounded: at most
// QUEUE_BYTES of decoded bytes and QUEUE_FILES files (their descriptors
// open) wait at once; a larger file is not taken, and goes through its
// caller once the queue is drained.
//
// Between the first Hand and Drain or Finish the writer alone ends files:
// what that uses (the manifest's records, the descriptors handed) is not
// touched by the caller meanwhile, and the writer touches nothing else of
// the caller's. The first failure of the writer is kept with its cause; the
// files handed after it are closed unwritten, and Room and Drain say so, so
// that the caller stops decoding. Where no thread can be had, each file is
// ended as it is handed, in the caller's own time.
#ifndef ENGINE_FILE_QUEUE_H
#define ENGINE_FILE_QUEUE_H

#include <cstdint>
#include <pthread.h>
#include <string>

#include "install_script.h"

// A file decoded, its temporary file made.
struct DecodedFile {
    const ScriptFile *file;
    uint8_t *bytes; // file->size of them
    int fd;         // its temporary file, open
    bool modeSet;   // created with its mode
};

class FileQueue {
  public:
    // Writes and closes one file: RESULT_INSTALLED (0), or the result with
    // the cause in `error`.
    using Place = int16_t (*)(void *context, const DecodedFile &file, std::string &error);
    static constexpr uint64_t QUEUE_BYTES = 4u << 20;
    static constexpr uint64_t LARGEST_FILE = QUEUE_BYTES / 4;
    static constexpr unsigned QUEUE_FILES = 64;
    // Files handed before a waiting writer is woken: a wake for each file
    // would cost more than the file (the writer waits only when it has
    // caught up with its caller, who wakes it when it waits itself).
    static constexpr unsigned WAKE_WRITER = 16;

    FileQueue(Place place, void *context) : place_(place), context_(context) {}
    FileQueue(const FileQueue &) = delete;
    FileQueue &operator=(const FileQueue &) = delete;
    ~FileQueue();

    // Whether `file` goes through the queue: it is small enough.
    static bool Takes(const ScriptFile &file) { return file.size <= LARGEST_FILE; }
    // Room for the bytes of `file` (which Takes), once the writer has freed
    // enough; nullptr when the writer failed (Drain and Finish say so) or
    // no memory can be had.
    uint8_t *Room(const ScriptFile &file);
    // The bytes in the last Room are `file.file`'s, decoded (`file.bytes`
    // is that Room), and its descriptor: the writer's now.
    void Hand(const DecodedFile &file);
    // Waits until every file handed is placed: the caller may then use what
    // the writer uses. False when the writer failed.
    bool Drain();
    // Waits until every file handed is placed and ends the writer:
    // RESULT_INSTALLED, or the writer's first failure with its cause.
    int16_t Finish(std::string &error);

  private:
    static void *Run(void *self);
    void Write(); // the writer's loop
    void WaitForWriter();
    int16_t End(const DecodedFile &file, bool failed, std::string &error);
    void Keep(int16_t result, std::string &error); // the first failure, under the lock

    Place place_;
    void *context_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    pthread_t thread_{};
    bool started_ = false, tried_ = false, finishing_ = false;
    bool writerWaits_ = false, callerWaits_ = false;
    DecodedFile items_[QUEUE_FILES];
    unsigned first_ = 0, count_ = 0; // the files handed and not yet placed
    uint64_t bytes_ = 0;             // their bytes
    uint8_t *room_ = nullptr;        // the last Room, not yet handed
    int16_t failed_ = 0;
    std::string error_;
};

#endif
