// extract: the files of an installer into a folder, never running anything.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "installer_reader.h"
#include "json_text.h"
#include "safe_tree.h"
#include "tool_error.h"

namespace {

const char EXTRACT_HELP[] =
    "usage: instkit extract [-C DIR] [--script] [--engine] [-q] [--progress=auto|always|never]\n"
    "                       [--volume-dir DIR] INSTALLER\n"
    "The files into DIR (default: a new folder named after the installer).\n"
    "  --script   also write the install script as install-script.txt\n"
    "  --engine   also write the engine library as engine.so\n";

void CheckName(const std::string &name) {
    if (!IsSafeRelativeName(name))
        Fail(CLASS_UNSAFE, "\"" + name + "\" would leave the folder");
}

// Writes one stream to a temporary name in the tree (a name already judged)
// and renames it once its CRC-32 has passed.
void ExtractOne(const Installer &in, SafeTree &tree, const StreamRef &stream,
                const std::string &name, uint64_t expectedSize, bool sizeKnown,
                bool executable = false) {
    int fd = tree.CreateTemporary(name, executable);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            Fail(CLASS_UNSAFE, name + ": a folder on its way is a link or a file");
        Fail(CLASS_IO, "cannot create " + name + ": " + std::strerror(errno));
    }
    int writeErrno = 0;
    StreamOutcome out = ExtractToSink(in, stream, [&](const uint8_t *b, uint16_t n) {
        for (uint16_t done = 0; done < n;) {
            ssize_t w = write(fd, b + done, n - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR && !Interrupted())
                    continue;
                writeErrno = w < 0 ? errno : ENOSPC;
                return false;
            }
            done = static_cast<uint16_t>(done + w);
        }
        return true;
    });
    if (close(fd) != 0 && !writeErrno)
        writeErrno = errno;
    CheckInterrupt();
    if (out.fault == StreamFault::WriteFailed || writeErrno)
        Fail(CLASS_IO,
             "cannot write " + name + ": " + std::strerror(writeErrno ? writeErrno : EIO));
    if (!out.Ok())
        Fail(FaultClass(out.fault), name + ": " +
                                        (out.detail.empty() ? "expected " + Hex8(out.expectedCrc) +
                                                                  ", actual " + Hex8(out.actualCrc)
                                                            : out.detail));
    if (sizeKnown && out.bytes != expectedSize)
        Fail(CLASS_CRC, name + ": unpacks to " + std::to_string(out.bytes) +
                            " bytes, the script says " + std::to_string(expectedSize));
    if (!tree.Commit())
        Fail(CLASS_IO, "cannot put " + tree.FailedName() + " in place: " + std::strerror(errno));
}

} // namespace

int ExtractCommand(const Args &args) {
    ParsedOptions options = ParseOptions(args, WithCommonOptions({{"directory", 'C', true},
                                                                  {"script", 0, false},
                                                                  {"engine", 0, false},
                                                                  {"force", 'f', false}},
                                                                 false));
    if (options.help) {
        std::fputs(EXTRACT_HELP, stdout);
        return EXIT_OK;
    }
    if (options.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one INSTALLER (see --help)");
    ApplyProgressOption(options);
    const std::string &installer = options.arguments[0];
    Installer in = OpenInstaller(installer, options.Get("volume-dir").value_or(""));
    std::string folder = options.Get("directory").value_or("");
    if (folder.empty()) {
        folder = StemName(installer) + "-files";
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0)
            Fail(CLASS_EXISTS, folder + " exists (give -C DIR)");
    }
    // Every name is judged before anything is written.
    for (const ScriptDir &dir : in.script.dirs)
        CheckName(dir.name);
    for (const ScriptFile &f : in.script.files)
        CheckName(f.name);
    SafeTree tree;
    if (!tree.OpenRoot(folder))
        Fail(CLASS_IO, "cannot create " + folder + ": " + std::strerror(errno));
    for (const ScriptDir &dir : in.script.dirs) {
        if (!tree.MakeFolders(dir.name)) {
            if (errno == ELOOP || errno == ENOTDIR)
                Fail(CLASS_UNSAFE, dir.name + ": a folder on its way is a link or a file");
            Fail(CLASS_IO, "cannot create " + dir.name + ": " + std::strerror(errno));
        }
    }
    if (options.Has("script")) {
        // Written as the text it is; the stream itself was checked on opening.
        int fd = tree.CreateTemporary("install-script.txt");
        bool ok = fd >= 0 && write(fd, in.scriptText.data(), in.scriptText.size()) ==
                                 static_cast<ssize_t>(in.scriptText.size());
        if (fd >= 0 && close(fd) != 0)
            ok = false;
        if (!ok || !tree.Commit())
            Fail(CLASS_IO, "cannot write install-script.txt");
    }
    if (options.Has("engine"))
        ExtractOne(in, tree, in.engineStream, "engine.so", 0, false);
    uint64_t total = 0, done = 0;
    for (const ScriptFile &f : in.script.files)
        total += f.packed;
    for (const ScriptFile &f : in.script.files) {
        CheckInterrupt();
        ShowProgress(done, total, f.name);
        ExtractOne(in, tree, in.FileStream(f), f.name, f.size, true, f.executable);
        done += f.packed;
    }
    EndProgress();
    if (!options.Has("quiet"))
        std::printf("%zu files into %s\n", in.script.files.size(), folder.c_str());
    return EXIT_OK;
}
