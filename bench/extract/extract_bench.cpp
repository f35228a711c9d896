// Output throughput of ExtractStream (memory sink, and a writer in 32 KB
// pieces) against zlib's inflate + crc32 in 32 KB pieces and libdeflate's
// whole-buffer decompress + crc32, all on one corpus of real files compressed
// by zlib at level 6 when the program starts.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <time.h>
#include <vector>

#include "extract.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    std::string path;
    Bytes packed; // raw Deflate
    size_t size;  // unpacked
    uint32_t crc; // of the unpacked bytes
    LONG offset;  // of its plain-framed form in the payload file
};

struct Corpus {
    std::vector<Stream> streams;
    size_t totalSize = 0;
    size_t largest = 0;
    HFILE payload = HFILE_ERROR; // every stream, plain framing, back to back
};

Bytes ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Regular files under `root` in name order until `budget` bytes are taken.
std::vector<std::string> FilesUnder(const std::string &root, size_t budget) {
    std::vector<std::string> all;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file(error) && !it->is_symlink(error))
            all.push_back(it->path().string());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> taken;
    size_t used = 0;
    for (const std::string &path : all) {
        size_t size = std::filesystem::file_size(path, error);
        if (error || size == 0 || size > budget / 4)
            continue;
        if (used + size > budget)
            break;
        taken.push_back(path);
        used += size;
    }
    return taken;
}

Bytes Deflate(const Bytes &data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const Corpus &TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        std::vector<std::string> paths = FilesUnder("/usr/include", 12 << 20); // text
        for (const std::string &p : FilesUnder("/usr/bin", 12 << 20))          // binaries
            paths.push_back(p);
        for (const char *p : {"/usr/share/X11/locale/en_US.UTF-8/Compose", // highly compressible
                              "/usr/lib/locale/C.utf8/LC_CTYPE",
                              "/usr/share/perl/5.36.0/Unicode/Collate/allkeys.txt"})
            if (std::filesystem::exists(p))
                paths.push_back(p);
        int fd = memfd_create("extract-bench", 0);
        LONG offset = 0;
        for (const std::string &path : paths) {
            Bytes data = ReadFile(path);
            Stream s{path, Deflate(data), data.size(),
                     (uint32_t)crc32(0, data.data(), (uInt)data.size()), offset};
            uint8_t crc[4] = {(uint8_t)s.crc, (uint8_t)(s.crc >> 8), (uint8_t)(s.crc >> 16),
                              (uint8_t)(s.crc >> 24)};
            if (write(fd, s.packed.data(), s.packed.size()) != (ssize_t)s.packed.size() ||
                write(fd, crc, 4) != 4)
                abort();
            offset += (LONG)(s.packed.size() + 4);
            c.totalSize += s.size;
            c.largest = std::max(c.largest, s.size);
            c.streams.push_back(std::move(s));
        }
        c.payload = (HFILE)fd;
        return c;
    }();
    return corpus;
}

// Output MB/s of each peer as measured, for the ratios.
std::map<std::string, double> measured;

void Report(benchmark::State &state, const std::string &name, double seconds) {
    const Corpus &c = TheCorpus();
    double bytes = (double)c.totalSize * (double)state.iterations();
    state.SetBytesProcessed((int64_t)bytes);
    double rate = bytes / seconds / 1e6;
    measured[name] = rate;
    state.counters["out_MB/s"] = rate;
    state.counters["corpus_MB"] = (double)c.totalSize / 1e6;
    if (measured.count("zlib"))
        state.counters["vs_zlib"] = rate / measured["zlib"];
    if (measured.count("libdeflate"))
        state.counters["vs_libdeflate"] = rate / measured["libdeflate"];
}

// CPU time of this thread: the figures hold on a busy machine too.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

void BM_Zlib(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    Bytes piece(32768);
    double start = CpuSeconds();
    for (auto _ : state) {
        for (const Stream &s : c.streams) {
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef *>(s.packed.data());
            z.avail_in = (uInt)s.packed.size();
            uLong crc = crc32(0, nullptr, 0);
            int r;
            do {
                z.next_out = piece.data();
                z.avail_out = (uInt)piece.size();
                r = inflate(&z, Z_NO_FLUSH);
                crc = crc32(crc, piece.data(), (uInt)(piece.size() - z.avail_out));
            } while (r == Z_OK);
            inflateEnd(&z);
            if (r != Z_STREAM_END || crc != s.crc)
                state.SkipWithError("zlib failed");
        }
    }
    Report(state, "zlib", CpuSeconds() - start);
}

void BM_Libdeflate(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    Bytes out(c.largest);
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    double start = CpuSeconds();
    for (auto _ : state) {
        for (const Stream &s : c.streams) {
            size_t got = 0;
            if (libdeflate_deflate_decompress(d, s.packed.data(), s.packed.size(), out.data(),
                                              out.size(), &got) != LIBDEFLATE_SUCCESS ||
                libdeflate_crc32(0, out.data(), got) != s.crc)
                state.SkipWithError("libdeflate failed");
        }
    }
    Report(state, "libdeflate", CpuSeconds() - start);
    libdeflate_free_decompressor(d);
}

uint16_t NoWrite(uint32_t, const uint8_t *, uint16_t count) {
    return count;
}

void ExtractCorpus(benchmark::State &state, bool toMemory) {
    const Corpus &c = TheCorpus();
    Bytes out(c.largest + 1);
    fileWriteProc = NoWrite;
    double start = CpuSeconds();
    for (auto _ : state) {
        for (const Stream &s : c.streams) {
            installContext.memoryOut = toMemory ? out.data() : nullptr;
            _llseek(c.payload, s.offset, SEEK_SET);
            if (ExtractStream(c.payload, 0, (uint32_t)s.packed.size() + 4) != 0 ||
                installContext.extractStatus != EXTRACT_OK)
                state.SkipWithError("ExtractStream failed");
        }
    }
    Report(state, toMemory ? "ExtractStream memory" : "ExtractStream writer", CpuSeconds() - start);
}

void BM_ExtractStreamMemory(benchmark::State &state) {
    ExtractCorpus(state, true);
}

void BM_ExtractStreamWriter(benchmark::State &state) {
    ExtractCorpus(state, false);
}

} // namespace

// zlib and libdeflate first, so that the extractor's rows carry the ratios.
BENCHMARK(BM_Zlib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Libdeflate)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ExtractStreamMemory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ExtractStreamWriter)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char **argv) {
    if (InitExtractBuffers() != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    TheCorpus();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeExtractBuffers();
    return 0;
}
