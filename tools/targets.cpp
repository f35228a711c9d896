// The target table (see targets.h).
#include "targets.h"

#include "embedded_files.h"
#include "pe_image.h"
#include "tool_error.h"

#include <vector>

// Defined by the generated embedded_windows.c: empty when the build had no
// cross compiler for the target.
extern "C" const uint8_t instkitWin64LauncherStart[], instkitWin64LauncherEnd[];
extern "C" const uint8_t instkitWin64EngineStart[], instkitWin64EngineEnd[];
extern "C" const uint8_t instkitWin32LauncherStart[], instkitWin32LauncherEnd[];
extern "C" const uint8_t instkitWin32EngineStart[], instkitWin32EngineEnd[];

namespace {

// The end pointer is one past the last byte, so equal pointers give an empty span. The span refers
// to the embedded bytes and copies nothing.
std::span<const uint8_t> Blob(const uint8_t *start, const uint8_t *end) {
    return {start, static_cast<size_t>(end - start)};
}

// The host's own target first: whatever its launcher was built for.
const std::vector<BuildTarget> &Targets() {
    // Built once, on the first call, and kept until the program ends, so the references that
    // HostTarget and FindTarget return stay valid.
    static const std::vector<BuildTarget> targets = {
        {ImageTarget(EmbeddedLauncher()), EmbeddedLauncher(), EmbeddedEngine()},
        {"windows-x64", Blob(instkitWin64LauncherStart, instkitWin64LauncherEnd),
         Blob(instkitWin64EngineStart, instkitWin64EngineEnd)},
        {"windows-x86", Blob(instkitWin32LauncherStart, instkitWin32LauncherEnd),
         Blob(instkitWin32EngineStart, instkitWin32EngineEnd)},
    };
    return targets;
}

// A launcher is of no use without its engine, so a target with only one of them counts as not
// carried.
bool Carried(const BuildTarget &t) {
    return !t.launcher.empty() && !t.engine.empty();
}

} // namespace

const BuildTarget &HostTarget() {
    return Targets()[0];
}

// The first entry with the name wins, so the host's own comes before a later one of the same name.
// A known target without its images gets its own message. Fail throws, so no path runs off the
// end.
const BuildTarget &FindTarget(std::string_view name) {
    for (const BuildTarget &t : Targets()) {
        if (name != t.name)
            continue;
        if (!Carried(t))
            Fail(CLASS_USAGE, "this instkit carries no " + std::string(name) +
                                  " launcher: build it where mingw-w64 is installed, or give "
                                  "--launcher and --engine");
        return t;
    }
    Fail(CLASS_USAGE,
         "unknown target '" + std::string(name) + "' (known: " + CarriedTargets() + ")");
}

std::string CarriedTargets() {
    std::string names;
    for (const BuildTarget &t : Targets())
        if (Carried(t))
            names += (names.empty() ? "" : ", ") + t.name;
    return names;
}
