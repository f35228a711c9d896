// manifest: what an install put in a folder, from the manifest it wrote
// there. The file is read as untrusted: never through a link, only a regular
// file, at most MANIFEST_MAX bytes, and judged whole before anything of it
// is shown.
#include <cstdio>

#include "cli_options.h"
#include "commands.h"
#include "installed_manifest.h"
#include "tool_error.h"

namespace {

const char MANIFEST_HELP[] =
    "usage: instkit manifest [--json] DIR\n"
    "What an install put in DIR, from the manifest it wrote there: the product's id,\n"
    "version and publisher, and one row per entry: kind, mode, size, name.\n";

} // namespace

int ManifestCommand(const Args &args) {
    ParsedOptions o = ParseOptions(args, {{"json", 0, false}});
    if (o.help) {
        std::fputs(MANIFEST_HELP, stdout);
        return EXIT_OK;
    }
    if (o.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one DIR (see --help)");
    const std::string &dir = o.arguments[0];
    Manifest m = ReadInstalledManifest(dir);
    if (o.Has("json"))
        std::printf("%s\n", ManifestJson("folder", dir, m).c_str());
    else
        PrintManifestText(m);
    return EXIT_OK;
}
