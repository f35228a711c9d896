// build, step 3: every file's Deflate data, packed on every core.
//
// Files are cut into chunks of DEFLATE_CHUNK_SIZE (deflate_chunk.h); a pool
// of threads packs the chunks and appends each result to the spill, an
// unlinked temporary file beside the output, recording where it lies. So the
// memory in use is a few chunks per thread, whatever the sizes, and the
// installer's bytes do not depend on the number of threads: only the order
// of the pieces in the spill does, and the output is assembled from it in
// name order.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "build_steps.h"
#include "installer_reader.h"
#include "stream_window.h"
#include "tool_error.h"

namespace {

// A source file open for its chunks; closed when the last is packed.
struct OpenSource {
    OpenSource(int descriptor, uint64_t bytes, const std::string &path)
        : fd(descriptor), size(bytes), shown(path) {}
    OpenSource(const OpenSource &) = delete;
    OpenSource &operator=(const OpenSource &) = delete;
    ~OpenSource() { close(fd); }
    int fd;
    uint64_t size;
    std::string shown;
};

// One chunk of a file to pack, or (chunk HASH_JOB) the whole of a file of
// several chunks to hash: its SHA-256 is taken in order, beside the chunks
// packed in any order. A file of one chunk is hashed as it is packed.
struct ChunkJob {
    size_t file;
    size_t chunk;
    std::shared_ptr<OpenSource> source;
    // The window a file of one chunk starts with, when it may be packed
    // against it (StreamWindow), and the bytes of it that are known.
    std::shared_ptr<const std::vector<uint8_t>> window{};
    size_t known = 0;
};
constexpr size_t HASH_JOB = SIZE_MAX;

// The folders from a SOURCE down to the one in use, each opened from its
// parent without following a link and checked to be the folder walked.
class FolderCursor {
  public:
    explicit FolderCursor(const SourceTree &tree) : tree_(tree) {}
    ~FolderCursor() {
        for (const auto &[folder, fd] : open_)
            close(fd);
    }

    int Fd(int folder) {
        std::vector<int> chain;
        for (int f = folder; f >= 0; f = tree_.folders[static_cast<size_t>(f)].parent)
            chain.insert(chain.begin(), f);
        size_t same = 0;
        while (same < open_.size() && same < chain.size() && open_[same].first == chain[same])
            ++same;
        while (open_.size() > same) {
            close(open_.back().second);
            open_.pop_back();
        }
        for (size_t i = same; i < chain.size(); ++i) {
            const WalkedFolder &w = tree_.folders[static_cast<size_t>(chain[i])];
            int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
            int fd = i == 0 ? open(w.entry.c_str(), flags)
                            : openat(open_.back().second, w.entry.c_str(), flags | O_NOFOLLOW);
            struct stat st;
            if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != w.dev || st.st_ino != w.ino)) {
                close(fd);
                fd = -1;
                errno = ESTALE;
            }
            if (fd < 0)
                Fail(CLASS_IO,
                     Shown(chain[i]) + " changed during the build: " + std::strerror(errno));
            open_.emplace_back(chain[i], fd);
        }
        return open_.back().second;
    }

  private:
    std::string Shown(int folder) const {
        const WalkedFolder &w = tree_.folders[static_cast<size_t>(folder)];
        return w.parent < 0 ? w.entry : Shown(w.parent) + "/" + w.entry;
    }

    const SourceTree &tree_;
    std::vector<std::pair<int, int>> open_; // folder index, descriptor
};

// Opens a walked file again and checks it is the one walked, unchanged.
std::shared_ptr<OpenSource> Reopen(const SourceFile &f, FolderCursor &cursor) {
    int dirFd = f.folder < 0 ? AT_FDCWD : cursor.Fd(f.folder);
    int fd = openat(dirFd, f.entry.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | (f.follow ? 0 : O_NOFOLLOW));
    if (fd < 0 && errno == ELOOP)
        Fail(CLASS_IO, f.shown + " was replaced during the build: it is now a link");
    if (fd < 0)
        Fail(CLASS_IO, "cannot read " + f.shown + ": " + std::strerror(errno));
    auto source = std::make_shared<OpenSource>(fd, f.size, f.shown);
    struct stat st;
    if (fstat(fd, &st) != 0)
        Fail(CLASS_IO, "cannot read " + f.shown + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_dev != f.dev || st.st_ino != f.ino)
        Fail(CLASS_IO, f.shown + " was replaced during the build");
    if (static_cast<uint64_t>(st.st_size) != f.size)
        Fail(CLASS_IO, f.shown + " changed size during the build");
    return source;
}

// Reads `count` bytes at `at`, fewer only at the file's end (`got` says how
// many); the problem in words, or "".
std::string ReadAt(const OpenSource &src, uint8_t *into, size_t count, uint64_t at, size_t &got) {
    got = 0;
    while (got < count) {
        ssize_t n = pread(src.fd, into + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "cannot read " + src.shown + ": " + std::strerror(errno);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return "";
}

// Where a new chain starts (StreamWindow): once the streams since the last
// start hold this much, so that a reader may begin at a start every few MB
// (the build's own check shares the chains among its processes).
constexpr uint64_t CHAIN_INPUT = 4u << 20;

// The window once `src` has been decoded after what it held.
void FollowWith(const OpenSource &src, StreamWindow &window, std::vector<uint8_t> &tail) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(src.size, STREAM_WINDOW_SIZE));
    tail.resize(count);
    size_t got = 0;
    if (std::string problem = ReadAt(src, tail.data(), count, src.size - count, got);
        !problem.empty())
        Fail(CLASS_IO, problem);
    if (got != count)
        Fail(CLASS_IO, src.shown + " changed size while it was read");
    window.Follow(src.size, tail);
}

// A thread's packed pieces on their way to the spill.
struct SpillBatch {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<ChunkPiece *, size_t>> pending; // a piece, where it lies in bytes
};
constexpr size_t SPILL_BATCH = 1u << 20;

size_t ChunksOf(uint64_t size) {
    return size == 0 ? 1
                     : static_cast<size_t>((size + DEFLATE_CHUNK_SIZE - 1) / DEFLATE_CHUNK_SIZE);
}

// The threads and the bounded queue that feeds them.
class PackPool {
  public:
    PackPool(const BuildSettings &settings, int spill, std::vector<std::vector<ChunkPiece>> &pieces,
             std::vector<Sha256Digest> &digests)
        : settings_(settings), spill_(spill), pieces_(pieces), digests_(digests),
          capacity_(2 * static_cast<size_t>(settings.jobs)) {
        for (int i = 0; i < settings.jobs; ++i)
            threads_.emplace_back([this] { Work(); });
    }

    // Left by a failure: the queued jobs are dropped, not packed.
    ~PackPool() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        Finish();
    }

    // Queues a job; false once the pool has failed or a signal came.
    bool Push(ChunkJob job) {
        std::unique_lock lock(mutex_);
        while (queue_.size() >= capacity_ && !failed_) {
            notFull_.wait_for(lock, std::chrono::milliseconds(100));
            if (Interrupted())
                failed_ = true;
        }
        if (failed_)
            return false;
        queue_.push_back(std::move(job));
        notEmpty_.notify_one();
        return true;
    }

    // Waits for the queued jobs; throws the first failure.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        notEmpty_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

    void ThrowFailure() {
        CheckInterrupt();
        if (!error_.empty())
            Fail(errorClass_, error_);
    }

  private:
    void Work() {
        ChunkPacker packer(settings_.compressor, settings_.level);
        std::vector<uint8_t> input, output, alternative;
        SpillBatch batch;
        while (true) {
            ChunkJob job;
            {
                std::unique_lock lock(mutex_);
                notEmpty_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty()) {
                    lock.unlock();
                    Record(Spill(batch), CLASS_IO);
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
                notFull_.notify_one();
                if (failed_)
                    continue;
            }
            if (Interrupted()) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                continue;
            }
            const char *cls = CLASS_IO;
            Record(job.chunk == HASH_JOB
                       ? Hash(job, input)
                       : Pack(job, packer, input, output, alternative, batch, cls),
                   cls);
        }
    }

    void Record(const std::string &problem, const char *cls) {
        if (problem.empty())
            return;
        std::lock_guard lock(mutex_);
        if (error_.empty()) {
            error_ = problem;
            errorClass_ = cls;
        }
        failed_ = true;
    }

    // Reads, packs and spills one chunk; the problem, or "" when it went well.
    std::string Pack(const ChunkJob &job, ChunkPacker &packer, std::vector<uint8_t> &input,
                     std::vector<uint8_t> &output, std::vector<uint8_t> &alternative,
                     SpillBatch &batch, const char *&cls) {
        const OpenSource &src = *job.source;
        uint64_t start = uint64_t(job.chunk) * DEFLATE_CHUNK_SIZE;
        size_t length =
            static_cast<size_t>(std::min<uint64_t>(DEFLATE_CHUNK_SIZE, src.size - start));
        size_t dict = settings_.compressor == Compressor::Zlib
                          ? static_cast<size_t>(std::min<uint64_t>(start, DEFLATE_DICTIONARY_SIZE))
                          : 0;
        bool last = start + length == src.size;
        // One byte more on the last chunk: a file that grew is caught.
        input.resize(dict + length + (last ? 1 : 0));
        size_t got = 0;
        if (std::string problem = ReadAt(src, input.data(), input.size(), start - dict, got);
            !problem.empty())
            return problem;
        if (got != dict + length)
            return src.shown + " changed size while it was read";
        std::span<const uint8_t> data(input.data() + dict, length);
        if (!packer.Pack(std::span(input.data(), dict), data, last, output)) {
            cls = CLASS_IO;
            return "the compressor failed_ on " + src.shown + " (no memory?)";
        }
        // Against the window where that is smaller; the one that is not
        // (or refers to what a reader may not have) is dropped.
        if (job.window &&
            packer.PackAgainstWindow(*job.window, job.known, data, std::min(settings_.level, 9),
                                     alternative) &&
            alternative.size() < output.size())
            output.swap(alternative);
        if (start == 0 && last)
            digests_[job.file] = Sha256(data.data(), data.size()); // a file of one chunk
        ChunkPiece &piece = pieces_[job.file][job.chunk];
        piece.crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        piece.length = static_cast<uint32_t>(output.size());
        piece.unpacked = static_cast<uint32_t>(length);
        batch.pending.emplace_back(&piece, batch.bytes.size());
        batch.bytes.insert(batch.bytes.end(), output.begin(), output.end());
        return batch.bytes.size() >= SPILL_BATCH ? Spill(batch) : "";
    }

    // The SHA-256 of a whole file, read in order; a file that changed size
    // is caught here, one that changed bytes by the verification.
    std::string Hash(const ChunkJob &job, std::vector<uint8_t> &input) {
        const OpenSource &src = *job.source;
        input.resize(DEFLATE_CHUNK_SIZE);
        Sha256Context sha;
        uint64_t done = 0;
        for (size_t got = input.size(); got == input.size() && done <= src.size; done += got) {
            if (std::string problem = ReadAt(src, input.data(), input.size(), done, got);
                !problem.empty())
                return problem;
            sha.Update(input.data(), got);
        }
        if (done != src.size)
            return src.shown + " changed size while it was read";
        digests_[job.file] = sha.Finish();
        return "";
    }

    // Appends a thread's gathered pieces to the spill in one write: small
    // files' pieces one by one would queue every thread on the file's lock.
    std::string Spill(SpillBatch &batch) {
        uint64_t base = spillEnd_.fetch_add(batch.bytes.size());
        for (size_t done = 0; done < batch.bytes.size();) {
            ssize_t n = pwrite(spill_, batch.bytes.data() + done, batch.bytes.size() - done,
                               static_cast<off_t>(base + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::string("cannot write the temporary data beside the output: ") +
                       std::strerror(n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
        for (const auto &[piece, at] : batch.pending)
            piece->offset = base + at;
        batch.bytes.clear();
        batch.pending.clear();
        return "";
    }

    const BuildSettings &settings_;
    int spill_;
    std::vector<std::vector<ChunkPiece>> &pieces_;
    std::vector<Sha256Digest> &digests_;
    size_t capacity_;
    std::atomic<uint64_t> spillEnd_{0};
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<ChunkJob> queue_;
    bool closed_ = false, failed_ = false;
    std::string error_;
    const char *errorClass_ = CLASS_IO;
    std::vector<std::thread> threads_;
};

// An unlinked file in the output's folder: nothing to remove, whatever ends the build.
int OpenSpill(const std::string &out) {
    size_t slash = out.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/." + out.substr(slash + 1) + ".spill" + std::to_string(getpid());
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) // the output is what the user named; the spill is ours
        Fail(CLASS_IO, "cannot write " + out + " (in " + folder + "): " + std::strerror(errno));
    unlink(name.c_str());
    return fd;
}

// The SHA-256 of the file streams as WriteInstaller writes them: each one's
// framing around its pieces from the spill.
Sha256Digest StreamsDigest(const PackedFiles &packed, const std::vector<ScriptFile> &records,
                           bool zip) {
    Sha256Context sha;
    std::vector<uint8_t> buffer(DEFLATE_CHUNK_SIZE);
    for (size_t i = 0; i < records.size(); ++i) {
        const ScriptFile &f = records[i];
        std::vector<uint8_t> lead = FileStreamLead(f, zip);
        sha.Update(lead.data(), lead.size());
        for (const ChunkPiece &p : packed.pieces[i]) {
            for (uint64_t done = 0; done < p.length;) {
                CheckInterrupt();
                size_t want =
                    static_cast<size_t>(std::min<uint64_t>(buffer.size(), p.length - done));
                ssize_t n = pread(packed.spill.fd, buffer.data(), want,
                                  static_cast<off_t>(p.offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    Fail(CLASS_IO, std::string("cannot read the temporary data beside the "
                                               "output: ") +
                                       std::strerror(n < 0 ? errno : EIO));
                sha.Update(buffer.data(), static_cast<size_t>(n));
                done += static_cast<uint64_t>(n);
            }
        }
        std::vector<uint8_t> trail = StreamTrail(f.crc, zip);
        sha.Update(trail.data(), trail.size());
    }
    return sha.Finish();
}

} // namespace

std::string ReadSourceStart(const SourceTree &tree, const SourceFile &file, size_t count) {
    FolderCursor cursor(tree);
    std::shared_ptr<OpenSource> source = Reopen(file, cursor);
    std::string bytes(count, '\0');
    size_t got = 0;
    std::string problem = ReadAt(*source, reinterpret_cast<uint8_t *>(bytes.data()), count, 0, got);
    if (!problem.empty())
        Fail(CLASS_IO, problem);
    bytes.resize(got);
    return bytes;
}

std::vector<uint8_t> FileStreamLead(const ScriptFile &f, bool zip) {
    uint32_t framing = zip ? static_cast<uint32_t>(ZIP_LOCAL_HEADER_SIZE + f.name.size())
                           : static_cast<uint32_t>(PLAIN_TRAILER_SIZE);
    return StreamLead(f.crc, f.packed - framing, static_cast<uint32_t>(f.size), zip, f.name);
}

PackedFiles PackFiles(const SourceTree &tree, const BuildSettings &settings,
                      std::vector<ScriptFile> &records) {
    PackedFiles packed;
    packed.spill = FileDescriptor(OpenSpill(settings.out));
    // The engine's stream beside the files', on a thread of its own. Every
    // installer carries it, and it is small: packed at the compressor's
    // strongest level whatever --level asks for the files.
    std::future<std::vector<uint8_t>> engine = std::async(std::launch::async, [&settings] {
        return PackWhole(settings, MaxLevel(settings.compressor), settings.engine, "engine.dll");
    });
    packed.pieces.resize(tree.files.size());
    for (size_t i = 0; i < tree.files.size(); ++i)
        packed.pieces[i].resize(ChunksOf(tree.files[i].size));
    std::vector<Sha256Digest> digests(tree.files.size());
    std::vector<bool> chained(tree.files.size());
    {
        PackPool pool(settings, packed.spill.fd, packed.pieces, digests);
        FolderCursor cursor(tree);
        StreamWindow window;
        std::vector<uint8_t> tail;
        uint64_t chainInput = 0;
        bool going = true;
        for (size_t i = 0; i < tree.files.size() && going; ++i) {
            CheckInterrupt();
            ShowProgress(i, tree.files.size(), tree.files[i].name);
            std::shared_ptr<OpenSource> source = Reopen(tree.files[i], cursor);
            ChunkJob first{i, 0, source};
            if (settings.chainStreams) {
                if (i == 0 || chainInput >= CHAIN_INPUT) {
                    window.Restart();
                    chainInput = 0;
                } else {
                    chained[i] = true;
                    if (source->size > 0 && packed.pieces[i].size() == 1 && settings.level > 0) {
                        first.window = std::make_shared<const std::vector<uint8_t>>(
                            window.Bytes().begin(), window.Bytes().end());
                        first.known = window.Known();
                    }
                }
                chainInput += source->size;
                FollowWith(*source, window, tail);
            }
            if (packed.pieces[i].size() > 1)
                going = pool.Push({i, HASH_JOB, source});
            for (size_t c = 0; c < packed.pieces[i].size() && going; ++c)
                going = pool.Push(c == 0 ? std::move(first) : ChunkJob{i, c, source});
        }
        pool.Finish();
        EndProgress();
        packed.engineStream = engine.get();
        pool.ThrowFailure();
    }

    uint64_t offset = 0;
    records.reserve(tree.files.size());
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const SourceFile &src = tree.files[i];
        ScriptFile f;
        f.name = src.name;
        f.size = src.size;
        uint64_t deflateSize = 0;
        uint32_t crc = 0;
        for (const ChunkPiece &p : packed.pieces[i]) {
            deflateSize += p.length;
            crc = static_cast<uint32_t>(crc32_combine(crc, p.crc, p.unpacked));
        }
        uint64_t framing =
            settings.zip ? ZIP_LOCAL_HEADER_SIZE + src.name.size() : PLAIN_TRAILER_SIZE;
        if (deflateSize + framing > UINT32_MAX)
            Fail(CLASS_USAGE, src.shown + ": its packed stream of " +
                                  std::to_string(deflateSize + framing) +
                                  " bytes passes 4 GiB - 1 (4294967295), the most a stream holds");
        if (offset + deflateSize + framing > UINT32_MAX)
            Fail(CLASS_USAGE, "the installer would pass 4 GiB, which its reader cannot address");
        f.packed = static_cast<uint32_t>(deflateSize + framing);
        f.crc = crc;
        f.offset = static_cast<uint32_t>(offset);
        f.mode = src.mode;
        f.executable = (src.mode & 0100) != 0;
        f.mtime = src.mtime;
        f.sha256 = digests[i];
        f.hardLinks = src.hardLinks;
        f.chained = chained[i];
        offset += f.packed;
        records.push_back(std::move(f));
    }
    packed.size = offset;
    packed.streamsSha256 = StreamsDigest(packed, records, settings.zip);
    return packed;
}
