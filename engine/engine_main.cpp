// The sample installer engine: VornMain installs every file of the install
// script into the target folder, all or nothing, and FileWrite takes the
// extractor's output.
//
// The engine links nothing of the platform layer: its Windows calls resolve
// from the launcher that loads it, so both share one queue and one screen.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "command_line.h"
#include "default_dir.h"
#include "engine_state.h"
#include "safe_tree.h"
#include "switches.h"
#include "text_escape.h"
#include "windows.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

ENGINE_EXPORT int16_t VornMain(InstallContext *context, const char *commandTail,
                               uint32_t *exitRequest, char *runProgram, char *runArgs);
ENGINE_EXPORT uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count);

EngineRun engineRun;

namespace {

constexpr char CANCELLED[] = "Installation cancelled; nothing was installed.";

// The installed path of the program to start: a file of the script lies in
// the target folder; anything else is taken as it stands.
std::string RunProgramPath(const std::string &target) {
    const std::string &program = engineRun.script.runProgram;
    for (const ScriptFile &f : engineRun.script.files)
        if (f.name == program)
            return target + "/" + program;
    return program;
}

// Script faults found before anything is installed: result, and the text.
int16_t CheckScript(const std::string &target, std::string &runPath, std::string &error) {
    const InstallScript &script = engineRun.script;
    auto unsafe = [&error](const std::string &name) {
        if (IsSafeRelativeName(name))
            return false;
        error = "\"" + name + "\" would leave the install folder";
        return true;
    };
    for (const ScriptDir &dir : script.dirs)
        if (unsafe(dir.name))
            return RESULT_UNSAFE_NAME;
    for (const ScriptFile &f : script.files)
        if (unsafe(f.name))
            return RESULT_UNSAFE_NAME;
    runPath = script.runProgram.empty() ? std::string() : RunProgramPath(target);
    // Without arguments the launcher hands runProgram to WinExec as a
    // command line: a path with spaces is quoted to stay one argument.
    if (script.runArgs.empty() && runPath.find_first_of(" \t\"") != std::string::npos)
        runPath = JoinCommandLine({runPath});
    if (runPath.size() >= RUN_TEXT_SIZE || script.runArgs.size() >= RUN_TEXT_SIZE) {
        error = "the program to run or its arguments do not fit in " +
                std::to_string(RUN_TEXT_SIZE - 1) + " bytes";
        return RESULT_USAGE;
    }
    for (const ScriptFile &f : script.files) {
        uint64_t start = uint64_t(engineRun.streamBase) + f.offset;
        uint64_t end = start + f.packed;
        bool inVolume = f.volume <= VolumeCount() && start >= VolumeStart(f.volume) &&
                        (f.volume == VolumeCount() || start < VolumeStart(f.volume + 1));
        if (end > UINT32_MAX || !inVolume) {
            error = "the stream of \"" + f.name + "\" lies outside its volume";
            return RESULT_USAGE;
        }
    }
    return RESULT_INSTALLED;
}

// A folder or file could not be made: a link or a file on the way is an
// attempt to leave the folder, anything else a write failure.
int16_t CreationFailure(const std::string &name, std::string &error) {
    int code = errno;
    if (code == ELOOP || code == ENOTDIR) {
        error = "\"" + name + "\": a folder on its way is a link or a file";
        return RESULT_UNSAFE_NAME;
    }
    error = "cannot create \"" + name + "\": " + std::strerror(code);
    return RESULT_WRITE_FAILED;
}

// Bytes of framing in front of the packed data: the ZIP local header and its
// name, read from the stream itself; none in the plain framing.
uint32_t LeadingFraming(HFILE file, LONG position) {
    if (!(engineRun.context->payloadFlags & PF_ZIPFRAMES))
        return 0;
    uint8_t header[ZIP_LOCAL_HEADER_SIZE];
    UINT got = _lread(file, header, sizeof header);
    _llseek(file, position, 0);
    if (got != sizeof header)
        return ZIP_LOCAL_HEADER_SIZE;
    return ZIP_LOCAL_HEADER_SIZE +
           (header[ZIP_NAME_LENGTH_OFFSET] | (header[ZIP_NAME_LENGTH_OFFSET + 1] << 8));
}

// Extracts one file's stream into a new temporary file of the tree.
int16_t InstallFile(const ScriptFile &file, SafeTree &tree, std::string &error) {
    if (engineRun.context->abortFlag) {
        error = CANCELLED;
        return RESULT_CANCELLED;
    }
    ShowProgress("Installing", file.name);
    int fd = tree.CreateTemporary(file.name, file.executable);
    if (fd < 0)
        return CreationFailure(file.name, error);
    int16_t result = ExtractFile(file, static_cast<uint32_t>(fd), error);
    if (close(fd) != 0 && result == RESULT_INSTALLED) {
        error = "cannot write \"" + file.name + "\": " + std::strerror(errno ? errno : EIO);
        result = RESULT_WRITE_FAILED;
    }
    if (result == RESULT_INSTALLED)
        Log("installed " + file.name + " (" + std::to_string(file.size) + " bytes)");
    return result;
}

int16_t Install(const std::string &target, std::string &error) {
    SafeTree tree;
    if (!tree.OpenRoot(target)) {
        error = "cannot create the folder \"" + target + "\": " + std::strerror(errno);
        return RESULT_WRITE_FAILED;
    }
    for (const ScriptDir &dir : engineRun.script.dirs)
        if (!tree.MakeFolders(dir.name))
            return CreationFailure(dir.name, error);
    for (const ScriptFile &f : engineRun.script.files)
        engineRun.bytesTotal += f.size;
    BeginVolumes();
    int16_t result = RESULT_INSTALLED;
    for (const ScriptFile &f : engineRun.script.files)
        if ((result = InstallFile(f, tree, error)) != RESULT_INSTALLED)
            break;
    EndVolumes();
    if (result == RESULT_INSTALLED && !tree.Commit()) {
        error = "cannot put \"" + tree.FailedName() + "\" in place: " + std::strerror(errno);
        result = RESULT_WRITE_FAILED;
    }
    if (result != RESULT_INSTALLED)
        tree.Rollback();
    return result;
}

// The installer's own file and name (for messages); empty when unknown.
std::string InstallerPath(const InstallContext *ctx) {
    char installer[MAX_PATH];
    if (GetModuleFileName(ctx->hInstance, installer, sizeof installer) <= 0)
        return std::string();
    return installer;
}

std::string ProgramName(const std::string &installerPath) {
    if (installerPath.empty())
        return "INSTALLER";
    size_t slash = installerPath.rfind('/');
    return slash == std::string::npos ? installerPath : installerPath.substr(slash + 1);
}

// Where the payload's file streams begin, and where the volumes are.
bool LocateStreams(const InstallContext *ctx, const std::string &installer,
                   const EngineSwitches &switches, std::string &error) {
    uint64_t base = PayloadStreamBase(ctx->payloadOffset, ctx->scriptPacked, ctx->enginePacked);
    if (installer.empty()) {
        error = "cannot find the installer's own file (/proc/self/exe cannot be read, or the "
                "path does not fit in " +
                std::to_string(MAX_PATH) + " bytes)";
        return false;
    }
    if (base > UINT32_MAX) {
        error = "\"" + installer + "\": the payload's streams lie past 4 GB";
        return false;
    }
    engineRun.installerPath = installer;
    engineRun.volumeDir = switches.volumeDir;
    engineRun.streamBase = static_cast<uint32_t>(base);
    return true;
}

std::string FinishedText(const std::string &target) {
    uint64_t bytes = 0;
    for (const ScriptFile &f : engineRun.script.files)
        bytes += f.size;
    return "Installed " + std::to_string(engineRun.script.files.size()) + " files (" +
           std::to_string(bytes) + " bytes) into " + target;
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

int16_t Run(InstallContext *ctx, const char *commandTail, uint32_t *exitRequest, char *runProgram,
            char *runArgs, std::string &error) {
    EngineSwitches switches;
    std::string scriptError;
    bool scriptOk =
        ctx->scriptData &&
        ParseInstallScript(
            std::string_view(reinterpret_cast<const char *>(ctx->scriptData), ctx->scriptSize),
            engineRun.script, scriptError);
    engineRun.caption = EscapeControls(engineRun.script.product);
    std::string installer = InstallerPath(ctx), program = ProgramName(installer);
    if (!ParseSwitches(commandTail, program, ctx->silent != 0, switches, error))
        return RESULT_USAGE;
    if (!OpenLog(switches.log, switches.logFile, error))
        return RESULT_USAGE;
    Log("command line: " + std::string(commandTail ? commandTail : ""));
    if (!scriptOk)
        scriptError = "install script: " + (ctx->scriptData ? scriptError : std::string("missing"));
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
    std::string runPath;
    if (int16_t r = CheckScript(target, runPath, error))
        return r;
    if (int16_t r = CheckFreeSpace(target, error))
        return r;
    Log("installing " + engineRun.script.product + " into " + target);
    if (int16_t r = Install(target, error))
        return r;
    ShowFinished(FinishedText(target));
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

int16_t ExtractFile(const ScriptFile &file, uint32_t target, std::string &error) {
    InstallContext *ctx = engineRun.context;
    uint32_t start = engineRun.streamBase + file.offset;
    if (!SwitchToVolume(file.volume)) {
        error = "\"" + file.name + "\": " + engineRun.volumeProblem;
        return RESULT_MISSING_VOLUME;
    }
    LONG local = static_cast<LONG>(start - VolumeStart(file.volume));
    _llseek(ctx->hPayload, local, 0);
    ctx->readPos = start + LeadingFraming(ctx->hPayload, local);
    ctx->readBias = VolumeStart(file.volume);
    engineRun.volumeMissing = engineRun.volumeTruncated = engineRun.lookAheadAborted = false;
    engineRun.lookAheadPrompts = 0;
    engineRun.writeErrno = 0;
    uint64_t before = engineRun.bytesWritten;
    uint16_t r = ctx->extractProc(ctx->hPayload, target, file.packed);
    uint64_t written = engineRun.bytesWritten - before;
    if (engineRun.volumeMissing) {
        error = "\"" + file.name + "\": " + engineRun.volumeProblem;
        return RESULT_MISSING_VOLUME;
    }
    if (engineRun.volumeTruncated) {
        error = "\"" + file.name + "\": volume " + std::to_string(engineRun.currentVolume) +
                " ends early (truncated or unreadable)";
        return RESULT_BAD_DATA;
    }
    if (engineRun.writeErrno || ctx->extractStatus == EXTRACT_WRITEFAILED) {
        error = "cannot write \"" + file.name +
                "\": " + std::strerror(engineRun.writeErrno ? engineRun.writeErrno : EIO);
        return RESULT_WRITE_FAILED;
    }
    if (engineRun.lookAheadAborted || (r != 0 && !ctx->abortFlag)) {
        error = "\"" + file.name + "\": bad Deflate data";
        return RESULT_BAD_DATA;
    }
    if (ctx->abortFlag) {
        error = CANCELLED;
        return RESULT_CANCELLED;
    }
    if (ctx->extractStatus != EXTRACT_OK || written != file.size) {
        error = "\"" + file.name + "\": the data is damaged (CRC-32 mismatch)";
        return RESULT_BAD_DATA;
    }
    return RESULT_INSTALLED;
}

const char *Caption() {
    return engineRun.caption.empty() ? "Install" : engineRun.caption.c_str();
}

void ReportFailure(const std::string &text) {
    const InstallContext *ctx = engineRun.context;
    std::string shown = EscapeControls(text);
    if (ctx->silent || !ctx->hwndMain)
        std::fprintf(stderr, "%s: %s\n", Caption(), shown.c_str());
    else
        MessageBox(ctx->hwndMain, shown.c_str(), Caption(), MB_OK | MB_ICONSTOP);
}

// Installs the script's files into the target folder; returns one of
// EngineResult. Nothing is installed unless every file's stream ended
// EXTRACT_OK.
int16_t VornMain(InstallContext *context, const char *commandTail, uint32_t *exitRequest,
                 char *runProgram, char *runArgs) {
    engineRun = EngineRun();
    engineRun.context = context;
    std::string error;
    int16_t result = Run(context, commandTail, exitRequest, runProgram, runArgs, error);
    bool failed = result != RESULT_INSTALLED && result != RESULT_RESTART_NEEDED;
    // The window's last word, when it was showing progress.
    if (failed && context->statusText && !engineRun.statusFinal)
        ShowFinished(result == RESULT_CANCELLED ? CANCELLED : "Not installed: " + error);
    if (failed && !error.empty())
        ReportFailure(error);
    ClearStatus();
    Log("result " + std::to_string(result) + (error.empty() ? "" : ": " + error));
    CloseLog();
    // The launcher unloads this library after VornMain: leave no pointer into it.
    context->statusText = nullptr;
    return result;
}

// The extractor's output for the temporary file whose descriptor is target.
uint16_t FileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    if (target == DISCARD_OUTPUT) {
        engineRun.bytesWritten += count;
        return count;
    }
    int fd = static_cast<int>(target);
    for (uint16_t done = 0; done < count;) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            engineRun.writeErrno = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done = static_cast<uint16_t>(done + n);
    }
    engineRun.bytesWritten += count;
    return count;
}
