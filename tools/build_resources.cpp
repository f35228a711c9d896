// build, step 2b: a Windows launcher's and engine's resources for this
// installer (the version resource, the execution level) and their checksums;
// and, once the files are known, the program to run judged by the target's
// rules.
#include "build_steps.h"
#include "cli_options.h"
#include "pe_image.h"
#include "pe_resources.h"
#include "script_rules.h"
#include "tool_error.h"

namespace {

// The image's checksum field set to what its bytes sum to.
void SetChecksum(std::vector<uint8_t> &image) {
    std::optional<PeHeaders> headers = ReadPeHeaders(image);
    if (!headers)
        return;
    PeChecksum sum(headers->checksumAt);
    sum.Add(image);
    const uint32_t value = sum.Value();
    for (int i = 0; i < 4; ++i)
        image[headers->checksumAt + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

void FillWindowsResources(const ParsedOptions &o, BuildSettings &s) {
    if (!IsPeImage(s.launcher)) {
        if (o.Has("require-administrator"))
            Fail(CLASS_USAGE, "--require-administrator is for Windows targets only");
        return;
    }
    const VersionText text{s.script.product, s.script.productVersion, s.script.publisher,
                           s.script.description};
    for (std::vector<uint8_t> *image : {&s.launcher, &s.engine}) {
        std::string error;
        if (!FillVersionResource(*image, text, error) && !error.empty())
            Fail(CLASS_USAGE, error);
    }
    if (o.Has("require-administrator") && !RequireAdministrator(s.launcher))
        Fail(CLASS_USAGE, "--require-administrator: the launcher has no manifest that asks "
                          "for asInvoker to change");
    SetChecksum(s.engine);
}

void RefuseSearchedProgram(const BuildSettings &s) {
    if (JudgeRunProgram(s.script, IsPeImage(s.launcher)) == RunProgram::Refused)
        Fail(CLASS_USAGE, "--run: " + RunProgramRefusal(s.script));
}
