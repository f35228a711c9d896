// Resolving the script's default folder (rules in default_dir.h). Both rules
// are plain text work, built on every host: instkit judges an installer by
// the rule of the system it is for.
#include "default_dir.h"

#include <cstdlib>
#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "text_escape.h"
#include "text_format.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

bool StartsInHome(std::string_view dir, FolderRule rule) {
    return dir == "~"sv || dir.starts_with("~/") ||
           (rule == FolderRule::Windows && dir.starts_with("~\\"));
}

bool IsSeparator(char c, FolderRule rule) {
    return c == '/' || (rule == FolderRule::Windows && c == '\\');
}

// `base` and `rest` with one separator between them (the rule's own).
std::string Join(std::string_view base, std::string_view rest, FolderRule rule) {
    std::string path(base);
    size_t keep = rule == FolderRule::Posix ? 1 : 0; // "/" stays "/"
    while (path.size() > keep && IsSeparator(path.back(), rule))
        path.pop_back();
    while (!rest.empty() && IsSeparator(rest.front(), rule))
        rest.remove_prefix(1);
    if (!rest.empty() && path != "/"sv)
        path += rule == FolderRule::Windows ? '\\' : '/';
    path.append(rest);
    return path;
}

std::string NoDefault() {
    return "the installer names no default folder: give /D=folder";
}

// What both systems' rules settle alike: no folder at all (an error), or one
// given in full (taken as it stands). Empty when the rule's own cases decide.
std::optional<bool> AsGiven(std::string_view defaultDir, FolderRule rule, std::string &folder,
                            std::string &error) {
    if (defaultDir.empty()) {
        error = NoDefault();
        return false;
    }
    if (IsAbsoluteFolder(defaultDir, rule)) {
        folder = defaultDir;
        return true;
    }
    return std::nullopt;
}

} // namespace

const char *DefaultFolderRule(FolderRule rule) {
    return rule == FolderRule::Windows
               ? "a relative default folder goes under %LOCALAPPDATA%\\Programs; ~/ stands for "
                 "%USERPROFILE%"
               : "a relative default folder goes under /opt for root and under $HOME/.local/opt "
                 "for other users; ~/ stands for $HOME";
}

bool IsAbsoluteFolder(std::string_view dir, FolderRule rule) {
    if (rule == FolderRule::Posix)
        return dir.starts_with('/');
    return dir.starts_with("\\\\") || dir.starts_with("//") ||
           (dir.size() >= 3 && dir[1] == ':' && IsSeparator(dir[2], rule));
}

bool IsRelativeDefaultFolder(std::string_view defaultDir, FolderRule rule) {
    return !defaultDir.empty() && !IsAbsoluteFolder(defaultDir, rule) &&
           !StartsInHome(defaultDir, rule);
}

bool ResolveDefaultFolderFor(std::string_view defaultDir, const char *home, bool root,
                             std::string &folder, std::string &error) {
    constexpr FolderRule rule = FolderRule::Posix;
    if (std::optional<bool> settled = AsGiven(defaultDir, rule, folder, error))
        return *settled;
    bool inHome = StartsInHome(defaultDir, rule);
    if (!inHome && root) {
        folder = Join("/opt", defaultDir, rule);
        return true;
    }
    if (home == nullptr || home[0] != '/') {
        Format(error, "\"%.*s\" needs $HOME, which is %s: give /D=folder", int(defaultDir.size()),
               defaultDir.data(), home ? "not an absolute path" : "not set");
        return false;
    }
    folder = inHome ? Join(home, defaultDir.substr(1), rule)
                    : Join(Join(home, ".local/opt", rule), defaultDir, rule);
    return true;
}

bool ResolveWindowsDefaultFolderFor(std::string_view defaultDir, const char *profile,
                                    const char *localAppData, std::string &folder,
                                    std::string &error) {
    constexpr FolderRule rule = FolderRule::Windows;
    if (std::optional<bool> settled = AsGiven(defaultDir, rule, folder, error))
        return *settled;
    bool inHome = StartsInHome(defaultDir, rule);
    const char *base = inHome ? profile : localAppData;
    if (base == nullptr || !IsAbsoluteFolder(base, rule)) {
        Format(error, "\"%.*s\" needs %s, which is not an absolute folder: give /D=folder",
               int(defaultDir.size()), defaultDir.data(),
               inHome ? "%USERPROFILE%" : "%LOCALAPPDATA%");
        return false;
    }
    folder = inHome ? Join(base, defaultDir.substr(1), rule)
                    : Join(Join(base, "Programs", rule), defaultDir, rule);
    return true;
}

std::string WindowsDefaultFolderShown(std::string_view defaultDir) {
    constexpr FolderRule rule = FolderRule::Windows;
    if (defaultDir.empty() || IsAbsoluteFolder(defaultDir, rule))
        return std::string(defaultDir);
    if (StartsInHome(defaultDir, rule))
        return Join("%USERPROFILE%", defaultDir.substr(1), rule);
    return Join("%LOCALAPPDATA%\\Programs", defaultDir, rule);
}

#ifdef _WIN32
// The variable as UTF-8, the engine's paths (its narrow form is in the ANSI
// code page); empty when it is not set.
static std::string Variable(const wchar_t *name) {
    std::string utf8;
    for (const wchar_t *p = _wgetenv(name); p != nullptr && *p; ++p) {
        char32_t code = static_cast<char16_t>(*p);
        if (code >= 0xD800 && code < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(*++p) - 0xDC00);
        else if (code >= 0xD800 && code < 0xE000)
            code = 0xFFFD; // a lone surrogate
        AppendUtf8(utf8, code);
    }
    return utf8;
}
#endif

bool ResolveDefaultFolder(std::string_view defaultDir, std::string &folder, std::string &error) {
#ifdef _WIN32
    const std::string profile = Variable(L"USERPROFILE"), local = Variable(L"LOCALAPPDATA");
    return ResolveWindowsDefaultFolderFor(defaultDir, profile.empty() ? nullptr : profile.c_str(),
                                          local.empty() ? nullptr : local.c_str(), folder, error);
#else
    return ResolveDefaultFolderFor(defaultDir, std::getenv("HOME"), geteuid() == 0, folder, error);
#endif
}

bool ExpandHomeFolder(std::string_view folder, std::string &expanded, std::string &error) {
    if (StartsInHome(folder, HOST_FOLDER_RULE))
        return ResolveDefaultFolder(folder, expanded, error);
    expanded = folder;
    return true;
}
