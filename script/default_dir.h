// Where an installer installs when no folder is given (/D=): the script's
// default folder, resolved by the rule of the system the installer runs on,
// which does not depend on the folder the user runs it from:
//
//   POSIX:    /path      as it stands
//             ~, ~/path  in $HOME
//             path       under /opt for root, under $HOME/.local/opt for anyone else
//   Windows:  C:\path, \\server\share\path   as it stands
//             ~, ~/path                      in %USERPROFILE%
//             path                           under %LOCALAPPDATA%\Programs: installing
//                                            for the user needs no administrator
//
// The engine uses its host's rule; instkit judges and shows a folder by the
// rule of the installer's target, whatever host it runs on.
#ifndef ENGINE_DEFAULT_DIR_H
#define ENGINE_DEFAULT_DIR_H

#include <string>
#include <string_view>

enum class FolderRule { Posix, Windows };
#ifdef _WIN32
inline constexpr FolderRule HOST_FOLDER_RULE = FolderRule::Windows;
#else
inline constexpr FolderRule HOST_FOLDER_RULE = FolderRule::Posix;
#endif

// The rule in one sentence, for help texts.
const char *DefaultFolderRule(FolderRule rule = HOST_FOLDER_RULE);

// A folder that the rule takes as it stands.
bool IsAbsoluteFolder(std::string_view folder, FolderRule rule = HOST_FOLDER_RULE);

// A default folder that the rule puts under /opt, $HOME/.local/opt or
// %LOCALAPPDATA%\Programs (not absolute, not "~" or "~/...").
bool IsRelativeDefaultFolder(std::string_view defaultDir, FolderRule rule = HOST_FOLDER_RULE);

// The folder for this process's user by the host's rule ($HOME and the
// effective user id; %USERPROFILE% and %LOCALAPPDATA%). False with the reason
// in `error` when there is none (no default folder, or a folder of the user's
// needed and not an absolute path).
bool ResolveDefaultFolder(std::string_view defaultDir, std::string &folder, std::string &error);

// The POSIX rule for a given $HOME (null when unset) and user.
bool ResolveDefaultFolderFor(std::string_view defaultDir, const char *home, bool root,
                             std::string &folder, std::string &error);

// The Windows rule for a given %USERPROFILE% and %LOCALAPPDATA% (null when
// unset; each must be absolute when it is needed).
bool ResolveWindowsDefaultFolderFor(std::string_view defaultDir, const char *profile,
                                    const char *localAppData, std::string &folder,
                                    std::string &error);

// Where a Windows installer goes without /D=, as the build host can say it:
// "%LOCALAPPDATA%\Programs\NAME", "%USERPROFILE%\x" or the absolute folder.
// Empty for no default folder.
std::string WindowsDefaultFolderShown(std::string_view defaultDir);

// A folder of the installer's command line (/D=, /VOLDIR=): a leading "~" or
// "~/" is the home folder, as the shell makes it of --default-dir's; any other
// as it stands. False with the reason in `error` when the home is needed and
// is not an absolute path.
bool ExpandHomeFolder(std::string_view folder, std::string &expanded, std::string &error);

#endif
