// Reading the engine's switches.
#include "switches.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "command_line.h"

const char ENGINE_USAGE[] = "[/S] [/D=folder | /DIR=folder] [/VOLDIR=folder] [/LOG[=file]]"
                            " [/NORESTART] [/LIST] [/CHECK] [/? | /HELP]";

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// `argument` begins with `name` (letters compared without case); the rest in
// `value`.
bool HasPrefix(std::string_view argument, std::string_view name, std::string &value) {
    if (argument.size() < name.size() || Upper(argument.substr(0, name.size())) != name)
        return false;
    value = std::string(argument.substr(name.size()));
    return true;
}

bool IsHelp(const std::string &upper) {
    return upper == "/?" || upper == "/HELP" || upper == "--HELP" || upper == "-H" || upper == "-?";
}

// The silent switches that other installers take, in any of the usual
// prefixes.
bool IsForeignSilentSwitch(const std::string &upper) {
    std::string_view name = upper;
    for (std::string_view prefix : {"--", "-", "/"})
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    if (name.size() == upper.size())
        return false;
    for (std::string_view known : {"SILENT", "VERYSILENT", "QUIET", "Q", "QN", "S"})
        if (name == known)
            return upper != "/S";
    return false;
}

// The command line the user meant: /S first, then the other arguments.
std::string SilentFirst(const std::string &program, const std::vector<std::string> &arguments,
                        size_t skip) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i)
        if (i != skip)
            rest.push_back(arguments[i]);
    std::string line = program + " /S";
    if (!rest.empty())
        line += " " + JoinCommandLine(rest);
    return line;
}

} // namespace

bool ParseSwitches(const char *commandTail, const std::string &program, bool silentTaken,
                   EngineSwitches &switches, std::string &error) {
    switches = EngineSwitches();
    std::vector<std::string> arguments = SplitCommandLine(commandTail ? commandTail : "");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        std::string upper = Upper(argument), value;
        if (HasPrefix(argument, "/D=", value) || HasPrefix(argument, "/DIR=", value)) {
            if (value.empty()) {
                error = "empty target folder in \"" + argument + "\": give /D=folder";
                return false;
            }
            switches.targetDir = value;
        } else if (HasPrefix(argument, "/VOLDIR=", value)) {
            switches.volumeDir = value;
        } else if (HasPrefix(argument, "/LOG=", value)) {
            if (value.empty()) {
                error = "empty log file in \"" + argument + "\": give /LOG or /LOG=file";
                return false;
            }
            switches.log = true;
            switches.logFile = value;
        } else if (upper == "/LOG") {
            switches.log = true;
        } else if (upper == "/NORESTART") {
            switches.noRestart = true;
        } else if (upper == "/LIST") {
            switches.list = true;
        } else if (upper == "/CHECK") {
            switches.check = true;
        } else if (IsHelp(upper)) {
            switches.help = true;
        } else if (upper == "/S") {
            error = "\"" + argument + "\" works only as the first switch (the launcher reads it " +
                    "before the others); type: " + SilentFirst(program, arguments, i);
            return false;
        } else if (i == 0 && silentTaken && upper == "ILENT") {
            // The launcher took the "/S" of "/SILENT" and left the rest.
            error = "\"/SILENT\" is not a switch of this installer; for an install without a "
                    "window type: " +
                    SilentFirst(program, arguments, i);
            return false;
        } else if (IsForeignSilentSwitch(upper)) {
            error = "\"" + argument +
                    "\" is not a switch of this installer; for an install without a window "
                    "type: " +
                    SilentFirst(program, arguments, i);
            return false;
        } else if (upper == "/D" || upper == "/DIR") {
            error = "\"" + argument + "\" takes its folder in the same argument: " + argument +
                    "=folder";
            return false;
        } else if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) {
            error = "\"" + argument +
                    "\" is not a switch; to install into that folder give /D=" + argument +
                    " (see /? for every switch)";
            return false;
        } else {
            error = "unknown switch \"" + argument + "\" (see /? for every switch)";
            return false;
        }
    }
    return true;
}
