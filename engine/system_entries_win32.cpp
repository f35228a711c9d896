// The system's lists on Windows (product_life.h): the product's entry in
// Add/Remove Programs, under HKCU, or HKLM when the installer runs elevated
// (for all users), at Software\Microsoft\Windows\CurrentVersion\Uninstall\ID.
// An entry of that id whose InstallLocation is another folder is another
// install's: never replaced or removed. And the Start-menu shortcuts,
// NAME.lnk in the user's Programs folder (all users' when elevated), each
// written under a temporary name and renamed in only where nothing has the
// name, or over the product's own shortcut (its digest the one recorded):
// another product's is never replaced or removed. The Programs folder is a
// safe tree of its own for that: the same rules as an install's folder.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine_state.h"
#include "product_life.h"
#include "safe_tree_win32.h"
#include "sha256.h"
#include "shell_link_win32.h"
#include "text_escape.h"
#include "text_format.h"
#include "windows.h"
#include <shlobj.h>
#include <winreg.h>

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

// Of this installer's product, or of a manifest's that a recovery finds.
std::string KeyPath(const std::string &id = ProductId(engineRun.script)) {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + id;
}

bool Elevated() {
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool elevated =
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated;
    if (token)
        CloseHandle(token);
    return elevated;
}

HKEY Hive(const std::string &name) {
    return name == "HKLM"sv ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The folder the entry at `hive` names, empty when there is none.
std::string InstallLocation(HKEY hive, const std::string &key) {
    wchar_t value[MAX_PATH] = L"";
    DWORD size = sizeof value - sizeof value[0], type = 0;
    HKEY open = nullptr;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_QUERY_VALUE, &open) != ERROR_SUCCESS)
        return std::string();
    LONG r = RegQueryValueExW(open, L"InstallLocation", nullptr, &type,
                              reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(open);
    return r == ERROR_SUCCESS && type == REG_SZ
               ? Utf8Of({value, wcsnlen(value, size / sizeof value[0])})
               : std::string("?");
}

bool SetText(HKEY key, const char *name, const std::string &utf8) {
    int count = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], count);
    std::wstring wname(name, name + std::strlen(name));
    return RegSetValueExW(key, wname.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(wide.c_str()),
                          DWORD(wide.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char *name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// Folders by Windows' rule for names: case ignored (both are UTF-8).
bool SameFolder(const std::string &a, const std::string &b) {
    const std::wstring x = Utf16Of(a), y = Utf16Of(b);
    return CompareStringOrdinal(x.data(), int(x.size()), y.data(), int(y.size()), TRUE) ==
           CSTR_EQUAL;
}

// The shortcuts' bytes this install writes, in the order of their entries.
std::vector<std::string> plannedLinks;
HMODULE shell = nullptr; // the shell's library, once loaded

// The Programs folder of the user ("user") or of all users ("all") as a
// tree, made when missing: its entries are opened by name within it, never
// through a reparse point, and put in place by the tree's commit.
//
// The shell's library is loaded from the system folder only when a product
// has shortcuts: the engine imports nothing beyond the DLLs that Windows
// never takes from beside a program.
bool OpenPrograms(SafeTree &tree, const std::string &scope) {
    using FolderPath = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPWSTR);
    if (!shell) // a plain test, not a local static's guard
        shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto folderPath = reinterpret_cast<FolderPath>(
        reinterpret_cast<void (*)()>(shell ? GetProcAddress(shell, "SHGetFolderPathW") : nullptr));
    wchar_t path[MAX_PATH];
    int which = scope == "all"sv ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
    return folderPath && folderPath(nullptr, which | CSIDL_FLAG_CREATE, nullptr, 0, path) == S_OK &&
           tree.OpenRoot(Utf8Of(path));
}

// The SHA-256 of the plain file `name` of the tree (at most 64 KB); empty
// when nothing has the name, "-" when it is no such file.
std::string DigestOf(SafeTree &tree, const std::string &name) {
    std::string bytes;
    host::EntryInfo info;
    bool read = tree.ReadFile(
        name, info,
        [](void *text, const char *piece, size_t count) {
            static_cast<std::string *>(text)->append(piece, count);
            return static_cast<std::string *>(text)->size() <= 65536;
        },
        &bytes);
    if (!read && errno == ENOENT)
        return std::string();
    return read && info.kind == host::Kind::File && bytes.size() <= 65536
               ? Sha256Hex(Sha256(bytes.data(), bytes.size()))
               : std::string("-");
}

const SystemEntry *Recorded(const Manifest *m, const SystemEntry &e) {
    if (m)
        for (const SystemEntry &r : m->systemEntries)
            if (r.kind == e.kind && r.name == e.name && r.program == e.program)
                return &r;
    return nullptr;
}

// The shortcuts of `old` that `now` does not record, removed while they are
// as written.
void RemoveShortcuts(const Manifest &old, const Manifest *now) {
    for (const SystemEntry &e : old.systemEntries) {
        SafeTree tree;
        std::string name = e.name + ".lnk";
        if (e.kind != SystemKind::Shortcut || Recorded(now, e) || !OpenPrograms(tree, e.program))
            continue;
        std::string there = DigestOf(tree, name);
        if (there == e.sha256) {
            tree.RemoveInCommit(name, false);
            if (tree.Commit())
                Log("removed the Start-menu shortcut " + e.name);
        } else if (!there.empty()) {
            Say("kept the Start-menu shortcut " + e.name +
                ": it was changed since it was installed");
        }
    }
}

// Writes `bytes` as the shortcut `e`: over what is there when `replace`,
// else only where nothing has the name.
bool WriteShortcut(const SystemEntry &e, const std::string &bytes, bool replace) {
    SafeTree tree;
    int fd = OpenPrograms(tree, e.program) ? tree.CreateTemporary(e.name + ".lnk") : -1;
    if (fd < 0)
        return false;
    bool written = WriteAll(fd, bytes);
    return tree.CloseTemporary(fd) && written && tree.Commit(nullptr, replace);
}

} // namespace

std::string FullPath(const std::string &target) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(Utf16Of(target).c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? Utf8Of({full, n}) : target;
}

void PlanSystemEntries(const std::string &target, const Manifest *old, Manifest &now) {
    bool elevated = Elevated();
    std::string hive = elevated ? "HKLM" : "HKCU", there = InstallLocation(Hive(hive), KeyPath());
    if (!there.empty() && !SameFolder(there, target))
        Say(Formatted("the entry %s\\%s is not replaced: it is the install in %s", hive.c_str(),
                      KeyPath().c_str(), there.c_str()));
    else
        now.systemEntries.push_back({SystemKind::Registry, hive, {}, {}});
    plannedLinks.clear();
    for (const BinLink &s : engineRun.script.shortcuts) {
        std::string program = target + "\\" + InstalledName(s.program);
        for (char &c : program)
            c = c == '/' ? '\\' : c;
        std::wstring wide = Utf16Of(program);
        std::string bytes = ShortcutBytes(wide, wide.substr(0, wide.rfind(L'\\')));
        SystemEntry e{SystemKind::Shortcut, s.name, Sha256Hex(Sha256(bytes.data(), bytes.size())),
                      elevated ? "all" : "user"};
        SafeTree tree;
        const SystemEntry *was = Recorded(old, e);
        std::string found = OpenPrograms(tree, e.program) ? DigestOf(tree, s.name + ".lnk") : "-";
        if (!found.empty() && !(was && found == was->sha256)) {
            Say("the Start-menu shortcut " + s.name + " is not replaced: it is not this product's");
            continue;
        }
        now.systemEntries.push_back(std::move(e));
        plannedLinks.push_back(std::move(bytes));
    }
}

void WriteSystemEntries(const std::string &target, const Manifest *old, const Manifest &now) {
    const InstallScript &script = engineRun.script;
    if (old)
        RemoveShortcuts(*old, &now);
    size_t link = 0;
    for (const SystemEntry &e : now.systemEntries) {
        if (e.kind == SystemKind::Shortcut) {
            if (WriteShortcut(e, plannedLinks[link++], Recorded(old, e)))
                Log("installed the Start-menu shortcut " + e.name);
            else
                Say(Formatted("cannot install the Start-menu shortcut %s: %s", e.name.c_str(),
                              std::strerror(errno)));
            continue;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExA(Hive(e.name), KeyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            Say(Formatted("cannot make the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
            continue;
        }
        uint64_t bytes = FilesSize(script);
        std::string uninstaller = "\"" + target + "\\" + UNINSTALLER_NAME + "\"";
        bool ok = SetText(key, "DisplayName", script.product) &&
                  SetText(key, "DisplayVersion", script.productVersion) &&
                  SetText(key, "Publisher", script.publisher) &&
                  SetText(key, "InstallLocation", target) &&
                  SetText(key, "UninstallString", uninstaller) &&
                  SetText(key, "QuietUninstallString", uninstaller + " /S") &&
                  SetText(key, "DisplayIcon", target + "\\" + UNINSTALLER_NAME + ",0") &&
                  SetNumber(key, "EstimatedSize", DWORD((bytes + 1023) / 1024)) &&
                  SetNumber(key, "NoModify", 1) && SetNumber(key, "NoRepair", 1);
        RegCloseKey(key);
        if (ok)
            Log(Formatted("installed the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
        else
            Say(Formatted("cannot write the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
    }
}

void RemoveLeftEntries(const std::string &target, const Manifest *old, const Manifest &now, long) {
    if (!old)
        return; // the Start menu's own tree recovers its shortcuts' temporaries
    RemoveShortcuts(*old, &now);
    std::string key = KeyPath(old->productId);
    for (const SystemEntry &e : old->systemEntries) {
        if (e.kind != SystemKind::Registry || Recorded(&now, e) ||
            !SameFolder(InstallLocation(Hive(e.name), key), target))
            continue;
        if (RegDeleteKeyA(Hive(e.name), key.c_str()) == ERROR_SUCCESS)
            Log(Formatted("removed the entry %s\\%s", e.name.c_str(), key.c_str()));
    }
}

void RemoveSystemEntries(const std::string &target, const Manifest &installed) {
    RemoveLeftEntries(target, &installed, Manifest(), 0);
}
