// Extraction speed: ExtractStream (to memory, and to a writer in 32 KB
// pieces) against zlib's inflate + crc32 in 32 KB pieces and libdeflate's
// whole-buffer decompress + crc32, on real files gathered from this system
// and on generated data when the program starts (nothing large is kept in the
// repository). The extractor runs twice: as the carried launcher builds it
// (extract_shipped.so: its flags, the figures that ship) and as this build
// made it for the tests. One table: a row per kind of data and compressor,
// output MB/s of each decoder and each extractor's ratios to zlib and to
// libdeflate, then each packer, each kind and the corpus as a whole. Times are
// CPU time of this thread, the best of interleaved rounds.
//
//   extract_bench [--rounds N] [--budget MB-per-kind] [--only KIND] [--passes N]
//                 [--build shipped|test]
#include <dlfcn.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include "extractor_calls.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- The corpus ----------------------------------------------------------------

struct Kind {
    const char *name;
    std::vector<std::string> roots; // folders walked, or single files
    bool (*wanted)(const fs::path &);
    bool gunzip; // the files are gzip'd text to be unpacked first (man pages)
    size_t smallest = 1, largest = SIZE_MAX;                 // sizes of the files taken
    double share = 1;                                        // of the budget
    std::vector<Bytes> (*generate)(size_t budget) = nullptr; // data made here, no roots
    const char *onlyPacker = nullptr;                        // packed by this one alone
    size_t cut = 0; // nonzero: the largest files first, each cut to this many bytes
};

bool Any(const fs::path &) {
    return true;
}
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
bool Source(const fs::path &p) {
    std::string e = p.extension().string();
    return e == ".h" || e == ".c" || e == ".cpp" || e == ".hpp" || e == ".py";
}

uint64_t Mix(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Streams of 256 KB of pseudo-random bytes: stored blocks for most packers.
std::vector<Bytes> RandomData(size_t budget) {
    std::vector<Bytes> out;
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (size_t made = 0; made < budget; made += 262144) {
        Bytes b(262144);
        for (uint8_t &byte : b)
            byte = (uint8_t)(Mix(state) >> 32);
        out.push_back(std::move(b));
    }
    return out;
}

// Short periods (1 to 7 bytes) that change every few hundred bytes, with a
// stray byte now and then: long matches at short distances.
std::vector<Bytes> ShortPeriods(size_t budget) {
    std::vector<Bytes> out;
    uint64_t state = 12345;
    for (size_t made = 0; made < budget; made += 524288) {
        Bytes b;
        while (b.size() < 524288) {
            unsigned period = 1 + (unsigned)(Mix(state) % 7);
            uint8_t pattern[7];
            for (uint8_t &p : pattern)
                p = (uint8_t)('a' + Mix(state) % 26);
            size_t run = 200 + Mix(state) % 800;
            for (size_t i = 0; i < run; i++)
                b.push_back(Mix(state) % 100 == 0 ? (uint8_t)Mix(state) : pattern[i % period]);
        }
        out.push_back(std::move(b));
    }
    return out;
}

// A file that cannot be opened comes back empty, and Gather drops it. The extra parentheses around
// the first argument keep the line from being parsed as a function declaration.
Bytes ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string workDir; // a private temporary folder for the packers' and generators' files

bool HaveProgram(const char *name) {
    return system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// An SQLite database made here by the sqlite3 program (none without it): a
// table of this system's files (path, size, time, mode) with an index on
// the path, its pages as the database writes them, cut into 1 MB streams.
std::vector<Bytes> SqliteDatabase(size_t budget) {
    if (!HaveProgram("sqlite3"))
        return {};
    std::string sql = workDir + "/files.sql", db = workDir + "/files.db";
    {
        std::ofstream out(sql);
        out << "PRAGMA page_size = 4096;\nCREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT, "
               "size INTEGER, time INTEGER, mode INTEGER);\nBEGIN;\n";
        size_t written = 0, id = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator("/usr", error);
             it != fs::recursive_directory_iterator() && written < budget * 3 / 4;
             it.increment(error)) {
            if (error)
                break;
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0 ||
                it->path().string().find('\'') != std::string::npos)
                continue;
            std::string row = "INSERT INTO files VALUES(" + std::to_string(++id) + ",'" +
                              it->path().string() + "'," + std::to_string(st.st_size) + "," +
                              std::to_string(st.st_mtime) + "," + std::to_string(st.st_mode) +
                              ");\n";
            out << row;
            written += row.size();
        }
        out << "COMMIT;\nCREATE INDEX files_by_path ON files(path);\n";
    }
    bool made = system(("sqlite3 '" + db + "' < '" + sql + "'").c_str()) == 0;
    Bytes whole = made ? ReadFile(db) : Bytes();
    unlink(sql.c_str());
    unlink(db.c_str());
    std::vector<Bytes> out;
    for (size_t at = 0; at < whole.size(); at += (size_t)1 << 20)
        out.emplace_back(whole.begin() + (long)at,
                         whole.begin() + (long)std::min(whole.size(), at + ((size_t)1 << 20)));
    return out;
}

const Kind kinds[] = {
    {"tiny files (< 1 KB)",
     {"/usr/include", "/usr/share/doc", "/usr/lib/python3", "/etc"},
     Any,
     false,
     1,
     1023,
     0.5},
    {"source text", {"/usr/include", "/usr/lib/python3"}, Source, false},
    {"text (man pages)", {"/usr/share/man/man1", "/usr/share/man/man3"}, Any, true},
    {"binaries", {"/usr/bin", "/usr/sbin"}, Any, false},
    {"libraries", {"/usr/lib/x86_64-linux-gnu", "/usr/lib"}, SharedLibrary, false},
    {"databases",
     {"/var/cache/man/index.db", "/var/lib/dpkg/status", "/var/cache/apt/pkgcache.bin",
      "/usr/share/mime/mime.cache", "/var/cache/debconf/templates.dat", "/etc/ld.so.cache"},
     Any,
     false},
    {"SQLite database", {}, Any, false, 1, SIZE_MAX, 1, SqliteDatabase},
    {"compressed (.gz .png .jar)",
     {"/usr/share/doc", "/usr/share/icons", "/usr/share/maven-repo", "/usr/share/java"},
     Compressed,
     false},
    {"repetitive (logs)", {"/var/log", "/usr/share/X11/locale"}, Log, false},
    {"random", {}, Any, false, 1, SIZE_MAX, 1, RandomData},
    {"short periods", {}, Any, false, 1, SIZE_MAX, 1, ShortPeriods},
    // The largest files, 6 MB of each: big streams whose matches reach
    // across the whole window.
    {"big library (6 MB)",
     {"/usr/lib/x86_64-linux-gnu"},
     SharedLibrary,
     false,
     (size_t)4 << 20,
     SIZE_MAX,
     2,
     nullptr,
     nullptr,
     (size_t)6 << 20},
    {"4 MB+ streams",
     {"/usr/bin"},
     Any,
     false,
     (size_t)4 << 20,
     SIZE_MAX,
     4,
     nullptr,
     "zlib-9",
     (size_t)6 << 20},
};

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

// Regular files of a kind, in name order (or the largest first where the
// kind cuts them), each root giving its share of the kind's budget; no file
// larger than a quarter of a share, so that each kind has several.
std::vector<Bytes> Gather(const Kind &kind, size_t budget) {
    budget = (size_t)((double)budget * kind.share);
    if (kind.generate != nullptr)
        return kind.generate(budget);
    std::vector<Bytes> taken;
    size_t share = budget / kind.roots.size();
    for (const std::string &root : kind.roots) {
        std::vector<std::pair<uintmax_t, std::string>> paths;
        std::error_code error;
        auto consider = [&](const fs::path &path) {
            uintmax_t size = fs::file_size(path, error);
            if (!error && size >= kind.smallest && size <= kind.largest && kind.wanted(path) &&
                access(path.c_str(), R_OK) == 0)
                paths.push_back({size, path.string()});
        };
        if (fs::is_regular_file(root, error))
            consider(root);
        else
            for (auto it = fs::recursive_directory_iterator(root, error);
                 it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (error)
                    break;
                if (it->is_regular_file(error) && !it->is_symlink(error))
                    consider(it->path());
            }
        if (kind.cut != 0)
            std::sort(paths.begin(), paths.end(), std::greater<>());
        else
            std::sort(paths.begin(), paths.end(),
                      [](const auto &a, const auto &b) { return a.second < b.second; });
        size_t used = 0;
        for (const auto &[size, path] : paths) {
            if (kind.cut == 0 && size > share / 4 && !fs::is_regular_file(root, error))
                continue;
            Bytes data = ReadFile(path);
            if (kind.gunzip)
                data = Gunzip(data);
            if (kind.cut != 0 && data.size() > kind.cut)
                data.resize(kind.cut);
            if (data.empty())
                continue;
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

// A packer receives the data and the index of the file; only those that go through RunOn need the
// index. MakeCell calls pack from several threads at once, so it must not change shared state.
struct Compressor {
    const char *name;
    std::function<Bytes(const Bytes &, size_t)> pack;
};

// ---- The two builds of the extractor ----------------------------------------------

struct Extractor {
    const char *name;
    ExtractorCalls calls;
};

std::vector<Extractor> extractors;

// The shipped build first; without its module (not built), the test build
// alone. --build NAME keeps the one named.
std::string onlyBuild;

void LoadExtractors() {
    void *module = dlopen(SHIPPED_EXTRACTOR_PATH, RTLD_NOW | RTLD_LOCAL);
    auto entry =
        module == nullptr
            ? nullptr
            : reinterpret_cast<const ExtractorCalls *(*)()>(dlsym(module, SHIPPED_EXTRACTOR_ENTRY));
    if (entry != nullptr)
        extractors.push_back({"shipped", *entry()});
    else
        fprintf(stderr, "no shipped build (%s): %s\n", SHIPPED_EXTRACTOR_PATH, dlerror());
    extractors.push_back({"test", EXTRACTOR_CALLS});
    if (!onlyBuild.empty())
        std::erase_if(extractors, [](const Extractor &e) { return e.name != onlyBuild; });
    for (const Extractor &e : extractors)
        if (e.calls.init() != 0)
            exit(1);
}

// ---- One cell of the table: a kind packed by one compressor ------------------------

struct Stream {
    Bytes packed;
    size_t size;
    uint32_t crc;
};

struct Cell {
    std::string kind, compressor;
    std::vector<Stream> streams;
    size_t totalSize = 0, largest = 0;
    int fd = -1;                // the payload: every stream plain-framed, back to back
    std::vector<HFILE> payload; // opened by each extractor
    LONG end = 0;               // the payload's length
};

// Packs every file, a few at a time.
std::vector<Bytes> PackAll(const Compressor &c, const std::vector<Bytes> &files) {
    std::vector<Bytes> packed(files.size());
    const size_t atOnce = 16;
    for (size_t first = 0; first < files.size(); first += atOnce) {
        std::vector<std::future<Bytes>> packing;
        for (size_t i = first; i < std::min(files.size(), first + atOnce); i++)
            packing.push_back(std::async(std::launch::async, c.pack, std::cref(files[i]), i));
        for (size_t i = 0; i < packing.size(); i++)
            packed[first + i] = packing[i].get();
    }
    return packed;
}

Cell MakeCell(const std::string &kind, const Compressor &c, const std::vector<Bytes> &files) {
    Cell cell{kind, c.name, {}, 0, 0, -1, {}, 0};
    std::vector<Bytes> packed = PackAll(c, files);
    cell.fd = memfd_create("extract-bench", 0);
    LONG offset = 0;
    for (size_t i = 0; i < files.size(); i++) {
        Stream s{std::move(packed[i]), files[i].size(),
                 (uint32_t)crc32(0, files[i].data(), (uInt)files[i].size())};
        if (s.packed.empty())
            continue;
        uint8_t crc[4] = {(uint8_t)s.crc, (uint8_t)(s.crc >> 8), (uint8_t)(s.crc >> 16),
                          (uint8_t)(s.crc >> 24)};
        if (write(cell.fd, s.packed.data(), s.packed.size()) != (ssize_t)s.packed.size() ||
            write(cell.fd, crc, 4) != 4)
            abort();
        offset += (LONG)(s.packed.size() + 4);
        cell.totalSize += s.size;
        cell.largest = std::max(cell.largest, s.size);
        cell.streams.push_back(std::move(s));
    }
    // Opened for reading through each build's platform, as the launcher
    // opens its own file.
    for (const Extractor &e : extractors) {
        HFILE h = e.calls.open(("/proc/self/fd/" + std::to_string(cell.fd)).c_str(), OF_READ);
        if (h == HFILE_ERROR)
            abort();
        cell.payload.push_back(h);
    }
    cell.end = offset;
    return cell;
}

void CloseCell(Cell &cell) {
    for (size_t e = 0; e < extractors.size(); e++)
        extractors[e].calls.close(cell.payload[e]);
    close(cell.fd);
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
// Every decoder that writes to memory gets this block, as large as the
// largest stream and a window more.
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
// streams without seeking in between. To memory, the block's end is the
// sink's bound, as the launcher bounds its script's block.
bool ExtractPass(const Cell &cell, size_t e, bool toMemory) {
    const ExtractorCalls &x = extractors[e].calls;
    HFILE payload = cell.payload[e];
    *x.writer = NoWrite;
    *x.limit = toMemory ? wholeOutput.data() + wholeOutput.size() : nullptr;
    bool ok = true;
    x.seek(payload, 0, SEEK_SET);
    for (const Stream &s : cell.streams) {
        x.context->memoryOut = toMemory ? wholeOutput.data() : nullptr;
        ok = ok && x.extract(payload, 0, (uint32_t)s.packed.size() + 4) == 0 &&
             x.context->extractStatus == EXTRACT_OK &&
             (!toMemory || (size_t)(x.context->memoryOut - wholeOutput.data()) == s.size);
    }
    return ok && x.seek(payload, 0, SEEK_CUR) == cell.end;
}

struct Decoder {
    std::string name;
    std::function<bool(const Cell &)> pass;
};

std::vector<Decoder> decoders;
const size_t peerCount = 2; // zlib and libdeflate come first

void ListDecoders() {
    decoders = {{"zlib", ZlibPass}, {"libdefl", LibdeflatePass}};
    for (size_t e = 0; e < extractors.size(); e++)
        for (bool toMemory : {true, false})
            decoders.push_back(
                {std::string(extractors[e].name) + (toMemory ? "-mem" : "-wr"),
                 [e, toMemory](const Cell &c) { return ExtractPass(c, e, toMemory); }});
}

// Passes per sample when nonzero (--passes: counts of instructions under
// callgrind, where times mean nothing), else as many as fill 40 ms.
int fixedPasses;

// Seconds per pass of each decoder: passes repeated to at least 40 ms per
// sample, decoders interleaved, the best of `rounds` samples.
std::vector<double> Measure(const Cell &cell, int rounds) {
    std::vector<double> best(decoders.size(), 1e30);
    for (int round = 0; round < rounds; round++)
        for (size_t d = 0; d < decoders.size(); d++) {
            int passes = 0;
            double start = CpuSeconds(), elapsed;
            do {
                if (!decoders[d].pass(cell)) {
                    fprintf(stderr, "%s failed on %s / %s\n", decoders[d].name.c_str(),
                            cell.kind.c_str(), cell.compressor.c_str());
                    exit(1);
                }
                passes++;
                elapsed = CpuSeconds() - start;
            } while (fixedPasses != 0 ? passes < fixedPasses : elapsed < 0.04);
            best[d] = std::min(best[d], elapsed / passes);
        }
    return best;
}

void PrintHeader() {
    printf("%-26s %-8s %6s", "kind", "packer", "MB");
    for (const Decoder &d : decoders)
        printf(" %8s", d.name.c_str());
    for (size_t d = peerCount; d < decoders.size(); d++)
        printf("  %-13s", (decoders[d].name + ": zl ld").c_str());
    printf("\n");
}

void PrintRow(const char *kind, const char *compressor, double megabytes,
              const std::vector<double> &seconds) {
    printf("%-26s %-8s %6.1f", kind, compressor, megabytes);
    for (double s : seconds)
        printf(" %8.0f", megabytes / s);
    for (size_t d = peerCount; d < decoders.size(); d++)
        printf("  %5.2fx %5.2fx", seconds[0] / seconds[d], seconds[1] / seconds[d]);
    printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    size_t budget = (size_t)3 << 20;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--budget") == 0)
            budget = (size_t)atoi(argv[i + 1]) << 20;
        else if (strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (strcmp(argv[i], "--passes") == 0)
            fixedPasses = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--build") == 0)
            onlyBuild = argv[i + 1];
    }
    LoadExtractors();
    ListDecoders();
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
           "over the extractor's; shipped: as the carried launcher builds it, test: as the\n"
           "tests link it\n\n",
           rounds);
    PrintHeader();
    std::vector<double> total(decoders.size(), 0);
    std::vector<std::vector<double>> perCompressor(compressors.size(),
                                                   std::vector<double>(decoders.size(), 0));
    double totalMegabytes = 0;
    std::vector<double> compressorMegabytes(compressors.size(), 0);
    std::vector<std::pair<const char *, std::vector<double>>> perKind;
    std::vector<double> kindMegabytes;
    for (const Kind &kind : kinds) {
        if (!only.empty() && std::string(kind.name).find(only) == std::string::npos)
            continue;
        std::vector<Bytes> files = Gather(kind, budget);
        if (files.empty()) {
            printf("%-26s (no files on this system)\n", kind.name);
            continue;
        }
        perKind.push_back({kind.name, std::vector<double>(decoders.size(), 0)});
        kindMegabytes.push_back(0);
        for (size_t c = 0; c < compressors.size(); c++) {
            if (kind.onlyPacker != nullptr && strcmp(kind.onlyPacker, compressors[c].name) != 0)
                continue;
            Cell cell = MakeCell(kind.name, compressors[c], files);
            wholeOutput.assign(cell.largest + 65536, 0);
            std::vector<double> seconds = Measure(cell, rounds);
            double megabytes = (double)cell.totalSize / 1e6;
            PrintRow(kind.name, compressors[c].name, megabytes, seconds);
            fflush(stdout);
            for (size_t d = 0; d < decoders.size(); d++) {
                total[d] += seconds[d];
                perCompressor[c][d] += seconds[d];
                perKind.back().second[d] += seconds[d];
            }
            kindMegabytes.back() += megabytes;
            totalMegabytes += megabytes;
            compressorMegabytes[c] += megabytes;
            CloseCell(cell);
        }
    }
    printf("\n");
    for (size_t c = 0; c < compressors.size(); c++)
        if (compressorMegabytes[c] > 0)
            PrintRow("all kinds", compressors[c].name, compressorMegabytes[c], perCompressor[c]);
    printf("\n");
    for (size_t k = 0; k < perKind.size(); k++)
        PrintRow(perKind[k].first, "all", kindMegabytes[k], perKind[k].second);
    PrintRow("whole corpus", "all", totalMegabytes, total);
    libdeflate_free_decompressor(decompressor);
    rmdir(dir);
    for (const Extractor &e : extractors)
        e.calls.release();
    return 0;
}
