// instkit's commands; each takes the arguments after its name and returns
// the exit status, throwing ToolError for failures.
#ifndef TOOLS_COMMANDS_H
#define TOOLS_COMMANDS_H

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int BuildCommand(const Args &args);
int InfoCommand(const Args &args);
int ListCommand(const Args &args);
int VerifyCommand(const Args &args);
int ExtractCommand(const Args &args);
int PreviewCommand(const Args &args);
int ManifestCommand(const Args &args);
int SignCommand(const Args &args);

// Signs INSTALLER into INSTALLER.minisig with a minisign secret key (build
// --sign, sign); refuses an installer whose further volumes its script does
// not pin.
struct PasswordSource;
void SignInstaller(const std::string &installer, const std::string &secretKey,
                   const PasswordSource &password, bool replace);
struct Installer;
void RefuseUnpinnedVolumes(const Installer &installer);

// Applies -q and --progress=auto|always|never.
struct ParsedOptions;
void ApplyProgressOption(const ParsedOptions &options);

// A path's last component, and that without its extension (a leading dot
// starts no extension): what default names are made of.
std::string BaseName(const std::string &path);
std::string StemName(const std::string &path);

#endif
