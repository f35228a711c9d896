// extract: the files of an installer into a folder, never running anything.
#include <algorithm>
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
#include "script_rules.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

constexpr const char *SCRIPT_FILE = "install-script.txt";

const char EXTRACT_HELP[] =
    "usage: instkit extract [-C DIR] [-f] [--script] [--engine] [-q]\n"
    "                       [--progress=auto|always|never] [--volume-dir DIR] INSTALLER\n"
    "The files into DIR (default: a new folder named after the installer). Nothing is\n"
    "put in place until every stream has passed; a failure removes what it made.\n"
    "  -f, --force  replace files of the same names in DIR\n"
    "  --script     also write the install script as install-script.txt\n"
    "  --engine     also write the engine library as engine.so (engine.dll for Windows)\n";

// The engine under the name its system gives such a library.
const char *EngineFile(const Installer &in) {
    return in.target.rfind("windows-", 0) == 0 ? "engine.dll" : "engine.so";
}

// Judges the script's names as the installer does, before anything is
// written: a name that would leave the folder is refused as unsafe, names
// listed twice or a file where a folder is as a bad script.
void JudgeNames(const InstallScript &script) {
    std::vector<NameProblem> problems = JudgeScriptNames(script);
    if (problems.empty())
        return;
    const NameProblem &first = problems[0];
    std::string more = problems.size() > 1
                           ? " (and " + std::to_string(problems.size() - 1) + " more problems)"
                           : "";
    Fail(first.fault == NameFault::Unsafe ? CLASS_UNSAFE : CLASS_SCRIPT, first.reason + more);
}

// Every name the extract puts in place: folders, files with their hard links,
// symbolic links, and the extras asked for.
struct Names {
    std::vector<std::string> folders, entries;
};

Names NamesOf(const Installer &in, const ParsedOptions &options) {
    const InstallScript &script = in.script;
    Names names;
    for (const ScriptDir &dir : script.dirs)
        names.folders.push_back(dir.name);
    for (const ScriptFile &f : script.files) {
        names.entries.push_back(f.name);
        names.entries.insert(names.entries.end(), f.hardLinks.begin(), f.hardLinks.end());
    }
    for (const ScriptLink &link : script.links)
        names.entries.push_back(link.name);
    if (options.Has("script"))
        names.entries.push_back(SCRIPT_FILE);
    if (options.Has("engine"))
        names.entries.push_back(EngineFile(in));
    return names;
}

// Refuses, before anything is written, what the folder already holds in the
// way: a link on a name's way, a file where a folder goes or a folder where a
// file goes always; a file of the same name without -f.
void CheckFreeNames(SafeTree &tree, const std::string &folder, const Names &names, bool force) {
    // Whether an entry has the name (in the way or not).
    auto conflict = [&](const std::string &name, bool isFolder) {
        bool exists = false;
        if (!tree.FindConflict(name, isFolder, &exists))
            return exists;
        const std::string &at = tree.FailedName().empty() ? name : tree.FailedName();
        if (tree.Fault() == TreeFault::Link)
            Fail(CLASS_UNSAFE, at + ": a symbolic link in " + folder + " is in the way");
        if (tree.Fault() == TreeFault::Conflict && at == name)
            Fail(CLASS_EXISTS,
                 name + (isFolder ? " is a file in " : " is a folder in ") + folder +
                     (isFolder ? "; a folder cannot replace it" : "; a file cannot replace it"));
        if (tree.Fault() == TreeFault::Conflict)
            Fail(CLASS_EXISTS, at + " is a file in " + folder + ", on the way to " + name);
        Fail(CLASS_IO, "cannot look at " + at + " in " + folder + ": " + std::strerror(errno));
    };
    for (const std::string &dir : names.folders)
        conflict(dir, true);
    std::vector<std::string> taken;
    for (const std::string &name : names.entries)
        if (conflict(name, false))
            taken.push_back(name);
    if (!taken.empty() && !force)
        Fail(CLASS_EXISTS,
             taken[0] + " exists in " + folder +
                 (taken.size() > 1 ? " (and " + std::to_string(taken.size() - 1) + " more names)"
                                   : "") +
                 "; -f replaces them");
}

// Mode and time as the script records them. Extract never restores setuid,
// setgid or sticky bits: what it writes is for looking at.
EntryAttributes AttributesOf(uint32_t mode, const ScriptTime &time) {
    EntryAttributes a;
    a.mode = static_cast<int>(mode & 0777);
    a.hasTime = time.known;
    a.mtime = time.seconds;
    a.mtimeNsec = time.nanoseconds;
    return a;
}

[[noreturn]] void FailOnTree(const SafeTree &tree, const std::string &name, const char *doing) {
    if (tree.Fault() == TreeFault::Link)
        Fail(CLASS_UNSAFE, name + ": a folder on its way is a symbolic link");
    if (tree.Fault() == TreeFault::Conflict)
        Fail(CLASS_EXISTS, name + ": a file or folder is in the way");
    Fail(CLASS_IO, std::string("cannot ") + doing + " " + name + ": " + std::strerror(errno));
}

// The extractor's 32 KB pieces of one file, gathered into larger writes.
struct GatheredOutput {
    int fd = -1;
    int error = 0; // errno of the write that failed
    size_t used = 0;
    uint8_t buffer[256 * 1024];

    bool Flush() {
        for (size_t done = 0; done < used;) {
            ssize_t w = write(fd, buffer + done, used - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR && !Interrupted())
                    continue;
                error = w < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<size_t>(w);
        }
        used = 0;
        return true;
    }
    bool Put(const uint8_t *bytes, size_t count) {
        while (count > 0) {
            size_t piece = std::min(count, sizeof buffer - used);
            std::memcpy(buffer + used, bytes, piece);
            used += piece;
            bytes += piece;
            count -= piece;
            if (used == sizeof buffer && !Flush())
                return false;
        }
        return true;
    }
};
GatheredOutput gathered;

// Writes one stream to a temporary name in the tree (a name already judged);
// the stream is held to what the script records of it. With attributes, the
// file is created with its recorded mode where the umask keeps it (else
// readable by its owner only until it has it), and gets its time.
void ExtractOne(const Installer &in, SafeTree &tree, const StreamRef &stream,
                const EntryAttributes *attributes = nullptr) {
    const std::string &name = stream.name;
    bool modeSet = true;
    int fd = attributes
                 ? tree.CreateTemporary(name, static_cast<uint32_t>(attributes->mode), modeSet)
                 : tree.CreateTemporary(name);
    if (fd < 0)
        FailOnTree(tree, name, "create");
    gathered.fd = fd;
    gathered.error = 0;
    gathered.used = 0;
    StreamOutcome out =
        ExtractToSink(in, stream, [](const uint8_t *b, uint16_t n) { return gathered.Put(b, n); });
    if (out.Ok() && !gathered.error)
        gathered.Flush();
    int writeErrno = gathered.error;
    EntryAttributes toApply = attributes ? *attributes : EntryAttributes();
    if (modeSet)
        toApply.mode = -1; // created with it
    if (out.Ok() && !writeErrno && attributes && !SafeTree::ApplyAttributes(fd, toApply))
        writeErrno = errno;
    if (!tree.CloseTemporary(fd) && !writeErrno)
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
    if (fd >= 0 && !tree.CloseTemporary(fd))
        ok = false;
    if (!ok)
        Fail(CLASS_IO, "cannot write " + name + ": " + std::strerror(errno));
}

// Everything after the names were judged: folders, every file under a
// temporary name with its mode and time, its hard links, the symbolic links
// (all put in place only once every stream has passed).
void ExtractInto(const Installer &in, SafeTree &tree, const ParsedOptions &options) {
    for (const ScriptDir &dir : in.script.dirs) {
        if (!tree.MakeFolders(dir.name))
            FailOnTree(tree, dir.name, "create");
        tree.SetFolderAttributes(dir.name, AttributesOf(dir.mode, dir.mtime));
    }
    if (options.Has("script"))
        WriteScript(in, tree, SCRIPT_FILE); // the stream was checked on opening
    if (options.Has("engine")) {
        StreamRef engine = in.engineStream;
        engine.name = EngineFile(in);
        ExtractOne(in, tree, engine);
    }
    uint64_t total = 0, done = 0;
    for (const ScriptFile &f : in.script.files)
        total += f.packed;
    for (const ScriptFile &f : in.script.files) {
        CheckInterrupt();
        ShowProgress(done, total, EscapeControls(f.name));
        EntryAttributes attributes = AttributesOf(f.mode, f.mtime);
        ExtractOne(in, tree, in.FileStream(f), &attributes);
        for (const std::string &link : f.hardLinks)
            if (!tree.AddHardLink(link, f.name))
                FailOnTree(tree, link, "link");
        done += f.packed;
    }
    for (const ScriptLink &link : in.script.links)
        if (!tree.AddSymlink(link.name, link.target, AttributesOf(0, link.mtime)))
            FailOnTree(tree, link.name, "link");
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
    JudgeNames(in.script);
    SafeTree tree;
    if (!tree.OpenRoot(folder))
        Fail(CLASS_IO, "cannot create " + folder + ": " + std::strerror(errno));
    bool writing = false;
    try {
        CheckFreeNames(tree, folder, NamesOf(in, options), options.Has("force"));
        writing = true;
        ExtractInto(in, tree, options);
        // Without -f no rename replaces: a name taken since it was checked is
        // refused as one taken before.
        if (!tree.Commit([] { return Interrupted(); }, options.Has("force"))) {
            CheckInterrupt();
            if (tree.Fault() == TreeFault::Taken)
                Fail(CLASS_EXISTS, tree.FailedName() + " exists in " + folder + "; -f replaces it");
            FailOnTree(tree, tree.FailedName(), "put in place");
        }
    } catch (ToolError &e) {
        // Say what is left only once it is so.
        tree.Rollback();
        EndProgress();
        const char *removed = "the files and folders this extract made were removed";
        if (e.errorClass == CLASS_INTERRUPTED)
            e.detail = removed;
        else if (writing)
            e.detail += std::string("; ") + removed;
        throw;
    }
    if (!options.Has("quiet"))
        std::printf("%zu files into %s\n", in.script.files.size(), EscapeControls(folder).c_str());
    return EXIT_OK;
}
