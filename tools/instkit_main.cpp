// instkit: builds installers and inspects them without running them.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "installer_reader.h"
#include "tool_error.h"

namespace {

const char MAIN_HELP[] =
    "usage: instkit COMMAND [OPTIONS] [--] ARGS\n"
    "\n"
    "  build -o OUT [options] SOURCE...   an installer from folders and files\n"
    "  info INSTALLER                     header, flags, streams, framing, volumes\n"
    "  list INSTALLER                     the files: name, size, packed, CRC-32, volume\n"
    "  verify [--key PUBLIC] INSTALLER    its signature, then every stream and hash\n"
    "  extract [-C DIR] INSTALLER         the files into a folder, running nothing\n"
    "  preview [-o FILE.png] INSTALLER    the background as the launcher paints it\n"
    "  manifest DIR                       what an install put in DIR\n"
    "  sign --key SECRET INSTALLER        INSTALLER.minisig, checked by minisign -V\n"
    "\n"
    "instkit COMMAND --help for a command's options; instkit --version.\n"
    "Exit status: 0 success, 1 usage, 2 integrity (CRC, Deflate, truncation),\n"
    "3 not an installer, 4 I/O, 5 refused, 130 interrupted.\n";

struct Command {
    const char *name;
    int (*run)(const Args &);
};

// main compares the first argument with these names exactly, so abbreviations do not match.
// MAIN_HELP is not built from this table: a new command needs an entry in both.
const Command COMMANDS[] = {
    {"build", BuildCommand},       {"info", InfoCommand},       {"list", ListCommand},
    {"verify", VerifyCommand},     {"extract", ExtractCommand}, {"preview", PreviewCommand},
    {"manifest", ManifestCommand}, {"sign", SignCommand},
};

} // namespace

// Without the option the mode is "auto", which shows progress only when standard error is a
// terminal. Even "always" gives way to --quiet and --json.
void ApplyProgressOption(const ParsedOptions &options) {
    std::string mode = options.Get("progress").value_or("auto");
    if (mode != "auto" && mode != "always" && mode != "never")
        Fail(CLASS_USAGE, "--progress \"" + mode + "\" is not auto, always or never");
    bool enabled = mode == "always" || (mode == "auto" && isatty(STDERR_FILENO));
    SetProgress(enabled && !options.Has("quiet") && !options.Has("json"));
}

int main(int argc, char **argv) {
    Args args(argv + 1, argv + argc);
    if (args.empty()) {
        // The same text goes to standard error here, as a usage error, but to standard output when
        // help was asked for.
        std::fputs(MAIN_HELP, stderr);
        return EXIT_USAGE;
    }
    if (args[0] == "-h" || args[0] == "--help") {
        std::fputs(MAIN_HELP, stdout);
        return EXIT_OK;
    }
    if (args[0] == "--version") {
        std::printf("instkit %s\n", INSTKIT_VERSION);
        return EXIT_OK;
    }
    for (const Command &c : COMMANDS) {
        if (args[0] != c.name)
            continue;
        // Done before the command starts, so that long loops that poll for an interrupt, as
        // packing does, can stop on one.
        InstallInterruptHandler();
        try {
            // The command gets the arguments after its own name, and what it returns becomes the
            // exit status.
            return c.run(Args(args.begin() + 1, args.end()));
        } catch (const ToolError &e) {
            // A failure can be thrown between ShowProgress and EndProgress, as when PackFiles
            // cannot reopen a source, so progress is ended here before the error is printed.
            EndProgress();
            PrintError(c.name, e.errorClass, e.detail);
            return e.status;
        }
    }
    // Reached only when no name matched, since a match returns from the try or the catch. An
    // option put before the command, as in "--json list", ends here too.
    PrintError(args[0], CLASS_USAGE, "unknown command (see instkit --help)");
    return EXIT_USAGE;
}
