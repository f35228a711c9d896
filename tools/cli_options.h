// GNU-style options of one instkit command: "--name=value", "--name value",
// "-x value", "-xvalue", "--" ending the options, "-h"/"--help" everywhere.
#ifndef TOOLS_CLI_OPTIONS_H
#define TOOLS_CLI_OPTIONS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionSpec {
    const char *longName; // without "--"
    char shortName;       // 0: none
    bool takesValue;
};

struct ParsedOptions {
    std::map<std::string, std::string> values; // by long name; "" for flags; the last given
    std::map<std::string, std::vector<std::string>> every; // each value, in order given
    std::vector<std::string> arguments;
    bool help = false;

    bool Has(const std::string &name) const { return values.count(name) != 0; }
    std::optional<std::string> Get(const std::string &name) const;
    std::vector<std::string>
    GetAll(const std::string &name) const; // an option given again and again
};

// Throws a usage error for an unknown option or a missing value.
ParsedOptions ParseOptions(const std::vector<std::string> &args,
                           const std::vector<OptionSpec> &specs);

// What a reader takes besides --volume-dir: only options it acts on.
enum ReaderOptions : unsigned {
    READER_JSON = 1,     // --json
    READER_QUIET = 2,    // -q, --quiet
    READER_PROGRESS = 4, // --progress=auto|always|never
};

// `specs` with --volume-dir and the reader options named in `readerOptions`.
std::vector<OptionSpec> WithCommonOptions(std::vector<OptionSpec> specs, unsigned readerOptions);

#endif
