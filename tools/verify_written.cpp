// build, step 6: what was written decoded again by the product's extractor,
// in parallel.
//
// The extractor works on the launcher's one shared record, so the streams are
// shared out among child processes (forked once the packing threads are
// gone), a chain of streams to one child, by their packed sizes; each child
// reports its first bad stream on a pipe.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/wait.h>
#include <unistd.h>

#include "build_steps.h"
#include "installer_reader.h"
#include "tool_error.h"

namespace {

// Stream i of the installer's own: 0 the engine, i the script's file i - 1
// (made when it is checked, not kept for every file at once).
StreamRef Stream(const Installer &in, size_t i) {
    return i == 0 ? in.engineStream : in.FileStream(in.script.files[i - 1]);
}

uint32_t PackedLength(const Installer &in, size_t i) {
    return i == 0 ? in.engineStream.packed : in.script.files[i - 1].packed;
}

// The first of the streams `which` that does not decode: "CLASS\tDETAIL", or "".
std::string FirstBadStream(const Installer &in, const std::vector<size_t> &which) {
    auto discard = [](const uint8_t *, uint16_t) { return true; };
    try {
        for (size_t i : which) {
            if (Interrupted())
                return ""; // the parent ends as interrupted
            StreamRef stream = Stream(in, i);
            StreamOutcome out = ExtractToSink(in, stream, discard);
            if (!out.Ok())
                return std::string(FaultClass(out.fault)) + "\t" + stream.name + ": " +
                       (out.detail.empty() ? "bad stream" : out.detail);
        }
    } catch (const ToolError &e) {
        return e.errorClass + "\t" + e.detail;
    }
    return "";
}

struct Child {
    pid_t pid;
    int pipe;
};

// Reads all a child says and waits for it; "" when it found nothing wrong.
std::string Collect(const Child &child) {
    std::string said;
    char buffer[512];
    while (true) {
        ssize_t n = read(child.pipe, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(child.pipe);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (said.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        said = std::string(CLASS_IO) + "\tthe verifying process ended abnormally";
    return said;
}

} // namespace

void VerifyWritten(const std::string &path, int jobs) {
    Installer in = OpenInstaller(path, "");
    size_t count = in.script.files.size() + 1;
    // Streams that refer to the ones before them go with those, in order:
    // a share is whole chains (a stream and the chained ones after it).
    std::vector<std::vector<size_t>> chains;
    std::vector<uint64_t> chainLoads;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || !in.script.files[i - 1].chained) {
            chains.emplace_back();
            chainLoads.push_back(0);
        }
        chains.back().push_back(i);
        chainLoads.back() += PackedLength(in, i);
    }
    size_t workers = std::clamp<size_t>(static_cast<size_t>(jobs), 1, chains.size());
    // The largest chains first, each to the least loaded share.
    std::vector<size_t> order(chains.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return chainLoads[a] > chainLoads[b]; });
    std::vector<std::vector<size_t>> shares(workers);
    std::vector<uint64_t> loads(workers);
    for (size_t c : order) {
        size_t least =
            static_cast<size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        shares[least].insert(shares[least].end(), chains[c].begin(), chains[c].end());
        loads[least] += chainLoads[c];
    }
    std::string problem;
    if (workers == 1) {
        problem = FirstBadStream(in, shares[0]);
    } else {
        std::vector<Child> children;
        for (const std::vector<size_t> &share : shares) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) {
                problem = std::string(CLASS_IO) + "\tcannot verify: " + std::strerror(errno);
                break;
            }
            pid_t pid = fork();
            if (pid == 0) {
                close(ends[0]);
                std::string said = FirstBadStream(in, share);
                ssize_t ignored = write(ends[1], said.data(), said.size());
                (void)ignored;
                _exit(0);
            }
            close(ends[1]);
            if (pid < 0) {
                close(ends[0]);
                problem = std::string(CLASS_IO) + "\tcannot verify: " + std::strerror(errno);
                break;
            }
            children.push_back({pid, ends[0]});
        }
        for (const Child &child : children) {
            std::string said = Collect(child);
            if (problem.empty())
                problem = said;
        }
    }
    CheckInterrupt();
    if (problem.empty())
        return;
    size_t tab = problem.find('\t');
    std::string cls = problem.substr(0, tab);
    Fail(cls.c_str(), "what was written does not verify: " + problem.substr(tab + 1));
}
