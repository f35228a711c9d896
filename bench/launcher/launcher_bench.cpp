// The launcher's costs against their floors, as ratios in one run:
//   paint_over_fill   one paint of the background (96 bands, a brush each)
//                     against one fill of the same 1920 x 1080 x 24 pixels;
//   startup_over_decode  an installer run as a process up to VornMain (which
//                     returns at once) and back, against decoding its engine
//                     stream alone with the same extractor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "background.h"
#include "extract.h"
#include "payload_writer.h"
#include "platform_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so an adjustment of the system time during a run can't distort the interval
// or make it negative.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stream-buffer iterators copy the raw bytes without skipping whitespace. A file that can't be
// opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Both sides run in every iteration and add to their own sums, so a slow phase of the machine
// weighs on the two alike. Setup stays outside the loop and is not timed.
void PaintAgainstFill(benchmark::State &state) {
    TestResetPlatform(1920, 1080, 24);
    installContext = InstallContext{};
    // Signed 16-bit because the delta is negative: the third channel goes from 255 by -255 to 0,
    // while the other two stay at 0.
    const int16_t start[3] = {0, 0, 255}, delta[3] = {0, 0, -255};
    std::memcpy(gradientStart, start, sizeof start);
    std::memcpy(gradientDelta, delta, sizeof delta);
    RegisterLauncherClass(1);
    CreateLauncherWindow(1, SW_SHOWNORMAL); // maximised: the client area is the screen
    // Read only after CreateLauncherWindow has run, since the handle belongs to the window made
    // there.
    const HWND hwnd = hwndBackground;
    double paint = 0, fill = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        // UpdateWindow paints only when part of the window is invalid, and does so before it
        // returns. Without this call the loop would time an empty update.
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        paint += Seconds(t);

        t = Clock::now();
        HDC hdc = GetDC(hwnd);
        // Creating and deleting the brush is timed too, as the bands' brushes are on the paint
        // side.
        const HBRUSH brush = CreateSolidBrush(RGB(0, 0, 128));
        const HGDIOBJ old = SelectObject(hdc, brush);
        PatBlt(hdc, 0, 0, installContext.clientWidth, installContext.clientHeight, PATCOPY);
        // The old brush goes back first: a brush must not be deleted while a device context still
        // has it selected.
        SelectObject(hdc, old);
        DeleteObject(brush);
        ReleaseDC(hwnd, hdc);
        fill += Seconds(t);
    }
    // A ratio of the sums, not a mean of ratios: 30 ms of painting against 10 ms of filling gives
    // 3, however the iterations varied.
    state.counters["paint_over_fill"] = paint / fill;
    state.counters["paint_ms"] = 1e3 * paint / static_cast<double>(state.iterations());
    state.counters["fill_ms"] = 1e3 * fill / static_cast<double>(state.iterations());
}
BENCHMARK(PaintAgainstFill)->Unit(benchmark::kMillisecond);

// Returns the raw wait status, not the exit code: 0 means a normal exit with code 0, an exit code
// of 3 comes back as 768 on Linux, and -1 means that the process never started.
int RunQuietly(const std::string &program, const std::filesystem::path &tmp) {
    std::vector<std::string> env = {"TMPDIR=" + tmp.string(), "INSTKIT_DISPLAY=headless",
                                    "PATH=/usr/bin:/bin"};
    // This is the child's whole environment; nothing of the benchmark's own is inherited. envp
    // points into these strings, so the vector must stay unchanged until the spawn.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char *argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    // posix_spawn returns its error instead of setting errno, and pid holds a value only on
    // success, hence no wait after a failure.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

void StartupAgainstDecode(benchmark::State &state) {
    // The process id keeps two benchmark runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("launcher-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "tmp");
    const std::vector<uint8_t> script = {'b', 'e', 'n', 'c', 'h', '\n'};
    const auto scriptStream = PackStream(script, false);
    const auto engineStream = PackStream(ReadAll(TEST_ENGINE_PATH), false);
    PayloadHeader header{};
    header.scriptSize = static_cast<uint32_t>(script.size());
    header.scriptPacked = static_cast<uint32_t>(scriptStream.size());
    header.enginePacked = static_cast<uint32_t>(engineStream.size());
    std::vector<uint8_t> image = ReadAll(LAUNCHER_PATH);
    // The slot takes the launcher's length before anything is appended, which is the offset where
    // the header will start: 100000 for a launcher of 100000 bytes. Measured after the inserts it
    // would point past the payload.
    WritePayloadSlot(image, static_cast<uint32_t>(image.size()));
    const auto head = EncodePayloadHeader(header);
    // Header, script, engine: the streams must follow in this order, with the packed sizes that
    // the header gives.
    image.insert(image.end(), head.begin(), head.end());
    image.insert(image.end(), scriptStream.begin(), scriptStream.end());
    image.insert(image.end(), engineStream.begin(), engineStream.end());
    const auto installer = dir / "setup";
    WriteAll(installer, image);
    // A file written through a stream has no execute permission, and the spawn would fail without
    // it.
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
    const auto streamFile = dir / "engine.stream";
    WriteAll(streamFile, engineStream);
    const auto outFile = dir / "engine.out";

    TestResetPlatform(640, 480, 8);
    installContext = InstallContext{};
    // Done once, outside the timing, and after the context is replaced by a fresh one. The
    // installer process has its own setup inside its measured time.
    InitExtractBuffers();
    fileWriteProc = DefaultFileWrite;
    double startup = 0, decode = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        if (RunQuietly(installer.string(), dir / "tmp") != 0)
            state.SkipWithError("the installer failed");
        startup += Seconds(t);

        t = Clock::now();
        // Opening, creating and closing the files count as decoding time; the output is truncated
        // and written anew in each iteration.
        HFILE in = _lopen(streamFile.c_str(), OF_READ);
        HFILE out = _lcreat(outFile.c_str(), 0);
        ExtractStream(in, static_cast<uint32_t>(static_cast<int32_t>(out)),
                      static_cast<uint32_t>(engineStream.size()));
        _lclose(out);
        _lclose(in);
        decode += Seconds(t);
    }
    if (installContext.extractStatus != EXTRACT_OK)
        state.SkipWithError("the engine stream did not decode");
    FreeExtractBuffers();
    state.counters["startup_over_decode"] = startup / decode;
    state.counters["startup_ms"] = 1e3 * startup / static_cast<double>(state.iterations());
    state.counters["decode_ms"] = 1e3 * decode / static_cast<double>(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(StartupAgainstDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
