// The launcher's entry point: start-up, hand-over to the installer engine,
// shutdown. Read top to bottom, WinMain is the whole run.
#include <bit>
#include <cstdio>
#include <cstring>

#include "background.h"
#include "extract.h"
#include "launcher.h"

// The header's bytes go straight into the record's fields.
static_assert(std::endian::native == std::endian::little, "payload numbers are little-endian");

int launchFailure = LAUNCH_OK;

static const char MEDIA_MESSAGE[] = "Corrupt installation media detected.";
static const char DLL_MESSAGE[] = "System DLLs corrupt or missing.";

void ShowLaunchError(UINT which) {
    launchFailure = which == 0 ? LAUNCH_CORRUPT_MEDIA : LAUNCH_MISSING_DLLS;
    MessageBox(hwndBackground, which == 0 ? MEDIA_MESSAGE : DLL_MESSAGE, "Install", MB_OK);
}

int LauncherExitStatus(int16_t result) {
    switch (launchFailure) {
    case LAUNCH_CORRUPT_MEDIA:
        return 10;
    case LAUNCH_MISSING_DLLS:
        return 11;
    case LAUNCH_NO_WINDOW:
        return 12;
    default:
        return result >= 0 && result <= 255 ? result : 255;
    }
}

BOOL MakeTempFileName(LPSTR buffer, LPCSTR prefix) {
    buffer[0] = 0;
    // Drive 0 and unique 0: the system's folder, and a number it creates.
    return GetTempFileName(0, prefix, 0, buffer) != 0 && buffer[0] != 0;
}

// Nothing else is looked at: a tab ends the skipping, and whatever follows,
// switch-like or not, is the engine's.
LPSTR SkipSilentSwitch(LPSTR commandLine) {
    if (commandLine[0] != '/' || (commandLine[1] != 'S' && commandLine[1] != 's'))
        return commandLine;
    installContext.silent = 1;
    commandLine += 2;
    while (*commandLine == ' ')
        ++commandLine;
    return commandLine;
}

// What the message boxes cannot say: the cause of a failure, one line on
// standard error before the box. Said once: the first cause is the real one.
static BOOL causeSaid;

static void SayCause(const char *text) {
    if (!causeSaid)
        fprintf(stderr, "payload: %s\n", text);
    causeSaid = TRUE;
}

// The launcher file's size, its position kept.
static uint32_t PayloadFileSize(void) {
    const HFILE file = installContext.hPayload;
    const LONG here = _llseek(file, 0, SEEK_CUR);
    const LONG end = _llseek(file, 0, SEEK_END);
    _llseek(file, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint32_t>(end);
}

// A file that ends before `needed` bytes: what is needed and what it has.
static BOOL SayCutShort(const char *what, uint64_t needed) {
    const uint32_t size = PayloadFileSize();
    if (size >= needed)
        return FALSE;
    char text[96];
    // As a double (exact below 2^53): one format for every host's printf.
    snprintf(text, sizeof text, "%s %.0f bytes, the file has %u", what, double(needed), size);
    SayCause(text);
    return TRUE;
}

// The 34 header bytes in three reads: flags, the colours, the five words.
// What a short read does not deliver stays 0 and start-up goes on with the
// rest (an empty script and engine, then a library that does not load); the
// line before the message says the header was cut short. A slot that no
// seek reaches reads nothing, not the file's first bytes.
static void ReadPayloadHeader(void) {
    const uint32_t offset = *static_cast<volatile uint32_t *>(&payloadOffsetSlot);
    installContext.payloadOffset = offset;
    installContext.readPos = offset;
    const HFILE file = installContext.hPayload;
    const LONG at = static_cast<LONG>(offset);
    uint8_t colours[12] = {};
    if (at >= 0 && _llseek(file, at, SEEK_SET) == at) {
        _lread(file, &installContext.payloadFlags, 2);
        _lread(file, colours, sizeof colours);
        _lread(file, &installContext.scriptSize, 20);
    }
    std::memcpy(gradientStart, colours, 6);
    std::memcpy(gradientDelta, colours + 6, 6);
    if (installContext.payloadFlags & PF_NOGRADIENT)
        installContext.backgroundStyle = 1;
    char what[40];
    snprintf(what, sizeof what, "the header at offset %u needs", offset);
    SayCutShort(what, uint64_t(offset) + PAYLOAD_HEADER_SIZE);
}

// The script into a zero-filled block of scriptSize + 1 bytes; the last one
// stays zero however the stream decodes. FALSE when there is no such block.
static BOOL ExtractScript(void) {
    const uint32_t size = installContext.scriptSize;
    if (size == 0xFFFFFFFFu)
        return FALSE; // size + 1 does not fit
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 1);
    installContext.scriptData = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (!installContext.scriptData) {
        if (block)
            GlobalFree(block);
        return FALSE;
    }
    fileWriteProc = DefaultFileWrite;
    installContext.memoryOut = installContext.scriptData;
    memoryOutLimit = installContext.scriptData + size;
    ExtractStream(installContext.hPayload, 0, installContext.scriptPacked);
    installContext.memoryOut = nullptr;
    memoryOutLimit = nullptr;
    return TRUE;
}

// What the engine stream may inflate to: Deflate's greatest ratio, 1032 to
// 1, of its packed length, and never more than ENGINE_OUTPUT_CAP. A stream
// that goes on past it fails as a failed write, so a damaged or hostile
// payload cannot fill the temporary folder.
static const uint32_t DEFLATE_MAX_RATIO = 1032;
static const uint32_t ENGINE_OUTPUT_CAP = 64u << 20;
static uint32_t engineOutputLeft;
static BOOL engineOutputCut; // the stream went on past its bound

static uint16_t BoundedEngineWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    if (count > engineOutputLeft) {
        engineOutputCut = TRUE;
        return 0;
    }
    engineOutputLeft -= count;
    return DefaultFileWrite(target, bytes, count);
}

// The engine stream into the temporary file; FALSE when the file does not open.
static BOOL ExtractEngine(LPCSTR engineTempName) {
    HFILE created = _lcreat(engineTempName, 0);
    if (created >= 0)
        _lclose(created);
    HFILE hEngineFile = _lopen(engineTempName, OF_READWRITE);
    if (hEngineFile < 0)
        return FALSE;
    const uint64_t bound = uint64_t(installContext.enginePacked) * DEFLATE_MAX_RATIO;
    engineOutputLeft = bound < ENGINE_OUTPUT_CAP ? static_cast<uint32_t>(bound) : ENGINE_OUTPUT_CAP;
    fileWriteProc = BoundedEngineWrite;
    // No seek: the engine stream starts where the script stream ended.
    ExtractStream(installContext.hPayload, static_cast<uint32_t>(static_cast<int32_t>(hEngineFile)),
                  installContext.enginePacked);
    fileWriteProc = DefaultFileWrite;
    _lclose(hEngineFile);
    return TRUE;
}

// Why the script or the engine stream failed: a file cut short, an engine
// past its bound, damaged data. A failed write into TMPDIR has its line
// from the layer.
static void SayStreamCause(uint8_t scriptStatus) {
    const InstallContext &c = installContext;
    if (SayCutShort("the script and engine need",
                    PayloadStreamBase(c.payloadOffset, c.scriptPacked, c.enginePacked)))
        return;
    if (engineOutputCut)
        SayCause("the engine inflates past its bound");
    else if (scriptStatus != EXTRACT_OK)
        SayCause("the script stream is damaged");
    else if (c.extractStatus == EXTRACT_BADDATA)
        SayCause("the engine stream is damaged");
}

// Between procedure types through the generic one, which no system's FARPROC
// is everywhere; the caller knows the real type.
template <typename To, typename From> static To ProcCast(From proc) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(proc));
}

template <typename Proc> static Proc EngineEntry(HINSTANCE hEngineLib, LPCSTR name) {
    return ProcCast<Proc>(GetProcAddress(hEngineLib, name));
}

// The five entry points by name, in this order. FALSE when one is missing.
static BOOL ResolveEngineEntries(HINSTANCE hEngineLib) {
    vornMainProc = EngineEntry<VornMainProc>(hEngineLib, "VornMain");
    updateScreenProc = EngineEntry<UpdateScreenProc>(hEngineLib, "UpdateScreen");
    displayGraphicsProc = EngineEntry<DisplayGraphicsProc>(hEngineLib, "DisplayGraphics");
    diskPromptProc = EngineEntry<DiskPromptProc>(hEngineLib, "DiskPrompt");
    fileWriteProc = EngineEntry<FileWriteProc>(hEngineLib, "FileWrite");
    return vornMainProc && updateScreenProc && displayGraphicsProc && diskPromptProc &&
           fileWriteProc;
}

// Once the library is gone nothing may call into it, not even a late paint.
static void ForgetEngineEntries(void) {
    vornMainProc = nullptr;
    updateScreenProc = nullptr;
    displayGraphicsProc = nullptr;
    diskPromptProc = nullptr;
    fileWriteProc = nullptr;
}

// Text the engine left must end inside its buffer to be acted on.
static BOOL IsTerminated(const char *text) {
    return std::memchr(text, 0, RUN_TEXT_SIZE) != nullptr;
}

static void StartRequestedProgram(const char *runProgram, const char *runArgs) {
    if (!runProgram[0] || !IsTerminated(runProgram) || !IsTerminated(runArgs))
        return;
    if (runArgs[0])
        ExitWindowsExec(runProgram, runArgs);
    else
        WinExec(runProgram, SW_SHOW);
}

int PASCAL WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    char ownPath[MAX_PATH];
    char engineTempName[MAX_PATH];
    uint32_t exitRequest = 1;
    char runProgram[RUN_TEXT_SIZE] = {};
    char runArgs[RUN_TEXT_SIZE] = {};
    int16_t result = 0;
    static char noCommandLine[] = "";

    // Start-up: the switch, our own file, the buffers, the header.
    LPSTR commandTail = SkipSilentSwitch(lpCmdLine ? lpCmdLine : noCommandLine);
    GetModuleFileName(hInstance, ownPath, sizeof ownPath); // a path that does not fit is empty
    installContext.hPayload = _lopen(ownPath, OF_READ);
    if (installContext.hPayload < 0) {
        SayCause("cannot open the launcher's own file");
        ShowLaunchError(0);
        return 0;
    }
    if (InitExtractBuffers() != 0) {
        SayCause("no memory for the buffers");
        ShowLaunchError(0);
        return 0;
    }
    ReadPayloadHeader();
    if (installContext.payloadFlags & PF_PALETTE)
        CreateGradientPalette();

    // The background window and the extractor for the engine.
    if (!hPrevInstance && !RegisterLauncherClass(hInstance)) {
        launchFailure = LAUNCH_NO_WINDOW;
        return 0;
    }
    if (!CreateLauncherWindow(hInstance, nCmdShow)) {
        launchFailure = LAUNCH_NO_WINDOW;
        return 0;
    }
    installContext.hwndMain = hwndBackground;
    installContext.hInstance = hInstance;
    installContext.extractProc =
        ProcCast<ExtractProc>(MakeProcInstance(ProcCast<FARPROC>(ExtractStream), hInstance));

    // Hand-over: the script into memory, the engine into a file of its own.
    if (!ExtractScript()) {
        SayCause("no memory for the script");
        ShowLaunchError(0);
        return 0;
    }
    const uint8_t scriptStatus = installContext.extractStatus;
    if (!MakeTempFileName(engineTempName, "PNQ")) { // the layer says why
        ShowLaunchError(0);
        return 0;
    }
    if (!ExtractEngine(engineTempName)) {
        DeleteFile(engineTempName); // made by GetTempFileName: it goes too
        ShowLaunchError(0);
        return 0;
    }
    exitRequest = 1;
    runProgram[0] = 0;
    // One test covers both streams: extractStatus is never reset between them.
    if (installContext.extractStatus != EXTRACT_OK) {
        SayStreamCause(scriptStatus);
        ShowLaunchError(0);
    } else {
        HINSTANCE hEngineLib = LoadLibrary(engineTempName);
        // Below 32 is an error code; where handles are pointers, 0 is the only one.
        const BOOL loaded = (uintptr_t)hEngineLib >= 32;
        if (loaded && ResolveEngineEntries(hEngineLib))
            result = vornMainProc(&installContext, commandTail, &exitRequest, runProgram, runArgs);
        else
            ShowLaunchError(1); // paints behind the box still reach a hook that resolved
        ForgetEngineEntries();  // before the library goes, so nothing can reach it after
        if (loaded)
            FreeLibrary(hEngineLib);
    }

    // Shutdown, then what the engine asked for.
    FreeExtractBuffers();
    DeleteFile(engineTempName);
    if (hGradientPalette) {
        DeleteObject(hGradientPalette);
        hGradientPalette = 0;
    }
    if (exitRequest != 1)
        ExitWindows(exitRequest, 0);
    StartRequestedProgram(runProgram, runArgs);
    return result;
}
