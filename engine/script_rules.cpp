// The judge of a script's names (see script_rules.h).
#include "script_rules.h"

#include <string_view>
#include <unordered_set>

namespace {

std::string Quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// Calls `visit` with every folder above `name`, outermost first.
template <typename Visit> void ForEachParent(std::string_view name, Visit visit) {
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
        visit(name.substr(0, slash));
}

} // namespace

std::vector<NameProblem> JudgeScriptNames(const InstallScript &script) {
    std::vector<NameProblem> problems;
    // Folders, and everything else: files, their hard links, symbolic links.
    std::unordered_set<std::string_view> folders, entries;
    std::vector<std::string_view> names; // every safe name, folders first
    auto add = [&](const std::string &name, bool folder, const char *kind) {
        if (!IsSafeRelativeName(name)) {
            problems.push_back(
                {NameFault::Unsafe, name, Quoted(name) + " would leave the install folder"});
            return;
        }
        if (!(folder ? folders : entries).insert(name).second)
            problems.push_back({NameFault::Duplicate, name,
                                std::string(kind) + " " + Quoted(name) + " is listed twice"});
        names.push_back(name);
    };
    for (const ScriptDir &dir : script.dirs)
        add(dir.name, true, "the folder");
    for (const ScriptFile &f : script.files) {
        add(f.name, false, "the name");
        for (const std::string &link : f.hardLinks)
            add(link, false, "the name");
    }
    for (const ScriptLink &link : script.links) {
        add(link.name, false, "the name");
        if (IsSafeRelativeName(link.name) && !SymlinkStaysInside(link.name, link.target))
            problems.push_back({NameFault::Unsafe, link.name,
                                "the link " + Quoted(link.name) +
                                    " points outside the install folder (" + Quoted(link.target) +
                                    ")"});
    }
    // A folder that a name implies, or one the script lists, must not be
    // anything else of the script.
    for (std::string_view name : names) {
        ForEachParent(name, [&](std::string_view parent) {
            if (entries.count(parent))
                problems.push_back({NameFault::Clash, std::string(name),
                                    Quoted(parent) + " is not a folder, and " + Quoted(name) +
                                        " would lie inside it"});
        });
    }
    for (const ScriptDir &dir : script.dirs)
        if (IsSafeRelativeName(dir.name) && entries.count(dir.name))
            problems.push_back({NameFault::Clash, dir.name,
                                Quoted(dir.name) + " is both a folder and a file or link"});
    return problems;
}
