// The kernel calls that Win32 lacks or means otherwise: temporary names in a
// private folder, deletion, the module's own path, the end of the session.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "settings.h"
#include "win32_internal.h"
#include "windows.h"

#include <sddl.h> // after windows.h, which it needs

namespace {

// The process's private folder under GetTempPath, made on first use; empty
// until then, and when it could not be made.
std::string tempFolder;
// The files GetTempFileName made there and DeleteFile has not removed: what
// is left of them goes when the process ends.
std::vector<std::string> tempFiles;

// A DACL that lets only the user who runs the process in, inherited by
// everything made inside. False when the user is unknown.
bool OwnerOnlyAttributes(SECURITY_ATTRIBUTES *attributes) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE buffer[256];
    DWORD size = 0;
    BOOL known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    char *sid = nullptr;
    if (!known || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid))
        return false;
    std::string sddl = std::string("D:P(A;OICI;FA;;;") + sid + ")";
    LocalFree(sid);
    attributes->nLength = sizeof *attributes;
    attributes->bInheritHandle = FALSE;
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(
               sddl.c_str(), SDDL_REVISION_1, &attributes->lpSecurityDescriptor, nullptr) != 0;
}

// The record of a private folder's maker (process id and creation time),
// and how long a folder of a process that is gone stays: a process killed
// outright cannot remove its folder, so the next one of the same user does.
const char OWNER[] = "\\.owner";
const ULONGLONG STALE_TIME = 300ull * 10000000; // 5 minutes in FILETIME units

ULONGLONG Ticks(const FILETIME &time) {
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When process `pid` began; false when it cannot be told (it is gone when
// `gone`, else it may live: another user's, say).
bool ProcessCreation(DWORD pid, ULONGLONG &creation, bool &gone) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    gone = process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
    if (process == nullptr)
        return false;
    FILETIME created, exited, kernel, user;
    DWORD code = 0;
    bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                 GetExitCodeProcess(process, &code);
    CloseHandle(process);
    gone = known && code != STILL_ACTIVE;
    creation = Ticks(created);
    return known;
}

// Whether the folder `path` belongs to the user `user` (its owner).
bool OwnedBy(const std::string &path, PSID user) {
    BYTE buffer[512];
    DWORD size = 0;
    auto *security = reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, security, sizeof buffer,
                            &size) &&
           GetSecurityDescriptorOwner(security, &owner, &defaulted) && owner &&
           EqualSid(owner, user);
}

// Whether the folder `path` was made, more than STALE_TIME ago, by a
// process that is gone: its record says which.
bool MakerIsGone(const std::string &path) {
    HANDLE record = CreateFileA((path + OWNER).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return false;
    char text[64] = {};
    DWORD got = 0;
    FILETIME written, now;
    BY_HANDLE_FILE_INFORMATION info;
    bool read = GetFileInformationByHandle(record, &info) &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                GetFileTime(record, nullptr, nullptr, &written) &&
                ReadFile(record, text, sizeof text - 1, &got, nullptr);
    CloseHandle(record);
    GetSystemTimeAsFileTime(&now);
    unsigned long long creation = 0;
    bool gone = false;
    if (!read || Ticks(written) + STALE_TIME > Ticks(now))
        return false;
    // "PID CREATED", read by the C runtime's own strtoul and _strtoui64:
    // sscanf would bring mingw's scanf and its floating point, 30 KB.
    char *end = nullptr, *last = nullptr;
    const unsigned long pid = strtoul(text, &end, 10);
    const unsigned long long created = _strtoui64(end, &last, 10);
    if (end == text || *end != ' ' || last == end + 1)
        return false;
    return ProcessCreation(pid, creation, gone) ? gone || creation != created : gone;
}

// Removes the folders in `base` (GetTempPath's) that makers of this user
// left when they were killed; never another user's, one without a record,
// one whose process lives, nor a junction or link.
void RemoveStaleFolders(const char *base, PSID user) {
    WIN32_FIND_DATAA found;
    HANDLE list = FindFirstFileA((std::string(base) + "instkit-*").c_str(), &found);
    if (list == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string path = std::string(base) + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || path == tempFolder ||
            !OwnedBy(path, user) || !MakerIsGone(path))
            continue;
        WIN32_FIND_DATAA inside;
        HANDLE entries = FindFirstFileA((path + "\\*").c_str(), &inside);
        if (entries != INVALID_HANDLE_VALUE) {
            do
                if ((inside.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    DeleteFileA((path + "\\" + inside.cFileName).c_str());
            while (FindNextFileA(entries, &inside));
            FindClose(entries);
        }
        RemoveDirectoryA(path.c_str());
    } while (FindNextFileA(list, &found));
    FindClose(list);
}

// Records this process as the folder's maker, then removes what makers that
// are gone left.
void RecordOwner(const char *base) {
    ULONGLONG creation = 0;
    bool gone = false;
    if (!ProcessCreation(GetCurrentProcessId(), creation, gone))
        return;
    HANDLE record = CreateFileA((tempFolder + OWNER).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return;
    char text[64];
    snprintf(text, sizeof text, "%lu ", static_cast<unsigned long>(GetCurrentProcessId()));
    _ui64toa(creation, text + strlen(text), 10); // msvcrt's printf has no portable 64-bit format
    strcat(text, "\n");
    const int length = static_cast<int>(strlen(text));
    DWORD written = 0;
    bool done =
        WriteFile(record, text, DWORD(length), &written, nullptr) && written == DWORD(length);
    CloseHandle(record);
    HANDLE token = nullptr;
    BYTE buffer[256];
    DWORD size = 0;
    if (done && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
            RemoveStaleFolders(base, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
        CloseHandle(token);
    }
}

// The folder, once its files are gone: its record goes first.
bool RemoveTempFolder() {
    DeleteFileA((tempFolder + OWNER).c_str());
    return RemoveDirectoryA(tempFolder.c_str()) != 0;
}

// Made new (never an existing folder or link), owner-only.
const std::string &TempFolder() {
    if (!tempFolder.empty())
        return tempFolder;
    char base[MAX_PATH];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base)
        return tempFolder;
    SECURITY_ATTRIBUTES attributes = {};
    if (!OwnerOnlyAttributes(&attributes))
        return tempFolder;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH];
        int n = snprintf(name, sizeof name, "%sinstkit-%lu-%u", base,
                         static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        if (n <= 0 || n >= static_cast<int>(sizeof name))
            break;
        if (CreateDirectoryA(name, &attributes)) {
            tempFolder = name;
            RecordOwner(base);
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(attributes.lpSecurityDescriptor);
    return tempFolder;
}

bool InTempFolder(LPCSTR path) {
    size_t length = tempFolder.size();
    return length != 0 && strncmp(path, tempFolder.c_str(), length) == 0 && path[length] == '\\';
}

// A drive's "X:\" (or "X:/") or a share's "\\": a path that no search
// and no current folder completes.
bool IsFullPath(const char *path) {
    const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return (letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path[0] == '\\' && path[1] == '\\');
}

// Says why a program or library was not taken.
void RefuseSearch(const char *call, const char *name) {
    fprintf(stderr, "instkit: %s: \"%s\" is not a full path; nothing is looked for\n", call, name);
    fflush(stderr);
}

// Runs `program` (a full path: never looked for) with the command line and,
// when asked, waits for it to end.
// Both are UTF-8, as an engine's text is.
bool StartProcess(const std::string &program, const std::string &commandLine, bool wait) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    WideText line(commandLine.c_str()), name(program.c_str());
    if (!CreateProcessW(name, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (wait)
        WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Before anything else is loaded: every library that is looked for by name
// (by the system's own DLLs too) comes from the system folder, never from the
// installer's folder (often Downloads) nor the current one. Looked up, not
// imported: Windows 7 has it only with an update; there the current folder
// at least leaves the search.
void RestrictLibrarySearch() {
    using SetDirectories = BOOL(WINAPI *)(DWORD);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto set = reinterpret_cast<SetDirectories>(reinterpret_cast<void (*)(void)>(
        kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr));
    if (set == nullptr || !set(LOAD_LIBRARY_SEARCH_SYSTEM32))
        SetDllDirectoryA("");
}

// Ends the session as asked, with the privilege that it needs.
BOOL EndSession(UINT how) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    return ExitWindowsEx(how, SHTDN_REASON_FLAG_PLANNED);
}

} // namespace

extern "C" {

UINT WINAPI Win16GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR buffer) {
    (void)drive; // one temporary folder, as on the POSIX layer
    if (buffer == nullptr)
        return 0;
    buffer[0] = 0;
    char shortPrefix[4] = {};
    for (int i = 0; prefix != nullptr && i < 3 && prefix[i]; ++i) {
        if (prefix[i] == '\\' || prefix[i] == '/' || prefix[i] == ':')
            return 0; /* a prefix must not reach into another folder */
        shortPrefix[i] = prefix[i];
    }
    const std::string &folder = TempFolder();
    // PREFIXhhhh.TMP and the separator must fit behind the folder.
    if (folder.empty() || folder.size() + 1 + 3 + 4 + 4 >= MAX_PATH)
        return 0;
    // With unique 0 the system creates the file exclusively (never through an
    // existing name) and it inherits the folder's owner-only access.
    UINT number = GetTempFileNameA(folder.c_str(), shortPrefix, unique, buffer);
    if (number == 0)
        buffer[0] = 0;
    else if (unique == 0)
        tempFiles.push_back(buffer);
    return number;
}

BOOL WINAPI Win16DeleteFile(LPCSTR path) {
    if (path == nullptr)
        return FALSE;
    BOOL deleted = DeleteFileA(path);
    if (deleted && InTempFolder(path)) {
        std::erase_if(tempFiles, [path](const std::string &made) {
            return lstrcmpiA(made.c_str(), path) == 0;
        });
        if (tempFiles.empty() && RemoveTempFolder())
            tempFolder.clear(); // its last file is gone
    }
    return deleted;
}

int WINAPI Win16GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    DWORD length = GetModuleFileNameA(instance, buffer, static_cast<DWORD>(size));
    // Never a cut path: a caller would open some other file by it.
    if (length == 0 || length >= static_cast<DWORD>(size)) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<int>(length);
}

HFILE WINAPI Win16OpenFile(LPCSTR path, int mode) {
    if (path == nullptr)
        return HFILE_ERROR;
    const int access = mode & 3;
    const DWORD rights = access == OF_WRITE       ? GENERIC_WRITE
                         : access == OF_READWRITE ? GENERIC_READ | GENERIC_WRITE
                                                  : GENERIC_READ;
    HANDLE file = CreateFileA(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR
                                        : static_cast<HFILE>(reinterpret_cast<intptr_t>(file));
}

// Ending or restarting Windows ends the session of whoever runs the
// installer: reported and refused unless INSTKIT_EXITWINDOWS=allow, as on the
// POSIX layer, and the caller goes on as on a vetoed request.
BOOL WINAPI Win16ExitWindows(DWORD returnCode, UINT reserved) {
    (void)reserved;
    const char *request = returnCode == EW_RESTARTWINDOWS ? "restart of Windows"
                          : returnCode == EW_REBOOTSYSTEM ? "restart of the system"
                                                          : "end of the Windows session";
    const char *allow = getenv("INSTKIT_EXITWINDOWS");
    if (allow != nullptr && strcmp(allow, "allow") == 0) {
        UINT how = returnCode == EW_RESTARTWINDOWS || returnCode == EW_REBOOTSYSTEM ? EWX_REBOOT
                                                                                    : EWX_LOGOFF;
        return EndSession(how);
    }
    fprintf(stderr, "ExitWindows: %s requested (code 0x%lX); not done on this host\n", request,
            static_cast<unsigned long>(returnCode));
    fflush(stderr);
    return FALSE;
}

// Windows 3.1 would end the session, run the program and start again; here
// the program runs while the caller waits, and the session goes on.
BOOL WINAPI Win16ExitWindowsExec(LPCSTR program, LPCSTR arguments) {
    if (program == nullptr)
        return FALSE;
    if (!IsFullPath(program)) {
        RefuseSearch("ExitWindowsExec", program);
        return FALSE;
    }
    std::string line = JoinCommandLine({program});
    if (arguments != nullptr && arguments[0])
        line += std::string(" ") + arguments;
    return StartProcess(program, line, true) ? TRUE : FALSE;
}

// The command line's first argument is the program, by its full path only
// (CreateProcess would look for a bare name in the launcher's folder, the
// current one and the path). 33 when it started, else 2 (not found or not
// a full path).
UINT WINAPI Win16WinExec(LPCSTR commandLine, UINT showCommand) {
    (void)showCommand; // the program's own window picks its state
    std::vector<std::string> arguments = SplitCommandLine(commandLine ? commandLine : "");
    if (arguments.empty())
        return 2;
    if (!IsFullPath(arguments[0].c_str())) {
        RefuseSearch("WinExec", arguments[0].c_str());
        return 2;
    }
    return StartProcess(arguments[0], commandLine, false) ? 33 : 2;
}

// Libraries by their full path only, their own imports from the system
// folder (RestrictLibrarySearch).
HINSTANCE WINAPI Win16LoadLibrary(LPCSTR path) {
    if (path == nullptr || !IsFullPath(path)) {
        RefuseSearch("LoadLibrary", path ? path : "");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryA(path);
}

HINSTANCE WINAPI PlatformStartup(int argc, char **argv) {
    (void)argc;
    (void)argv;
    RestrictLibrarySearch();
    SettingsLoad();
    const Settings *settings = GetSettings();
    for (int i = 0; i < settings->inputCount; ++i)
        if (settings->inputs[i].point != INPUT_AT_PAINT)
            fprintf(stderr,
                    "instkit: INSTKIT_INPUT: only paint items are delivered on this "
                    "host; item %d ignored\n",
                    i + 1);
    return GetModuleHandleA(nullptr);
}

void WINAPI PlatformShutdown(void) {
    ScreenshotAtExit();
    // What is left of our own temporary files (an engine that did not load)
    // goes with the process; anything else keeps the folder.
    for (const std::string &made : tempFiles)
        DeleteFileA(made.c_str());
    tempFiles.clear();
    if (!tempFolder.empty())
        RemoveTempFolder();
    tempFolder.clear();
}

} // extern "C"
