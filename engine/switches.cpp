// Reading the engine's switches.
#include "switches.h"

#include <cctype>
#include <string_view>

#include "command_line.h"

const char ENGINE_USAGE[] =
    "usage: INSTALLER [/S] [/D=folder | /DIR=folder] [/VOLDIR=folder] [/LOG[=file]]"
    " [/NORESTART] [/?]";

namespace {

// `argument` begins with `name` (letters compared without case); the rest in
// `value`.
bool HasPrefix(std::string_view argument, std::string_view name, std::string &value) {
    if (argument.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(argument[i])) != name[i])
            return false;
    value = std::string(argument.substr(name.size()));
    return true;
}

} // namespace

bool ParseSwitches(const char *commandTail, EngineSwitches &switches, std::string &error) {
    switches = EngineSwitches();
    for (const std::string &argument : SplitCommandLine(commandTail ? commandTail : "")) {
        std::string value;
        if (HasPrefix(argument, "/D=", value) || HasPrefix(argument, "/DIR=", value)) {
            if (value.empty()) {
                error = "empty target folder in \"" + argument + "\"";
                return false;
            }
            switches.targetDir = value;
        } else if (HasPrefix(argument, "/VOLDIR=", value)) {
            switches.volumeDir = value;
        } else if (HasPrefix(argument, "/LOG=", value)) {
            switches.log = true;
            switches.logFile = value;
        } else if (HasPrefix(argument, "/LOG", value) && value.empty()) {
            switches.log = true;
        } else if (HasPrefix(argument, "/NORESTART", value) && value.empty()) {
            switches.noRestart = true;
        } else if (argument == "/?") {
            switches.usage = true;
        } else {
            error = "unknown switch \"" + argument + "\"; " + ENGINE_USAGE;
            return false;
        }
    }
    return true;
}
