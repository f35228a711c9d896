// Extraction speed: ExtractStream (to memory, and to a writer in 32 KB
// pieces) against zlib's inflate + crc32 in 32 KB pieces and libdeflate's
// whole-buffer decompress + crc32, on real files gathered from this system
// when the program starts (nothing large is kept in the repository). One
// table: a row per kind of data and compressor, output MB/s of each decoder
// and the extractor's ratios to zlib and to libdeflate, then each packer,
// each kind and the corpus as a whole. Times are CPU time of this thread, the best of interleaved
// rounds.
//
//   extract_bench [--rounds N] [--budget MB-per-kind] [--only KIND]
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "extract.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- The corpus ----------------------------------------------------------------

struct Kind {
    const char *name;
    std::vector<std::string> roots; // folders walked, or single files
    bool (*wanted)(const fs::path &);
    bool gunzip; // the files are gzip'd text to be unpacked first (man pages)
};

// For kinds whose roots need no filtering. A root that is itself a file never reaches the filter,
// because Gather takes it as it is.
bool Any(const fs::path &) {
    return true;
}
// Looks for ".so" anywhere in the name, because versioned libraries do not end in it: the
// extension of libz.so.1 is ".1".
bool SharedLibrary(const fs::path &p) {
    return p.filename().string().find(".so") != std::string::npos;
}
bool Compressed(const fs::path &p) {
    std::string e = p.extension().string();
    return e == ".gz" || e == ".png" || e == ".xz" || e == ".jpg" || e == ".zip" || e == ".jar";
}
bool Log(const fs::path &p) {
    return p.extension() == ".log" || p.filename() == "Compose";
}

// One group of table rows per entry, in this order. The roots divide the kind's budget evenly:
// with the default 3 MiB, the two man page folders get 1,572,864 bytes each and the six database
// files 524,288 each. The names are also what --only is matched against.
const Kind kinds[] = {
    {"text (man pages)", {"/usr/share/man/man1", "/usr/share/man/man3"}, Any, true},
    {"binaries", {"/usr/bin", "/usr/sbin"}, Any, false},
    {"libraries", {"/usr/lib/x86_64-linux-gnu", "/usr/lib"}, SharedLibrary, false},
    {"database",
     {"/var/cache/man/index.db", "/var/lib/dpkg/status", "/var/cache/apt/pkgcache.bin",
      "/usr/share/mime/mime.cache", "/var/cache/debconf/templates.dat", "/etc/ld.so.cache"},
     Any,
     false},
    {"compressed (.gz .png .jar)",
     {"/usr/share/doc", "/usr/share/icons", "/usr/share/maven-repo", "/usr/share/java"},
     Compressed,
     false},
    {"repetitive (logs)", {"/var/log", "/usr/share/X11/locale"}, Log, false},
};

// A file that cannot be opened comes back empty, and Gather drops it. The extra parentheses around
// the first argument keep the line from being parsed as a function declaration.
Bytes ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Unpacks one gzip member. Input that is damaged, cut short or not gzip makes inflate stop with
// something other than Z_STREAM_END, and the result is then empty rather than partial, so Gather
// skips the file.
Bytes Gunzip(const Bytes &packed) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; 15 is the full 32
    // KB window.
    inflateInit2(&z, 16 + 15);
    z.next_in = const_cast<Bytef *>(packed.data());
    z.avail_in = (uInt)packed.size();
    Bytes out;
    uint8_t piece[65536];
    int r;
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : Bytes();
}

// Regular files of a kind, in name order, each root giving its share of
// `budget` bytes; no file larger than a quarter of a share, so that each kind
// has several.
std::vector<Bytes> Gather(const Kind &kind, size_t budget) {
    std::vector<Bytes> taken;
    // Bytes a root does not use up are not passed on to the others, so a kind can end up well
    // below its budget on a system where some roots are absent.
    size_t share = budget / kind.roots.size();
    for (const std::string &root : kind.roots) {
        std::vector<std::string> paths;
        std::error_code error;
        if (fs::is_regular_file(root, error))
            paths.push_back(root);
        else
            for (auto it = fs::recursive_directory_iterator(root, error);
                 it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (error)
                    break;
                // is_regular_file follows links, hence the separate symlink test: without it a
                // library reached through libx.so and libx.so.1 would be counted twice.
                if (it->is_regular_file(error) && !it->is_symlink(error) && kind.wanted(it->path()))
                    paths.push_back(it->path().string());
            }
        // Directory order is unspecified; sorting keeps the choice of files the same from run to
        // run on an unchanged system.
        std::sort(paths.begin(), paths.end());
        size_t used = 0;
        for (const std::string &path : paths) {
            uintmax_t size = fs::file_size(path, error);
            if (error || size == 0 || access(path.c_str(), R_OK) != 0)
                continue;
            // The limit looks at the size on disk, before any gunzip. With two roots and the
            // default budget it is 1,572,864 / 4 = 393,216 bytes. A root that is a single file is
            // exempt, since nothing else could fill its share.
            if (size > share / 4 && !fs::is_regular_file(root, error))
                continue;
            Bytes data = ReadFile(path);
            if (kind.gunzip)
                data = Gunzip(data);
            if (data.empty())
                continue;
            // Counts unpacked bytes, so the budget of the man pages is measured in text and not in
            // gzip'd size. The file that reaches the share is still taken whole, so a root may
            // overshoot it.
            used += data.size();
            taken.push_back(std::move(data));
            if (used >= share)
                break;
        }
    }
    return taken;
}

// ---- The compressors -------------------------------------------------------------

Bytes ZlibDeflate(const Bytes &data, int level) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, the form that all the
    // decoders here are fed.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    // One call is enough: the output buffer has the size deflateBound promised for this input, so
    // Z_FINISH cannot run out of room.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Set by main before any packing starts and only read afterwards, so the packing threads can share
// it without a lock.
std::string workDir;

// Output of `command` run on a temporary file holding `data`.
Bytes RunOn(const std::string &command, const Bytes &data, size_t id) {
    std::string path = workDir + "/in" + std::to_string(id);
    {
        // The inner scope closes the file, and so flushes it, before the command opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    FILE *pipe = popen((command + " '" + path + "'").c_str(), "r");
    Bytes out;
    if (pipe != nullptr) {
        uint8_t piece[65536];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, pipe)) > 0)
            out.insert(out.end(), piece, piece + n);
        pclose(pipe);
    }
    // Removing the input here is also what lets main's rmdir succeed, as that needs an empty
    // folder.
    unlink(path.c_str());
    return out;
}

// gzip's own deflate (not zlib's): the raw data between its 10-byte header
// (-n: no name) and its 8-byte trailer.
Bytes Gzip9(const Bytes &data, size_t id) {
    Bytes gz = RunOn("gzip -9 -n -c", data, id);
    // 18 bytes is header plus trailer with nothing between. Byte 3 holds the flags: a nonzero
    // value announces optional fields after the header, and the deflate data would then not start
    // at byte 10.
    if (gz.size() < 18 || gz[3] != 0)
        return {};
    return Bytes(gz.begin() + 10, gz.end() - 8);
}

Bytes Zopfli(const Bytes &data, size_t id) {
    return RunOn("zopfli --deflate --i1 -c", data, id);
}

// libdeflate's compressor: level 9 is what instkit builds with by default.
Bytes LibdeflateDeflate(const Bytes &data, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

bool HaveProgram(const char *name) {
    return system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// A packer receives the data and the index of the file; only those that go through RunOn need the
// index. MakeCell calls pack from several threads at once, so it must not change shared state.
struct Compressor {
    const char *name;
    std::function<Bytes(const Bytes &, size_t)> pack;
};

// ---- One cell of the table: a kind packed by one compressor ------------------------

struct Stream {
    // Raw deflate without the CRC. The zlib and libdeflate passes read it from memory, while the
    // extractor reads the same bytes from the payload file.
    Bytes packed;
    size_t size;
    // Of the unpacked data, computed once from the original file. The zlib and libdeflate passes
    // compare against it directly; the extractor finds it as the four bytes behind the stream.
    uint32_t crc;
    LONG offset; // of its plain-framed form in the cell's payload file
};

// The payload file holds each stream followed by its CRC, in the order of streams. The handle is
// not closed by a destructor: main closes it once the cell has been measured. A copy of a cell
// would share the same handle.
struct Cell {
    std::string kind, compressor;
    std::vector<Stream> streams;
    size_t totalSize = 0, largest = 0;
    HFILE payload = HFILE_ERROR;
    LONG end = 0; // the payload's length
};

Cell MakeCell(const std::string &kind, const Compressor &c, const std::vector<Bytes> &files) {
    Cell cell{kind, c.name, {}, 0, 0, HFILE_ERROR, 0};
    std::vector<std::future<Bytes>> packing;
    // Each file is packed on its own thread and passed by reference, so files must outlive the
    // futures; the loop below collects all of them before returning. Taking them by index keeps
    // the streams in file order whichever finishes first.
    for (size_t i = 0; i < files.size(); i++)
        packing.push_back(std::async(std::launch::async, c.pack, std::cref(files[i]), i));
    int fd = memfd_create("extract-bench", 0);
    LONG offset = 0;
    for (size_t i = 0; i < files.size(); i++) {
        Stream s{packing[i].get(), files[i].size(),
                 (uint32_t)crc32(0, files[i].data(), (uInt)files[i].size()), offset};
        // A stream the packer could not produce is left out of the payload and of the totals
        // alike, so the MB figure covers just what the decoders unpack.
        if (s.packed.empty())
            continue;
        // Least significant byte first, as in a gzip trailer: a CRC of 0x11223344 is stored as 44
        // 33 22 11.
        uint8_t crc[4] = {(uint8_t)s.crc, (uint8_t)(s.crc >> 8), (uint8_t)(s.crc >> 16),
                          (uint8_t)(s.crc >> 24)};
        if (write(fd, s.packed.data(), s.packed.size()) != (ssize_t)s.packed.size() ||
            write(fd, crc, 4) != 4)
            abort();
        offset += (LONG)(s.packed.size() + 4);
        cell.totalSize += s.size;
        cell.largest = std::max(cell.largest, s.size);
        cell.streams.push_back(std::move(s));
    }
    // Opened for reading through the platform, as the launcher opens its own
    // file.
    cell.payload = _lopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), OF_READ);
    close(fd);
    if (cell.payload == HFILE_ERROR)
        abort();
    cell.end = offset;
    return cell;
}

// ---- The decoders ------------------------------------------------------------------

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

bool ZlibPass(const Cell &cell) {
    static Bytes piece(32768);
    bool ok = true;
    for (const Stream &s : cell.streams) {
        z_stream z{};
        // The set-up is repeated for each stream inside the timed pass, so it counts towards
        // zlib's time.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef *>(s.packed.data());
        z.avail_in = (uInt)s.packed.size();
        uLong crc = crc32(0, nullptr, 0);
        int r;
        do {
            z.next_out = piece.data();
            z.avail_out = (uInt)piece.size();
            r = inflate(&z, Z_NO_FLUSH);
            // Also runs for the last piece, the one that returns Z_STREAM_END, so the sum covers
            // the whole output.
            crc = crc32(crc, piece.data(), (uInt)(piece.size() - z.avail_out));
        } while (r == Z_OK);
        inflateEnd(&z);
        ok = ok && r == Z_STREAM_END && crc == s.crc;
    }
    return ok;
}

// Created once in main, so allocating it is not part of the measured time.
libdeflate_decompressor *decompressor;
// Shared by the libdeflate pass and the extractor's memory pass. It must hold the largest stream
// of the current cell; main resizes it before each measurement.
Bytes wholeOutput;

bool LibdeflatePass(const Cell &cell) {
    bool ok = true;
    for (const Stream &s : cell.streams) {
        // Passing a place for the actual size lets libdeflate accept a stream shorter than the
        // buffer, which is the normal case here as the buffer fits the largest one.
        size_t got = 0;
        ok = ok &&
             libdeflate_deflate_decompress(decompressor, s.packed.data(), s.packed.size(),
                                           wholeOutput.data(), wholeOutput.size(),
                                           &got) == LIBDEFLATE_SUCCESS &&
             libdeflate_crc32(0, wholeOutput.data(), got) == s.crc;
    }
    return ok;
}

// Reports every byte as written, so the writer column shows the cost of decoding and of handing
// over the pieces, without any disk.
uint16_t NoWrite(uint32_t, const uint8_t *, uint16_t count) {
    return count;
}

// The streams lie back to back, and a stream's extraction leaves the file
// right behind it, so the pass seeks once, as the launcher extracts its two
// streams without seeking in between.
bool ExtractPass(const Cell &cell, bool toMemory) {
    fileWriteProc = NoWrite;
    bool ok = true;
    _llseek(cell.payload, 0, SEEK_SET);
    for (const Stream &s : cell.streams) {
        // Set again for each stream, so that each is unpacked to the start of wholeOutput; null
        // selects the writer instead.
        installContext.memoryOut = toMemory ? wholeOutput.data() : nullptr;
        ok = ok && ExtractStream(cell.payload, 0, (uint32_t)s.packed.size() + 4) == 0 &&
             installContext.extractStatus == EXTRACT_OK;
    }
    // Ending exactly at the payload's length shows that the extractor took neither too few nor too
    // many bytes overall, CRCs included.
    return ok && _llseek(cell.payload, 0, SEEK_CUR) == cell.end;
}

struct Decoder {
    const char *name;
    std::function<bool(const Cell &)> pass;
};

// The order matters: PrintRow takes entry 0 as zlib, entry 1 as libdeflate and the rest as the
// extractor, and the heading in main names the columns in this order.
const Decoder decoders[] = {
    {"zlib", ZlibPass},
    {"libdeflate", LibdeflatePass},
    {"ours, memory", [](const Cell &c) { return ExtractPass(c, true); }},
    {"ours, writer", [](const Cell &c) { return ExtractPass(c, false); }},
};
const size_t decoderCount = std::size(decoders);

// Seconds per pass of each decoder: passes repeated to at least 40 ms per
// sample, decoders interleaved, the best of `rounds` samples.
std::vector<double> Measure(const Cell &cell, int rounds) {
    std::vector<double> best(decoderCount, 1e30);
    for (int round = 0; round < rounds; round++)
        for (size_t d = 0; d < decoderCount; d++) {
            int passes = 0;
            double start = CpuSeconds(), elapsed;
            do {
                // Each pass checks its own output, and one failure ends the program, so no speed
                // is printed for a decoder that got the data wrong.
                if (!decoders[d].pass(cell)) {
                    fprintf(stderr, "%s failed on %s / %s\n", decoders[d].name, cell.kind.c_str(),
                            cell.compressor.c_str());
                    exit(1);
                }
                passes++;
                // A pass of 7 ms is run six times, until 42 ms have gone by, and gives 42 / 6 = 7
                // ms. Short passes are thus not lost in the resolution of the clock.
                elapsed = CpuSeconds() - start;
            } while (elapsed < 0.04);
            best[d] = std::min(best[d], elapsed / passes);
        }
    return best;
}

void PrintRow(const char *kind, const char *compressor, double megabytes,
              const std::vector<double> &seconds) {
    printf("%-24s %-9s %7.1f", kind, compressor, megabytes);
    for (double s : seconds)
        printf(" %8.0f", megabytes / s);
    for (size_t d = 2; d < decoderCount; d++)
        printf("  %5.2fx %5.2fx", seconds[0] / seconds[d], seconds[1] / seconds[d]);
    printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    size_t budget = (size_t)3 << 20;
    std::string only;
    // Arguments are read in pairs. An unknown name is skipped together with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--budget") == 0)
            budget = (size_t)atoi(argv[i + 1]) << 20;
        else if (strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    if (InitExtractBuffers() != 0)
        return 1;
    char dir[] = "/tmp/extract-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    workDir = dir;
    decompressor = libdeflate_alloc_decompressor();

    std::vector<Compressor> compressors = {
        {"zlib-1", [](const Bytes &d, size_t) { return ZlibDeflate(d, 1); }},
        {"zlib-6", [](const Bytes &d, size_t) { return ZlibDeflate(d, 6); }},
        {"zlib-9", [](const Bytes &d, size_t) { return ZlibDeflate(d, 9); }},
        {"ldefl-9", [](const Bytes &d, size_t) { return LibdeflateDeflate(d, 9); }},
        {"ldefl-12", [](const Bytes &d, size_t) { return LibdeflateDeflate(d, 12); }},
    };
    if (HaveProgram("gzip"))
        compressors.push_back({"gzip-9", Gzip9});
    if (HaveProgram("zopfli"))
        compressors.push_back({"zopfli", Zopfli});

    printf("output MB/s (CPU time, best of %d rounds); ratios: time of zlib, of libdeflate,\n"
           "over the extractor's\n\n",
           rounds);
    printf("%-24s %-9s %7s %8s %8s %8s %8s  %-13s  %-13s\n", "kind", "packer", "MB", "zlib",
           "libdefl", "ours-mem", "ours-wr", "mem: zl  ld", "writer: zl ld");
    std::vector<double> total(decoderCount, 0);
    std::vector<std::vector<double>> perCompressor(compressors.size(),
                                                   std::vector<double>(decoderCount, 0));
    double totalMegabytes = 0;
    std::vector<double> compressorMegabytes(compressors.size(), 0);
    std::vector<std::pair<const char *, std::vector<double>>> perKind;
    std::vector<double> kindMegabytes;
    for (const Kind &kind : kinds) {
        // Part of a name is enough: "--only lib" selects "libraries".
        if (!only.empty() && std::string(kind.name).find(only) == std::string::npos)
            continue;
        std::vector<Bytes> files = Gather(kind, budget);
        if (files.empty()) {
            printf("%-24s (no files on this system)\n", kind.name);
            continue;
        }
        perKind.push_back({kind.name, std::vector<double>(decoderCount, 0)});
        kindMegabytes.push_back(0);
        for (size_t c = 0; c < compressors.size(); c++) {
            Cell cell = MakeCell(kind.name, compressors[c], files);
            // Done before Measure, so the allocation and the first touch of the memory stay out of
            // the timings.
            wholeOutput.assign(cell.largest + 1, 0);
            std::vector<double> seconds = Measure(cell, rounds);
            double megabytes = (double)cell.totalSize / 1e6;
            PrintRow(kind.name, compressors[c].name, megabytes, seconds);
            fflush(stdout);
            for (size_t d = 0; d < decoderCount; d++) {
                // Sums of time are divided into sums of bytes, so the summary rows are total
                // output over total time, where slow cells weigh more, and not the mean of the
                // rates above them.
                total[d] += seconds[d];
                perCompressor[c][d] += seconds[d];
                perKind.back().second[d] += seconds[d];
            }
            kindMegabytes.back() += megabytes;
            // The same files count once per compressor, matching the times, which also hold one
            // entry per compressor.
            totalMegabytes += megabytes;
            compressorMegabytes[c] += megabytes;
            _lclose(cell.payload);
        }
    }
    printf("\n");
    for (size_t c = 0; c < compressors.size(); c++)
        PrintRow("all kinds", compressors[c].name, compressorMegabytes[c], perCompressor[c]);
    printf("\n");
    for (size_t k = 0; k < perKind.size(); k++)
        PrintRow(perKind[k].first, "all", kindMegabytes[k], perKind[k].second);
    PrintRow("whole corpus", "all", totalMegabytes, total);
    libdeflate_free_decompressor(decompressor);
    rmdir(dir);
    FreeExtractBuffers();
    return 0;
}
