// The sample installer engine: VornMain installs every file of the install
// script into the target folder, all or nothing (each file's stream through
// the extractor: file_stream.cpp).
//
// The engine links nothing of the platform layer: its Windows calls resolve
// from the launcher that loads it, so both share one queue and one screen.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cancel_signals.h"
#include "command_line.h"
#include "default_dir.h"
#include "engine_state.h"
#include "file_queue.h"
#include "product_life.h"
#include "run_path.h"
#include "safe_tree.h"
#include "script_rules.h"
#include "switches.h"
#include "text_escape.h"
#include "text_format.h"
#include "window_text.h"
#include "windows.h"

ENGINE_EXPORT int16_t VornMain(InstallContext *context, const char *commandTail,
                               uint32_t *exitRequest, char *runProgram, char *runArgs);

namespace {

// Script faults found before anything is installed: result, and the text.
int16_t CheckScript(const std::string &target, std::string &runPath, std::string &error) {
    const InstallScript &script = engineRun.script;
    // The same judge as instkit verify's; the first fault is the one told.
    std::vector<NameProblem> problems = JudgeScriptNames(script);
    if (!problems.empty()) {
        error = problems.front().reason;
        return problems.front().fault == NameFault::Unsafe ? RESULT_UNSAFE_NAME : RESULT_USAGE;
    }
    // Started by its full path only: never a bare command, which a search
    // path or the current folder would resolve.
    switch (JudgeRunProgram(script, WINDOWS_PATHS)) {
    case RunProgram::None:
        runPath.clear();
        break;
    case RunProgram::ScriptFile:
        runPath = InstalledProgramPath(target, script.runProgram);
        if (runPath.empty()) {
            Format(error, "cannot tell the full path of \"%s\" in \"%s\"",
                   script.runProgram.c_str(), target.c_str());
            return RESULT_USAGE;
        }
        break;
    case RunProgram::Absolute:
        runPath = script.runProgram;
        break;
    case RunProgram::Refused:
        error = RunProgramRefusal(script);
        return RESULT_USAGE;
    }
    // Without arguments the launcher hands runProgram to WinExec as a
    // command line: a path with spaces is quoted to stay one argument.
    if (script.runArgs.empty() && runPath.find_first_of(" \t\"") != std::string::npos)
        runPath = JoinCommandLine({runPath});
    if (runPath.size() >= RUN_TEXT_SIZE || script.runArgs.size() >= RUN_TEXT_SIZE) {
        Format(error, "the program to run or its arguments do not fit in %d bytes",
               int(RUN_TEXT_SIZE - 1));
        return RESULT_USAGE;
    }
    bool inside = ForEachFile(script, [&](const ScriptFile &f) {
        uint64_t start = uint64_t(engineRun.streamBase) + f.offset;
        uint64_t end = start + f.packed;
        bool inVolume = f.volume <= VolumeCount() && start >= VolumeStart(f.volume) &&
                        (f.volume == VolumeCount() || start < VolumeStart(f.volume + 1));
        if (end > UINT32_MAX || !inVolume)
            Format(error, "the stream of \"%s\" lies outside its volume", f.name.c_str());
        return end <= UINT32_MAX && inVolume;
    });
    return inside ? RESULT_INSTALLED : RESULT_USAGE;
}

// Why the tree refused `name`: a link on its way is an attempt to leave the
// target folder; a file where a folder must be, or the reverse, is a conflict
// with what the target holds; anything else a write failure.
int16_t TreeFailure(const SafeTree &tree, const std::string &name, std::string &error) {
    int code = errno;
    const char *where = (tree.FailedName().empty() ? name : tree.FailedName()).c_str();
    if (tree.Fault() == TreeFault::System && code == EINVAL) { // a name the system reads otherwise
        Format(error, "\"%s\" is no name that can be installed safely here", where);
        return RESULT_UNSAFE_NAME;
    }
    switch (tree.Fault()) {
    case TreeFault::Link:
        Format(error, "\"%s\" in the target folder is a symbolic link, which is never followed",
               where);
        return RESULT_UNSAFE_NAME;
    case TreeFault::Conflict:
        Format(error, "conflict in the target folder: \"%s\" is a %s", where,
               code == EISDIR ? "folder where a file goes" : "file where a folder goes");
        return RESULT_WRITE_FAILED;
    case TreeFault::Busy:
        error = "another installation into the target folder is under way";
        return RESULT_WRITE_FAILED;
    case TreeFault::Leftover:
        Format(error,
               "the files are installed, but the file that \"%s\" replaced cannot be "
               "removed: %s (the next installation into this folder removes it)",
               where, std::strerror(code));
        return RESULT_WRITE_FAILED;
    default:
        Format(error, "cannot create \"%s\": %s", where, std::strerror(code));
        return RESULT_WRITE_FAILED;
    }
}

// The target as it stands against the script, before anything is written.
int16_t FindTargetConflict(SafeTree &tree, std::string &error) {
    const InstallScript &script = engineRun.script;
    for (const ScriptDir &dir : script.dirs)
        if (tree.FindConflict(dir.name, true))
            return TreeFailure(tree, dir.name, error);
    // Beneath a folder replaced in whole an entry goes into a new folder.
    auto entry = [&](const std::string &name) {
        return !InWholeFolder(name) && tree.FindConflict(name, false)
                   ? TreeFailure(tree, name, error)
                   : int16_t(RESULT_INSTALLED);
    };
    int16_t result = RESULT_INSTALLED;
    ForEachFile(script, [&](const ScriptFile &f) {
        result = entry(InstalledName(f.name));
        for (size_t i = 0; i < f.hardLinks.size() && !result; ++i)
            result = entry(InstalledName(f.hardLinks[i]));
        return result == RESULT_INSTALLED;
    });
    if (result)
        return result;
    for (const ScriptLink &link : script.links)
        if (int16_t r = entry(InstalledName(link.name)))
            return r;
    return RESULT_INSTALLED;
}

// What the tree keeps of an entry of a version-2 script: its mode (-1: as
// created) and its time.
EntryAttributes Attributes(int mode, const ScriptTime &time) {
    EntryAttributes a;
    a.mode = mode;
    a.hasTime = time.known;
    a.mtime = time.seconds;
    a.mtimeNsec = time.nanoseconds;
    return a;
}

// The temporary file of `file` in the tree, with its hard links beside it
// (their bytes are the file's, written later) and its size recorded: its
// descriptor, or -1 with the result and the cause in `error`. `modeSet`:
// created with its mode.
int OpenFile(const ScriptFile &file, SafeTree &tree, bool &modeSet, int16_t &result,
             std::string &error) {
    modeSet = true;
    const std::string &name = InstalledName(file.name);
    int fd = engineRun.script.version >= 2 ? tree.CreateTemporary(name, file.mode, modeSet)
                                           : tree.CreateTemporary(name, file.executable);
    if (fd < 0) {
        int code = errno; // EMFILE is the caller's to see
        result = TreeFailure(tree, file.name, error);
        errno = code;
        return -1;
    }
    tree.RecordSize(name, file.size);
    for (const std::string &link : file.hardLinks) {
        const std::string &linkName = InstalledName(link);
        if (!tree.AddHardLink(linkName, name)) {
            result = TreeFailure(tree, linkName, error);
            tree.CloseTemporary(fd);
            return -1;
        }
    }
    return fd;
}

// Ends a file that OpenFile made: its bytes, when they were decoded ahead
// (`bytes`; else its stream is in it already), its mode and time when the
// script records them, its record in the manifest; the descriptor is
// closed. On the queue's writer thread for a small file: nothing here
// touches the tree but through the descriptor.
int16_t FillFile(const ScriptFile &file, SafeTree &tree, const uint8_t *bytes, int fd, bool modeSet,
                 std::string &error) {
    bool keepsModes = engineRun.script.version >= 2;
    const std::string &name = InstalledName(file.name);
    EntryAttributes attributes = Attributes(modeSet ? -1 : int(file.mode), file.mtime);
    // The first step that fails names what it was doing.
    const char *failed =
        bytes && !WriteAll(fd, std::string_view(reinterpret_cast<const char *>(bytes), file.size))
            ? "cannot write"
        : keepsModes && (attributes.mode >= 0 || attributes.hasTime) &&
                !SafeTree::ApplyAttributes(fd, attributes)
            ? "cannot set the mode or time of"
        : !RecordFile(file, name, fd) ? "cannot examine"
                                      : nullptr;
    int code = errno;
    if (!tree.CloseTemporary(fd) && !failed) {
        failed = "cannot write";
        code = errno ? errno : EIO;
    }
    if (failed) {
        Format(error, "%s \"%s\": %s", failed, file.name.c_str(), std::strerror(code));
        return RESULT_WRITE_FAILED;
    }
    for (const std::string &link : file.hardLinks)
        RecordHardLink(InstalledName(link));
    Log(Formatted("installed %s (%" PRIu64 " bytes)", name.c_str(), file.size));
    if (keepsModes && (file.mode & 07000)) {
        // Kept only because the builder was asked to: said, not silent.
        std::string kept;
        for (auto [bit, word] :
             {std::pair{04000u, "setuid"}, {02000u, "setgid"}, {01000u, "sticky"}})
            if (file.mode & bit) {
                if (!kept.empty())
                    kept += ' ';
                kept += word;
            }
        std::string bits =
            Formatted("installed with mode %04o (%s)", unsigned(file.mode & 07777), kept.c_str());
        std::fprintf(stderr, "%s: \"%s\" %s\n", Caption(), file.name.c_str(), bits.c_str());
        Log(Formatted("%s %s", file.name.c_str(), bits.c_str()));
    }
    return RESULT_INSTALLED;
}

// The queue writer's end of a small file (file_queue.h).
int16_t FillDecoded(void *tree, const DecodedFile &file, std::string &error) {
    return FillFile(*file.file, *static_cast<SafeTree *>(tree), file.bytes, file.fd, file.modeSet,
                    error);
}

// One file of the install: a small one decoded here into memory, its
// temporary file made, and handed to the queue's writer to be written and
// closed; a larger one streamed into its file once the queue is drained. A
// failure of the writer's, found here, is RESULT_WRITE_FAILED without
// words: the queue's Finish tells it.
int16_t InstallFile(const ScriptFile &file, SafeTree &tree, FileQueue &queue, std::string &error) {
    if (engineRun.context->abortFlag) {
        error = CANCELLED;
        return RESULT_CANCELLED;
    }
    ShowProgress("Installing", file.name);
    // Streamed when it is large or no memory can be had (or the writer
    // failed, which Drain says).
    uint8_t *room = FileQueue::Takes(file) ? queue.Room(file) : nullptr;
    bool queued = room != nullptr, modeSet;
    int16_t result = RESULT_INSTALLED;
    if (queued ? (result = ExtractFileInto(file, room, error)) != RESULT_INSTALLED : !queue.Drain())
        return queued ? result : int16_t(RESULT_WRITE_FAILED);
    int fd = OpenFile(file, tree, modeSet, result, error);
    // The descriptors of the files waiting for the writer are freed first.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && queue.Drain())
        fd = OpenFile(file, tree, modeSet, result, error);
    if (fd < 0)
        return result;
    if (queued) {
        queue.Hand({&file, room, fd, modeSet});
        return RESULT_INSTALLED;
    }
    if ((result = ExtractFile(file, static_cast<uint32_t>(fd), error)) != RESULT_INSTALLED) {
        tree.CloseTemporary(fd);
        return result;
    }
    return FillFile(file, tree, nullptr, fd, modeSet, error);
}

// The installer's file name, for messages and the manifest (Windows gives
// its path with backslashes).
std::string ProgramName(const std::string &installerPath) {
    if (installerPath.empty())
        return "INSTALLER";
    size_t slash = installerPath.find_last_of("/\\");
    return slash == std::string::npos ? installerPath : installerPath.substr(slash + 1);
}

int16_t Install(const std::string &target, const EngineSwitches &switches, std::string &error) {
    SafeTree tree;
    if (int16_t r = OpenTarget(tree, target, error))
        return r;
    if (int16_t r = PlanInstall(tree, switches.replace, error))
        return r;
    if (int16_t r = FindTargetConflict(tree, error))
        return r;
    if (!BeginManifest(tree, ProgramName(engineRun.installerPath))) {
        int16_t r = TreeFailure(tree, MANIFEST_NAME, error);
        AbandonManifest();
        return r;
    }
    for (const ScriptDir &dir : engineRun.script.dirs) {
        if (!tree.MakeFolders(dir.name)) {
            int16_t r = TreeFailure(tree, dir.name, error);
            AbandonManifest();
            return r;
        }
        RecordFolder(dir);
        if (engineRun.script.version >= 2)
            tree.SetFolderAttributes(dir.name, Attributes(dir.mode, dir.mtime));
    }
    engineRun.bytesTotal += FilesSize(engineRun.script);
    BeginVolumes();
    int16_t result = RESULT_INSTALLED;
    FileQueue queue(FillDecoded, &tree);
    // The writer reads a file's record after this loop has gone on, and a
    // visit's record is parsed into one object for every visit: each file
    // goes in as a copy, in a ring longer than the queue is.
    std::vector<ScriptFile> records(2 * FileQueue::QUEUE_FILES + 1);
    size_t next = 0;
    ForEachFile(engineRun.script, [&](const ScriptFile &f) {
        ScriptFile &record = records[next++ % records.size()];
        record = f;
        return (result = InstallFile(record, tree, queue, error)) == RESULT_INSTALLED;
    });
    // The writer's failure is of an earlier file than any found here.
    std::string writerError;
    if (int16_t r = queue.Finish(writerError)) {
        result = r;
        error = writerError;
    }
    EndVolumes();
    // Links are made as links, never followed; their targets were judged
    // with the names.
    for (const ScriptLink &link : engineRun.script.links) {
        if (result != RESULT_INSTALLED)
            break;
        const std::string &name = InstalledName(link.name);
        if (!tree.AddSymlink(name, link.target, Attributes(-1, link.mtime)))
            result = TreeFailure(tree, name, error);
        RecordLink(link, name);
    }
    if (result == RESULT_INSTALLED && !AddManifestToCommit(tree, target))
        result = TreeFailure(tree, MANIFEST_NAME, error);
    if (result != RESULT_INSTALLED) {
        AbandonManifest();
        tree.Rollback();
        return result;
    }
    // The files are in place: the system's entries follow them.
    return CommitTree(tree, error, FinishSystemEntries);
}

// The installer's own file and name (for messages); empty when unknown.
std::string InstallerPath(const InstallContext *ctx) {
    char installer[MAX_PATH];
    if (GetModuleFileName(ctx->hInstance, installer, sizeof installer) <= 0)
        return std::string();
    return Utf8OfArgument(installer);
}

// Where the payload's file streams begin, and where the volumes are.
bool LocateStreams(const InstallContext *ctx, const std::string &installer,
                   const EngineSwitches &switches, std::string &error) {
    uint64_t base = PayloadStreamBase(ctx->payloadOffset, ctx->scriptPacked, ctx->enginePacked);
    if (installer.empty()) {
        Format(error,
               "cannot find the installer's own file (/proc/self/exe cannot be read, "
               "or the path does not fit in %d bytes)",
               int(MAX_PATH));
        return false;
    }
    if (base > UINT32_MAX) {
        Format(error, "\"%s\": the payload's streams lie past 4 GB", installer.c_str());
        return false;
    }
    engineRun.installerPath = installer;
    engineRun.volumeDir = switches.volumeDir;
    engineRun.streamBase = static_cast<uint32_t>(base);
    return true;
}

std::string FinishedText(const std::string &target) {
    return Formatted("Installed %zu files (%" PRIu64 " bytes) into %s", FileCount(engineRun.script),
                     FilesSize(engineRun.script), target.c_str());
}

// /LIST and /CHECK: nothing is installed. A failed check is told file by
// file on standard error; in a window the summary also comes as a message.
int16_t Inspect(const InstallContext *ctx, const EngineSwitches &switches,
                const std::string &target, std::string &error) {
    if (switches.list)
        ListFiles();
    if (!switches.check)
        return RESULT_INSTALLED;
    std::string runPath;
    if (int16_t r = CheckScript(target, runPath, error))
        return r;
    std::string summary;
    int16_t result = CheckFiles(summary);
    ShowFinished(summary);
    if (result != RESULT_INSTALLED && !ctx->silent)
        error = summary;
    return result;
}

// The uninstaller an install left in its folder: its payload is the manifest,
// and it removes what the manifest of the folder it lies in lists (or of /D=).
int16_t RunUninstaller(InstallContext *ctx, const char *commandTail, std::string_view payload,
                       std::string &error) {
    Manifest own;
    std::string problem;
    bool ok = ParseManifest(payload, own, problem);
    engineRun.script.product = own.product;
    engineRun.script.productId = own.productId; // names its registry entry
    engineRun.caption = EscapeControls(own.product);
    std::string installer = InstallerPath(ctx), program = ProgramName(installer);
    EngineSwitches switches;
    if (!ParseSwitches(commandTail, program, ctx->silent != 0, switches, error) ||
        !ExpandHomeFolder(switches.targetDir, switches.targetDir, error) ||
        !OpenLog(switches.log, switches.logFile, error))
        return RESULT_USAGE;
    Log(Formatted("command line: %s", commandTail ? commandTail : ""));
    if (!ok) {
        error = "the uninstaller's manifest: " + problem;
        return RESULT_USAGE;
    }
    size_t slash = installer.find_last_of("/\\");
    std::string target = !switches.targetDir.empty()  ? switches.targetDir
                         : slash == std::string::npos ? std::string(".")
                                                      : installer.substr(0, slash);
    if (switches.help) {
        std::printf("usage: %s [/S] [/D=folder] [/LOG[=file]]\nRemoves %s (id %s) from %s: what "
                    "its manifest there lists, but files changed since they were installed.\n",
                    EscapeControls(program).c_str(), Caption(), own.productId.c_str(),
                    EscapeControls(target).c_str());
        return RESULT_INSTALLED;
    }
    if (!switches.finish.empty())
        return FinishUninstall(target, switches.finish, error);
    return Uninstall(target, own.productId, error);
}

int16_t Run(InstallContext *ctx, const char *commandTail, uint32_t *exitRequest, char *runProgram,
            char *runArgs, std::string &error) {
    EngineSwitches switches;
    std::string scriptError;
    std::string_view payload(reinterpret_cast<const char *>(ctx->scriptData),
                             ctx->scriptData ? ctx->scriptSize : 0);
    if (payload.starts_with("instkit-manifest "))
        return RunUninstaller(ctx, commandTail, payload, error);
    bool scriptOk =
        ctx->scriptData && ParseInstallScript(payload, engineRun.script, scriptError, true);
    engineRun.caption = EscapeControls(engineRun.script.product);
    std::string installer = InstallerPath(ctx), program = ProgramName(installer);
    if (!ParseSwitches(commandTail, program, ctx->silent != 0, switches, error)) {
        if (switches.silentMeant)
            ctx->silent = 1; // the report on standard error: no box waits for a person
        return RESULT_USAGE;
    }
    if (!ExpandHomeFolder(switches.targetDir, switches.targetDir, error) ||
        !ExpandHomeFolder(switches.volumeDir, switches.volumeDir, error))
        return RESULT_USAGE;
    if (!OpenLog(switches.log, switches.logFile, error))
        return RESULT_USAGE;
    Log(Formatted("command line: %s", commandTail ? commandTail : ""));
    if (!scriptOk)
        Format(scriptError, "install script: %s",
               ctx->scriptData ? scriptError.c_str() : "missing");
    std::string defaultFolder, targetProblem = scriptError;
    if (scriptOk &&
        !ResolveDefaultFolder(engineRun.script.defaultDir, defaultFolder, targetProblem))
        defaultFolder.clear();
    if (switches.help) {
        ShowHelp(program, defaultFolder, targetProblem);
        return RESULT_INSTALLED;
    }
    std::string target = switches.targetDir.empty() ? defaultFolder : switches.targetDir;
    if (!scriptOk) {
        error = scriptError;
        return RESULT_USAGE;
    }
    if (!LocateStreams(ctx, installer, switches, error))
        return RESULT_USAGE;
    if (switches.list || switches.check)
        return Inspect(ctx, switches, target, error);
    if (target.empty()) {
        error = targetProblem;
        return RESULT_USAGE;
    }
    if (switches.uninstall)
        return Uninstall(target, ProductId(engineRun.script), error);
    std::string runPath;
    if (int16_t r = CheckScript(target, runPath, error))
        return r;
    if (int16_t r = CheckFreeSpace(target, error))
        return r;
    Log(Formatted("installing %s into %s", engineRun.script.product.c_str(), target.c_str()));
    if (int16_t r = Install(target, switches, error))
        return r;
    ShowFinished(FinishedText(target));
    if (!ctx->silent) { // where there is no window to see, the only sign of the install
        std::printf("%s: %s\n", Caption(), EscapeControls(FinishedText(target)).c_str());
        std::fflush(stdout);
    }
    std::snprintf(runProgram, RUN_TEXT_SIZE, "%s", runPath.c_str());
    if (!runPath.empty())
        std::snprintf(runArgs, RUN_TEXT_SIZE, "%s", engineRun.script.runArgs.c_str());
    if (engineRun.script.restart) {
        if (switches.noRestart)
            return RESULT_RESTART_NEEDED;
        *exitRequest = EW_RESTARTWINDOWS;
    }
    return RESULT_INSTALLED;
}

} // namespace

// The target as the system's lists name it, for the recovery, which takes no
// context.
static std::string openedTarget;

// Opens the target and its journal, saying what an earlier installation that
// was cut short left and what was done about it.
int16_t OpenTarget(SafeTree &tree, const std::string &target, std::string &error) {
    if (!tree.OpenRoot(target)) {
        Format(error, "cannot create the folder \"%s\": %s", target.c_str(), std::strerror(errno));
        return RESULT_WRITE_FAILED;
    }
    openedTarget = FullPath(target);
    std::string recovered;
    bool journal = tree.UseJournal(recovered, [](SafeTree &t, const JournalContents &left) {
        FinishLeftEntries(t, left, openedTarget);
    });
    if (!journal && tree.Fault() == TreeFault::Untrusted) {
        Format(error,
               "the journal \"%s/%s\" is not obeyed: %s. Nothing was changed; if no "
               "installation into this folder is under way, see what the folder "
               "holds, remove the journal and run the installer again",
               target.c_str(), CommitJournal::NAME, recovered.c_str());
        return RESULT_WRITE_FAILED;
    }
    if (!recovered.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", Caption(), target.c_str(), recovered.c_str());
        Log(recovered);
    }
    if (!journal) { // named with its folder: the journal's name alone says not where
        int16_t result = TreeFailure(tree, CommitJournal::NAME, error);
        Format(error, "%s: %s", target.c_str(), error.c_str());
        return result;
    }
    return RESULT_INSTALLED;
}

int16_t CommitTree(SafeTree &tree, std::string &error, void (*entries)()) {
    if (tree.Commit([] { return engineRun.context->abortFlag != 0; }, true, entries))
        return RESULT_INSTALLED;
    int16_t result;
    if (errno == ECANCELED && tree.Fault() == TreeFault::None) {
        error = CANCELLED;
        result = RESULT_CANCELLED;
    } else {
        int code = errno;
        result = TreeFailure(tree, tree.FailedName(), error);
        if (tree.Fault() == TreeFault::System)
            Format(error, "cannot put \"%s\" in place: %s; nothing was changed",
                   tree.FailedName().c_str(), std::strerror(code));
    }
    tree.Rollback();
    return result;
}

// Installs the script's files into the target folder; returns one of
// EngineResult. Nothing is installed unless every file's stream ended
// EXTRACT_OK.
int16_t VornMain(InstallContext *context, const char *commandTail, uint32_t *exitRequest,
                 char *runProgram, char *runArgs) {
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&engineRun);
    std::construct_at(&engineRun);
    engineRun.context = context;
#ifdef __GLIBC__
    // What grows by doubling (the tree's index of names, 12 MB at 300,000
    // files) goes back to the system as it moves: left to rise past the
    // first large block freed, glibc's threshold kept each old copy in the
    // heap (5 MB more at 300,000 files).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    ForgetTrailers();
    CatchCancelSignals(context);
    std::string error;
    int16_t result = Run(context, commandTail, exitRequest, runProgram, runArgs, error);
    bool failed = result != RESULT_INSTALLED && result != RESULT_RESTART_NEEDED;
    // A signal is a cancel, whatever the wait it ended (a disk prompt among them).
    if (failed && CancelSignal()) {
        result = RESULT_CANCELLED;
        error = CANCELLED;
    }
    // The window's last word, when it was showing progress.
    if (failed && context->statusText && !engineRun.statusFinal)
        ShowFinished(result == RESULT_CANCELLED ? CANCELLED
                                                : Formatted("Not installed: %s", error.c_str()));
    if (failed && !error.empty())
        ReportFailure(error);
    if (failed && CancelSignal()) // one that ended the failure's box
        result = RESULT_CANCELLED;
    ReleaseCancelSignals();
    ClearStatus();
    Log(Formatted("result %d%s%s", result, error.empty() ? "" : ": ", error.c_str()));
    CloseLog();
    // The launcher unloads this library after VornMain: leave no pointer into it.
    context->statusText = nullptr;
    return result;
}
