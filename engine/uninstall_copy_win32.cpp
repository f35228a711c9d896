// The uninstaller's last step on Windows, where the file of a running
// program cannot be removed (product_life.h): the commit has renamed it
// aside, and a copy of the uninstaller, started from a private temporary
// folder, waits for this process to end and finishes what its journal keeps.
//
// The copy is written into the process's private folder (owner-only, made
// new: nobody else can write or swap it before it runs), then held by a
// handle that deletes it on close, which only the copy inherits: the file
// goes when the copy ends, however it ends. The copy moves its own file out
// of that folder, through that handle, before it exits, so that the folder
// goes too.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "engine_state.h"
#include "product_life.h"
#include "text_format.h"
#include "windows.h"

namespace {

// How long the copy waits for the uninstaller to end: it has nothing left to
// do but return, so a longer wait means it hangs, and the journal it leaves
// is finished by the next installer into the folder.
constexpr DWORD WAIT_MS = 5 * 60 * 1000;

// The whole of the running uninstaller, from its open handle (never its
// path), into the file `name`.
bool CopyOwnFile(const char *name) {
    HANDLE out = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    return copied;
}

// Runs `program` with `line`, handing it `inherit` alone of this process's
// handles.
bool Start(const char *program, std::string line, std::vector<HANDLE> inherit) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process = {};
    line.push_back('\0');
    bool started =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                  inherit.size() * sizeof(HANDLE), nullptr, nullptr) &&
        CreateProcessA(program, line.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(attributes);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return started;
}

unsigned long long Number(HANDLE handle) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle));
}

// Whether the folder `path` (wide, without a final backslash) is a private
// folder of this user's temporary folder.
bool IsPrivateTempFolder(const std::wstring &folder, std::wstring &name) {
    wchar_t base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring temp(base, length);
    if (folder.size() <= temp.size() ||
        CompareStringOrdinal(folder.c_str(), int(temp.size()), temp.c_str(), int(temp.size()),
                             TRUE) != CSTR_EQUAL)
        return false;
    name = folder.substr(temp.size());
    return name.rfind(L"instkit-", 0) == 0 && name.find(L'\\') == std::wstring::npos;
}

// The two handles of /FINISH=PROCESS,FILE: the uninstaller's process, and
// the handle that deletes the copy's file on its close.
bool Handles(const std::string &text, HANDLE &process, HANDLE &file) {
    char *end = nullptr, *last = nullptr;
    unsigned long long first = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ',')
        return false;
    unsigned long long second = std::strtoull(end + 1, &last, 10);
    if (last == end + 1 || *last != '\0')
        return false;
    process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(first));
    file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(second));
    return true;
}

// Whether `file` is the file at `path` (the running copy's own).
bool IsOwnFile(HANDLE file, const std::wstring &path) {
    BY_HANDLE_FILE_INFORMATION held = {}, own = {};
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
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
    if (GetTempFileName(0, "UNI", 0, copy) == 0 || !CopyOwnFile(copy)) {
        Log(Formatted("cannot make a copy of the uninstaller to finish: error %lu",
                      static_cast<unsigned long>(GetLastError())));
        return false;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE file = CreateFileA(copy, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              &inherited, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    HANDLE self = nullptr;
    bool started =
        file != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0) &&
        Start(copy,
              JoinCommandLine({copy, "/S", "/D=" + FullPath(target),
                               Formatted("/FINISH=%llu,%llu", Number(self), Number(file))}),
              {file, self});
    if (self)
        CloseHandle(self);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file); // the copy holds it now, or it goes with it
    else
        DeleteFile(copy);
    Log(started ? Formatted("the uninstaller's own file goes once it ends, by %s", copy)
                : Formatted("cannot start %s to finish: error %lu", copy,
                            static_cast<unsigned long>(GetLastError())));
    return started;
}

bool WaitForUninstaller(const std::string &handles, std::string &error) {
    HANDLE process = nullptr, file = nullptr;
    if (!Handles(handles, process, file) || GetProcessId(process) == 0) {
        error = Formatted("/FINISH=%s: no uninstaller to wait for", handles.c_str());
        return false;
    }
    DWORD waited = WaitForSingleObject(process, WAIT_MS);
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0) {
        error = "the uninstaller did not end: what it leaves goes with the next installation "
                "into its folder";
        return false;
    }
    return true;
}

void LeavePrivateFolder(const std::string &handles) {
    HANDLE process = nullptr, file = nullptr;
    wchar_t own[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, length < MAX_PATH ? length : 0), name;
    size_t slash = path.rfind(L'\\');
    if (!Handles(handles, process, file) || slash == std::wstring::npos ||
        !IsPrivateTempFolder(path.substr(0, slash), name) || !IsOwnFile(file, path))
        return;
    // Beside the folder, under its name: new, and renamed through the handle
    // that deletes it, so that it goes from there.
    std::wstring folder = path.substr(0, slash), out = folder + L".exe";
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + out.size() * sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(out.size() * sizeof(wchar_t));
    std::copy(out.begin(), out.end(), rename->FileName);
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename, DWORD(buffer.size())))
        return;
    DeleteFileW((folder + L"\\.owner").c_str());
    RemoveDirectoryW(folder.c_str());
}
