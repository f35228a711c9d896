// The uninstaller's last step on Windows, where the file of a running
// program cannot be removed (product_life.h): the commit has renamed it
// aside, and a copy of the uninstaller, started from a private temporary
// folder, waits for this process to end and finishes what its journal keeps.
//
// The copy is written into the launcher's private folder, beside this
// engine's own file (owner-only, made new: nobody else can write or swap it
// before it runs; the launcher's own removal of the folder at its end leaves
// it there, not empty), then held by a
// handle that deletes it on close, which only the copy inherits: the file
// goes when the copy ends, however it ends. The copy moves its own file out
// of that folder, through that handle, before it exits, so that the folder
// goes too.
#include <cstring>
#include <string>
#include <unistd.h>

#include "command_line.h"
#include "engine_state.h"
#include "product_life.h"
#include "text_format.h"
#include "window_text.h"
#include "windows.h"

extern "C" IMAGE_DOS_HEADER __ImageBase; // this engine's own module

namespace {

// How long the copy waits for the uninstaller to end: it has nothing left to
// do but return, so a longer wait means it hangs, and the journal it leaves
// is finished by the next installer into the folder.
constexpr DWORD WAIT_MS = 5 * 60 * 1000;
constexpr char COPY_NAME[] = "uninstall-finish.exe";

// The whole of the running uninstaller, from its open handle (never its
// path), into the new file `name`.
bool CopyOwnFile(const char *name) {
    HANDLE out =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    HANDLE in = reinterpret_cast<HANDLE>(static_cast<intptr_t>(engineRun.context->hPayload));
    LARGE_INTEGER size = {};
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), 0);
    bool copied =
        fd >= 0 && GetFileSizeEx(in, &size) && CopyInstaller(0, uint64_t(size.QuadPart), fd);
    if (fd >= 0)
        _close(fd);
    else
        CloseHandle(out);
    if (!copied)
        DeleteFileA(name);
    return copied;
}

// The copy's name in the launcher's private folder, the one this engine's
// own file was put in; false when it does not fit.
bool CopyName(char (&name)[MAX_PATH]) {
    const int length = GetModuleFileName(reinterpret_cast<HINSTANCE>(&__ImageBase), name, MAX_PATH);
    char *slash = length > 0 ? std::strrchr(name, '\\') : nullptr;
    if (slash == nullptr || size_t(slash - name) + sizeof COPY_NAME >= MAX_PATH)
        return false;
    std::memcpy(slash + 1, COPY_NAME, sizeof COPY_NAME);
    return true;
}

// Runs `program` with `line` (both UTF-8); it inherits the handles made
// inheritable for it (this process makes no other).
bool Start(const std::string &program, const std::string &line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring wide = Utf16Of(line);
    if (!CreateProcessW(Utf16Of(program).c_str(), wide.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

unsigned long long Number(HANDLE handle) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle));
}

// The two handles of /FINISH=PROCESS,FILE: the uninstaller's process, and
// the handle that deletes the copy's file on its close.
bool Handles(const std::string &text, HANDLE &process, HANDLE &file) {
    char *end = nullptr, *last = nullptr;
    // The C runtime's own _strtoui64, as the platform layer reads numbers.
    const unsigned long long first = _strtoui64(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ',')
        return false;
    const unsigned long long second = _strtoui64(end + 1, &last, 10);
    if (last == end + 1 || *last != '\0')
        return false;
    process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(first));
    file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(second));
    return true;
}

// Whether `file` is the file at `path` (the running copy's own).
bool IsOwnFile(HANDLE file, const char *path) {
    BY_HANDLE_FILE_INFORMATION held = {}, own = {};
    HANDLE opened = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool same = opened != INVALID_HANDLE_VALUE && GetFileInformationByHandle(opened, &own) &&
                GetFileInformationByHandle(file, &held) &&
                held.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
                held.nFileIndexHigh == own.nFileIndexHigh &&
                held.nFileIndexLow == own.nFileIndexLow;
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    return same;
}

} // namespace

bool HandOnToCopy(const std::string &target) {
    char copy[MAX_PATH];
    if (!CopyName(copy) || !CopyOwnFile(copy)) {
        Log(Formatted("cannot make a copy of the uninstaller to finish: error %lu",
                      static_cast<unsigned long>(GetLastError())));
        return false;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE handles[2] = {
        nullptr, CreateFileA(copy, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &inherited, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    bool started =
        handles[1] != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &handles[0],
                        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0) &&
        Start(Utf8OfArgument(copy),
              JoinCommandLine(
                  {Utf8OfArgument(copy), "/S", "/D=" + FullPath(target),
                   Formatted("/FINISH=%llu,%llu", Number(handles[0]), Number(handles[1]))}));
    if (handles[0])
        CloseHandle(handles[0]);
    if (handles[1] != INVALID_HANDLE_VALUE)
        CloseHandle(handles[1]); // the copy holds it now, or it goes with it
    else
        DeleteFileA(copy);
    Log(started ? Formatted("the uninstaller's own file goes once it ends, by %s", copy)
                : Formatted("cannot start %s to finish: error %lu", copy,
                            static_cast<unsigned long>(GetLastError())));
    return started;
}

int16_t FinishUninstall(const std::string &target, const std::string &handles, std::string &error) {
    HANDLE process = nullptr, file = nullptr;
    if (!Handles(handles, process, file) || GetProcessId(process) == 0) {
        Format(error, "/FINISH=%s: no uninstaller to wait for", handles.c_str());
        return RESULT_USAGE;
    }
    if (WaitForSingleObject(process, WAIT_MS) != WAIT_OBJECT_0) {
        error = "the uninstaller did not end: what it leaves goes with the next installation "
                "into its folder";
        return RESULT_WRITE_FAILED;
    }
    CloseHandle(process);
    const DWORD attributes = GetFileAttributesW(Utf16Of(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SafeTree tree;
        std::string recovered;
        if (tree.OpenRoot(target) && tree.UseJournal(recovered))
            Log(recovered);
    }
    _wrmdir(Utf16Of(target).c_str());
    // The copy's own file leaves the private folder (instkit-...) it was put
    // in, through the handle that deletes it, for a name beside the folder,
    // so that the folder goes too.
    char own[MAX_PATH];
    const int length = GetModuleFileName(nullptr, own, sizeof own);
    const char *slash = length > 0 ? std::strrchr(own, '\\') : nullptr;
    if (slash == nullptr || !IsOwnFile(file, own))
        return RESULT_INSTALLED;
    std::string folder(own, size_t(slash - own));
    if (folder.find("\\instkit-", folder.rfind('\\')) == std::string::npos)
        return RESULT_INSTALLED;
    struct {
        FILE_RENAME_INFO info;
        wchar_t rest[MAX_PATH];
    } rename = {};
    const int wide = MultiByteToWideChar(CP_ACP, 0, (folder + ".exe").c_str(), -1,
                                         rename.info.FileName, MAX_PATH);
    rename.info.FileNameLength = DWORD(wide > 0 ? wide - 1 : 0) * sizeof(wchar_t);
    if (wide > 0 && SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename)) {
        DeleteFileA((folder + "\\.owner").c_str());
        RemoveDirectoryA(folder.c_str());
    }
    return RESULT_INSTALLED;
}
