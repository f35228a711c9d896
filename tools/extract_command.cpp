// extract: the files of an installer into a folder, never running anything.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "installer_reader.h"
#include "json_text.h"
#include "safe_tree.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

constexpr const char *SCRIPT_FILE = "install-script.txt";
constexpr const char *ENGINE_FILE = "engine.so";

const char EXTRACT_HELP[] =
    "usage: instkit extract [-C DIR] [-f] [--script] [--engine] [-q]\n"
    "                       [--progress=auto|always|never] [--volume-dir DIR] INSTALLER\n"
    "The files into DIR (default: a new folder named after the installer). Nothing is\n"
    "put in place until every stream has passed; a failure removes what it made.\n"
    "  -f, --force  replace files of the same names in DIR\n"
    "  --script     also write the install script as install-script.txt\n"
    "  --engine     also write the engine library as engine.so\n";

void CheckName(const std::string &name) {
    if (!IsSafeRelativeName(name))
        Fail(CLASS_UNSAFE, "\"" + name + "\" would leave the folder");
}

// Refuses names that are taken in an existing folder: a folder where a file
// goes always, a file without -f. A name whose way passes through a link
// counts as taken, which only refuses more (extracting never follows one).
void CheckFreeNames(const std::string &folder, const std::vector<std::string> &names, bool force) {
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return; // a new folder: nothing is taken
    std::vector<std::string> taken;
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            close(dirFd);
            Fail(CLASS_EXISTS, name + " is a folder in " + folder + "; a file cannot replace it");
        }
        taken.push_back(name);
    }
    close(dirFd);
    if (!taken.empty() && !force)
        Fail(CLASS_EXISTS,
             taken[0] + " exists in " + folder +
                 (taken.size() > 1 ? " (and " + std::to_string(taken.size() - 1) + " more names)"
                                   : "") +
                 "; -f replaces them");
}

// Writes one stream to a temporary name in the tree (a name already judged);
// the stream is held to what the script records of it.
void ExtractOne(const Installer &in, SafeTree &tree, const StreamRef &stream,
                bool executable = false) {
    const std::string &name = stream.name;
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
        Fail(FaultClass(out.fault), name + ": " + FaultDetail(out));
}

// The text of the install script, as a file of the tree.
void WriteScript(const Installer &in, SafeTree &tree, const std::string &name) {
    int fd = tree.CreateTemporary(name);
    bool ok = fd >= 0 && write(fd, in.scriptText.data(), in.scriptText.size()) ==
                             static_cast<ssize_t>(in.scriptText.size());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        Fail(CLASS_IO, "cannot write " + name + ": " + std::strerror(errno));
}

// Everything after the names were judged: folders, then every file under a
// temporary name (put in place only once every stream has passed).
void ExtractInto(const Installer &in, SafeTree &tree, const ParsedOptions &options) {
    for (const ScriptDir &dir : in.script.dirs) {
        if (!tree.MakeFolders(dir.name)) {
            if (errno == ELOOP || errno == ENOTDIR)
                Fail(CLASS_UNSAFE, dir.name + ": a folder on its way is a link or a file");
            Fail(CLASS_IO, "cannot create " + dir.name + ": " + std::strerror(errno));
        }
    }
    if (options.Has("script"))
        WriteScript(in, tree, SCRIPT_FILE); // the stream was checked on opening
    if (options.Has("engine")) {
        StreamRef engine = in.engineStream;
        engine.name = ENGINE_FILE;
        ExtractOne(in, tree, engine);
    }
    uint64_t total = 0, done = 0;
    for (const ScriptFile &f : in.script.files)
        total += f.packed;
    for (const ScriptFile &f : in.script.files) {
        CheckInterrupt();
        ShowProgress(done, total, EscapeControls(f.name));
        ExtractOne(in, tree, in.FileStream(f), f.executable);
        done += f.packed;
    }
    EndProgress();
    CheckInterrupt();
}

} // namespace

int ExtractCommand(const Args &args) {
    ParsedOptions options = ParseOptions(args, WithCommonOptions({{"directory", 'C', true},
                                                                  {"script", 0, false},
                                                                  {"engine", 0, false},
                                                                  {"force", 'f', false}},
                                                                 READER_QUIET | READER_PROGRESS));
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
    std::vector<std::string> names;
    for (const ScriptDir &dir : in.script.dirs)
        CheckName(dir.name);
    for (const ScriptFile &f : in.script.files) {
        CheckName(f.name);
        names.push_back(f.name);
    }
    if (options.Has("script"))
        names.push_back(SCRIPT_FILE);
    if (options.Has("engine"))
        names.push_back(ENGINE_FILE);
    CheckFreeNames(folder, names, options.Has("force"));
    SafeTree tree;
    if (!tree.OpenRoot(folder))
        Fail(CLASS_IO, "cannot create " + folder + ": " + std::strerror(errno));
    try {
        ExtractInto(in, tree, options);
    } catch (ToolError &e) {
        // Say what is left only once it is so.
        tree.Rollback();
        EndProgress();
        const char *removed = "the files and folders this extract made were removed";
        if (e.errorClass == CLASS_INTERRUPTED)
            e.detail = removed;
        else
            e.detail += std::string("; ") + removed;
        throw;
    }
    if (!tree.Commit())
        Fail(CLASS_IO, "cannot put " + tree.FailedName() + " in place: " + std::strerror(errno) +
                           "; the files put in place before it stay");
    if (!options.Has("quiet"))
        std::printf("%zu files into %s\n", in.script.files.size(), EscapeControls(folder).c_str());
    return EXIT_OK;
}
