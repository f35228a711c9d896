// Reading the engine's switches.
#include "switches.h"

#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "text_format.h"
#include "window_text.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

const char ENGINE_USAGE[] = "[/S] [/D=folder | /DIR=folder] [/VOLDIR=folder] [/LOG[=file]]"
                            " [/NORESTART] [/REPLACE] [/UNINSTALL] [/LIST] [/CHECK] [/? | /HELP]";

namespace {

// A silent switch of other installers, and the command line meant.
constexpr char FOREIGN_SILENT[] =
    "\"%s\" is not a switch of this installer; for an install without a window type: %s";

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// `argument` begins with `name` (letters compared without case); the rest in
// `value`.
bool HasPrefix(std::string_view argument, std::string_view name, std::string &value) {
    // The name must be given in capitals, since only the argument's letters are raised:
    // "/dir=C:\x" against "/DIR=" leaves "C:\x". On a mismatch the value is not touched, so one
    // string can serve a chain of tests.
    if (argument.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(argument[i])) != name[i])
            return false;
    value.assign(argument.substr(name.size()));
    return true;
}

// The switches that take no value, and the flag each sets.
struct Flag {
    char name[12];
    bool EngineSwitches::*set;
};
constexpr Flag FLAGS[] = {
    {"/LOG", &EngineSwitches::log},         {"/NORESTART", &EngineSwitches::noRestart},
    {"/LIST", &EngineSwitches::list},       {"/CHECK", &EngineSwitches::check},
    {"/REPLACE", &EngineSwitches::replace}, {"/UNINSTALL", &EngineSwitches::uninstall},
    {"/?", &EngineSwitches::help},          {"/HELP", &EngineSwitches::help},
    {"--HELP", &EngineSwitches::help},      {"-H", &EngineSwitches::help},
    {"-?", &EngineSwitches::help},
};

// The switch without a value that `upper` is; null for none.
const Flag *FlagSwitch(const std::string &upper) {
    for (const Flag &flag : FLAGS)
        if (upper == flag.name)
            return &flag;
    return nullptr;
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
            return upper != "/S"sv;
    return false;
}

// The command line the user meant: /S first, then the other arguments.
std::string SilentFirst(const std::string &program, const std::vector<std::string> &arguments,
                        size_t skip) {
    std::vector<std::string> rest;
    // The refused argument is left out by position, not by text. For "/LOG /VERYSILENT" with skip
    // 1, the line becomes the program, "/S" and "/LOG".
    for (size_t i = 0; i < arguments.size(); ++i)
        if (i != skip)
            rest.push_back(arguments[i]);
    std::string line = program + " /S";
    if (!rest.empty()) {
        line += ' ';
        line += JoinCommandLine(rest);
    }
    return line;
}

} // namespace

bool ParseSwitches(const char *commandTail, const std::string &program, bool silentTaken,
                   EngineSwitches &switches, std::string &error) {
    // Made anew in place: a move assignment of every member is larger code.
    std::destroy_at(&switches);
    std::construct_at(&switches);
    std::vector<std::string> arguments = SplitCommandLine(commandTail ? commandTail : "");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const char *arg = argument.c_str();
        std::string upper = Upper(argument), value;
        if (HasPrefix(argument, "/D="sv, value) || HasPrefix(argument, "/DIR="sv, value)) {
            if (value.empty()) {
                Format(error, "empty target folder in \"%s\": give /D=folder", arg);
                return false;
            }
            switches.targetDir = Utf8OfArgument(value);
        } else if (HasPrefix(argument, "/FINISH="sv, value)) {
            switches.finish = value;
        } else if (HasPrefix(argument, "/VOLDIR="sv, value)) {
            switches.volumeDir = Utf8OfArgument(value);
        } else if (HasPrefix(argument, "/LOG="sv, value)) {
            if (value.empty()) {
                Format(error, "empty log file in \"%s\": give /LOG or /LOG=file", arg);
                return false;
            }
            switches.log = true;
            switches.logFile = Utf8OfArgument(value);
        } else if (const Flag *flag = FlagSwitch(upper)) {
            switches.*flag->set = true;
        } else if (upper == "/S"sv) {
            switches.silentMeant = true;
            Format(error,
                   "\"%s\" works only as the first switch (the launcher reads it "
                   "before the others); type: %s",
                   arg, SilentFirst(program, arguments, i).c_str());
            return false;
        } else if (i == 0 && silentTaken && upper == "ILENT"sv) {
            // The launcher took the "/S" of "/SILENT" and left the rest.
            switches.silentMeant = true;
            Format(error, FOREIGN_SILENT, "/SILENT", SilentFirst(program, arguments, i).c_str());
            return false;
        } else if (IsForeignSilentSwitch(upper)) {
            switches.silentMeant = true;
            Format(error, FOREIGN_SILENT, arg, SilentFirst(program, arguments, i).c_str());
            return false;
        } else if (upper == "/D"sv || upper == "/DIR"sv) {
            Format(error, "\"%s\" takes its folder in the same argument: %s=folder", arg, arg);
            return false;
        } else if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) {
            Format(error,
                   "\"%s\" is not a switch; to install into that folder give /D=%s (see "
                   "/? for every switch)",
                   arg, arg);
            return false;
        } else {
            Format(error, "unknown switch \"%s\" (see /? for every switch)", arg);
            return false;
        }
    }
    return true;
}
