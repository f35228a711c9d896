// Where an installer installs when no folder is given (/D=): the script's
// default folder, resolved by one rule that does not depend on the folder the
// user runs it from:
//
//   /path      as it stands
//   ~, ~/path  in $HOME
//   path       under /opt for root, under $HOME/.local/opt for anyone else
//
// The engine, `instkit info` and `instkit build`'s warning share it.
#ifndef ENGINE_DEFAULT_DIR_H
#define ENGINE_DEFAULT_DIR_H

#include <string>
#include <string_view>

// The rule in one sentence, for help texts.
extern const char DEFAULT_FOLDER_RULE[];

// A default folder that the rule puts under /opt or $HOME/.local/opt (not
// absolute, not starting with "~/" and not "~").
bool IsRelativeDefaultFolder(std::string_view defaultDir);

// The folder for this process's user ($HOME, the effective user id). False
// with the reason in `error` when there is none (no default folder, or $HOME
// needed and not an absolute path).
bool ResolveDefaultFolder(std::string_view defaultDir, std::string &folder, std::string &error);

// A folder of the installer's command line (/D=, /VOLDIR=): a leading "~" or
// "~/" is the home folder, as the shell makes it of --default-dir's; any other
// as it stands. False with the reason in `error` when the home is needed and
// is not an absolute path.
bool ExpandHomeFolder(std::string_view folder, std::string &expanded, std::string &error);

// The same for a given $HOME (null when unset) and user.
bool ResolveDefaultFolderFor(std::string_view defaultDir, const char *home, bool root,
                             std::string &folder, std::string &error);

#endif
