// The system's lists on Windows (product_life.h): the product's entry in
// Add/Remove Programs, under HKCU, or HKLM when the installer runs elevated
// (for all users), at Software\Microsoft\Windows\CurrentVersion\Uninstall\ID.
// An entry of that id whose InstallLocation is another folder is another
// install's: never replaced or removed.
#include <cstdint>
#include <cstring>

#include "engine_state.h"
#include "product_life.h"
#include "text_escape.h"
#include "text_format.h"
#include "windows.h"
#include <winreg.h>

namespace {

std::string KeyPath() {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
           ProductId(engineRun.script);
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
    return name == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The folder the entry at `hive` names, empty when there is none.
std::string InstallLocation(HKEY hive, const std::string &key) {
    char value[MAX_PATH] = "";
    DWORD size = sizeof value - 1, type = 0;
    HKEY open = nullptr;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_QUERY_VALUE, &open) != ERROR_SUCCESS)
        return std::string();
    LONG r = RegQueryValueExA(open, "InstallLocation", nullptr, &type,
                              reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(open);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::string(value, strnlen(value, size))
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

bool SetPath(HKEY key, const char *name, const std::string &path) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                          DWORD(path.size() + 1)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char *name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// Folders by Windows' rule for names: case ignored.
bool SameFolder(const std::string &a, const std::string &b) {
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

} // namespace

std::string FullPath(const std::string &target) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(target.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : target;
}

void PlanSystemEntries(const std::string &target, const Manifest *, Manifest &now) {
    std::string hive = Elevated() ? "HKLM" : "HKCU", there = InstallLocation(Hive(hive), KeyPath());
    if (!there.empty() && !SameFolder(there, target)) {
        Say(Formatted("the entry %s\\%s is not replaced: it is the install in %s", hive.c_str(),
                      KeyPath().c_str(), there.c_str()));
        return;
    }
    now.systemEntries.push_back({SystemKind::Registry, hive, {}, {}});
}

void WriteSystemEntries(const std::string &target, const Manifest *, const Manifest &now) {
    const InstallScript &script = engineRun.script;
    for (const SystemEntry &e : now.systemEntries) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(Hive(e.name), KeyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            Say(Formatted("cannot make the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
            continue;
        }
        uint64_t bytes = 0;
        for (const ScriptFile &f : script.files)
            bytes += f.size;
        std::string uninstaller = "\"" + target + "\\" + UNINSTALLER_NAME + "\"";
        bool ok = SetText(key, "DisplayName", script.product) &&
                  SetText(key, "DisplayVersion", script.productVersion) &&
                  SetText(key, "Publisher", script.publisher) &&
                  SetPath(key, "InstallLocation", target) &&
                  SetPath(key, "UninstallString", uninstaller) &&
                  SetPath(key, "QuietUninstallString", uninstaller + " /S") &&
                  SetPath(key, "DisplayIcon", target + "\\" + UNINSTALLER_NAME + ",0") &&
                  SetNumber(key, "EstimatedSize", DWORD((bytes + 1023) / 1024)) &&
                  SetNumber(key, "NoModify", 1) && SetNumber(key, "NoRepair", 1);
        RegCloseKey(key);
        if (ok)
            Log(Formatted("installed the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
        else
            Say(Formatted("cannot write the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
    }
}

void RemoveSystemEntries(const std::string &target, const Manifest &installed) {
    for (const SystemEntry &e : installed.systemEntries) {
        if (e.kind != SystemKind::Registry ||
            !SameFolder(InstallLocation(Hive(e.name), KeyPath()), target))
            continue;
        if (RegDeleteKeyA(Hive(e.name), KeyPath().c_str()) == ERROR_SUCCESS)
            Log(Formatted("removed the entry %s\\%s", e.name.c_str(), KeyPath().c_str()));
    }
}
