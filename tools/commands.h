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

// Applies -q and --progress=auto|always|never.
struct ParsedOptions;
void ApplyProgressOption(const ParsedOptions &options);

#endif
