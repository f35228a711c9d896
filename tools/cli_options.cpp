// Parsing one command's options.
#include "cli_options.h"

#include "tool_error.h"

namespace {

// Turns a command's arguments into a ParsedOptions, guided by the command's table of OptionSpec.
// ParseOptions goes through them once, looks each option up by its long or short name, and files
// its value under the long name, so both spellings end in the same entry. WithCommonOptions
// extends a table before it is parsed.
const OptionSpec *FindLong(const std::vector<OptionSpec> &specs, const std::string &name) {
    for (const OptionSpec &s : specs)
        if (name == s.longName)
            return &s;
    return nullptr;
}

const OptionSpec *FindShort(const std::vector<OptionSpec> &specs, char name) {
    for (const OptionSpec &s : specs)
        if (s.shortName == name)
            return &s;
    return nullptr;
}

} // namespace

std::optional<std::string> ParsedOptions::Get(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> ParsedOptions::GetAll(const std::string &name) const {
    auto it = every.find(name);
    return it == every.end() ? std::vector<std::string>() : it->second;
}

ParsedOptions ParseOptions(const std::vector<std::string> &args,
                           const std::vector<OptionSpec> &specs) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            // Whatever follows "--" is an argument, even if it starts with a dash.
            parsed.arguments.insert(parsed.arguments.end(), args.begin() + i + 1, args.end());
            break;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        // A lone "-" and an empty string count as arguments; the length test also guards `arg[1]`
        // below.
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.arguments.push_back(arg);
            continue;
        }
        const OptionSpec *spec;
        std::optional<std::string> value;
        if (arg[1] == '-') {
            size_t eq = arg.find('=');
            // Splits at the first '=', so a value may contain more of them: "--progress=auto" has
            // it at 10, giving the 8 characters "progress".
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            spec = FindLong(specs, name);
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            if (spec && !spec->takesValue && value)
                Fail(CLASS_USAGE, "option --" + name + " takes no value");
        } else {
            spec = FindShort(specs, arg[1]);
            if (arg.size() > 2) {
                // Text after the letter can only be a value: "-Cdir" gives "dir", while flags
                // cannot be joined as in "-qf".
                if (!spec || !spec->takesValue)
                    Fail(CLASS_USAGE, "unknown option " + arg);
                value = arg.substr(2);
            }
        }
        if (!spec)
            Fail(CLASS_USAGE, "unknown option " + arg + " (see --help)");
        if (spec->takesValue && !value) {
            if (i + 1 >= args.size())
                Fail(CLASS_USAGE, "option " + arg + " needs a value");
            // Takes the next argument whatever it looks like, even "--" or another option.
            value = args[++i];
        }
        parsed.values[spec->longName] = value.value_or("");
        parsed.every[spec->longName].push_back(value.value_or(""));
    }
    return parsed;
}

std::vector<OptionSpec> WithCommonOptions(std::vector<OptionSpec> specs, unsigned readerOptions) {
    specs.push_back({"volume-dir", 0, true});
    if (readerOptions & READER_QUIET)
        specs.push_back({"quiet", 'q', false});
    if (readerOptions & READER_PROGRESS)
        specs.push_back({"progress", 0, true});
    if (readerOptions & READER_JSON)
        specs.push_back({"json", 0, false});
    return specs;
}
