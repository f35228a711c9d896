// The judge of a script's names (see script_rules.h).
#include "script_rules.h"

#include <algorithm>
#include <string_view>

#include "name_index.h"
#include "text_escape.h"
#include "text_format.h"
#include "windows_names.h"

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

// Calls `visit` with every folder above `name`, outermost first.
template <typename Visit> void ForEachParent(std::string_view name, Visit visit) {
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
        visit(name.substr(0, slash));
}

// Whether the target takes ".." after passing through a link of the script
// (the link itself included). The system resolves that link first, so the
// ".." climbs from where it leads, not from where its name lies: "up" -> ".."
// in "d", then "d/up/.." leads above the top although the walk by names
// (SymlinkStaysInside) stays inside.
bool ClimbsPastLink(std::string_view name, std::string_view target, const NameIndex &links) {
    size_t slash = name.rfind('/');
    std::string at(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
    bool throughLink = false;
    while (!target.empty()) {
        slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (part.empty() || part == "."sv)
            continue;
        if (part == ".."sv) {
            if (throughLink)
                return true;
            size_t up = at.rfind('/');
            at.erase(up == std::string::npos ? 0 : up);
            continue;
        }
        if (!at.empty())
            at += '/';
        at.append(part);
        throughLink = throughLink || links.Contains(at);
    }
    return false;
}

} // namespace

bool IsReservedName(std::string_view name) {
    std::string folded(name);
    for (char &c : folded)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return folded == ".instkit-manifest"sv || folded == ".instkit-journal"sv ||
           folded == "uninstall"sv || folded == "uninstall.exe"sv;
}

std::vector<NameProblem> JudgeWindowsNames(const InstallScript &script) {
    std::vector<NameProblem> problems;
    NameIndex folded;                // every name once, by its fold
    std::vector<std::string> firsts; // the first name of each fold, by number
    auto judge = [&](const std::string &name) {
        std::string problem = WindowsNameProblem(name);
        if (!problem.empty()) {
            problems.push_back(
                {NameFault::Unsafe, name,
                 Formatted("%s: %s", EscapeControls(name).c_str(), problem.c_str())});
            return;
        }
        std::string fold = WindowsFoldedName(name);
        if (folded.Add(fold)) {
            firsts.push_back(name);
            return;
        }
        const std::string &first = firsts[folded.Find(fold)];
        if (first != name) // the same name twice is JudgeScriptNames' to tell
            problems.push_back(
                {NameFault::Unsafe, name,
                 Formatted("\"%s\" and \"%s\" differ only by case: one file on Windows",
                           EscapeControls(first).c_str(), EscapeControls(name).c_str())});
    };
    for (const ScriptDir &dir : script.dirs)
        judge(dir.name);
    ForEachFile(script, [&](const ScriptFile &f) {
        judge(f.name);
        for (const std::string &link : f.hardLinks)
            judge(link);
        return true;
    });
    for (const ScriptLink &link : script.links)
        judge(link.name);
    return problems;
}

std::vector<NameProblem> JudgeScriptNames(const InstallScript &script, bool windows) {
    std::vector<NameProblem> problems;
    // Folders, and everything else: files, their hard links, symbolic links.
    NameIndex folders, entries; // every safe name
    auto add = [&](const std::string &name, bool folder, const char *kind) {
        if (!IsSafeRelativeName(name)) {
            problems.push_back({NameFault::Unsafe, name,
                                Formatted("\"%s\" would leave the install folder", name.c_str())});
            return;
        }
        if (IsReservedName(name))
            problems.push_back(
                {NameFault::Clash, name,
                 Formatted("\"%s\" is a name that installs keep for themselves", name.c_str())});
        if (!(folder ? folders : entries).Add(name))
            problems.push_back({NameFault::Duplicate, name,
                                Formatted("%s \"%s\" is listed twice", kind, name.c_str())});
    };
    for (const ScriptDir &dir : script.dirs)
        add(dir.name, true, "the folder");
    ForEachFile(script, [&](const ScriptFile &f) {
        add(f.name, false, "the name");
        for (const std::string &link : f.hardLinks)
            add(link, false, "the name");
        return true;
    });
    NameIndex linkNames;
    for (const ScriptLink &link : script.links)
        linkNames.Add(link.name);
    for (const ScriptLink &link : script.links) {
        add(link.name, false, "the name");
        if (IsSafeRelativeName(link.name) && (!SymlinkStaysInside(link.name, link.target) ||
                                              ClimbsPastLink(link.name, link.target, linkNames)))
            problems.push_back(
                {NameFault::Unsafe, link.name,
                 Formatted("the link \"%s\" points outside the install folder (\"%s\")",
                           link.name.c_str(), link.target.c_str())});
    }
    // A folder that a name implies, or one the script lists, must not be
    // anything else of the script.
    // The indexes hold the names: a record visited may be gone since.
    for (const NameIndex *index : {&folders, &entries})
        for (size_t i = 0; i < index->Size(); ++i) {
            std::string_view name = index->NameAt(i);
            ForEachParent(name, [&](std::string_view parent) {
                if (entries.Contains(parent))
                    problems.push_back(
                        {NameFault::Clash, std::string(name),
                         Formatted("\"%.*s\" is not a folder, and \"%.*s\" would lie inside it",
                                   int(parent.size()), parent.data(), int(name.size()),
                                   name.data())});
            });
        }
    for (const ScriptDir &dir : script.dirs)
        if (IsSafeRelativeName(dir.name) && entries.Contains(dir.name))
            problems.push_back(
                {NameFault::Clash, dir.name,
                 Formatted("\"%s\" is both a folder and a file or link", dir.name.c_str())});
    if (windows)
        for (NameProblem &p : JudgeWindowsNames(script))
            problems.push_back(std::move(p));
    return problems;
}

RunProgram JudgeRunProgram(const InstallScript &script, bool windows) {
    const std::string &program = script.runProgram;
    if (program.empty())
        return RunProgram::None;
    if (!ForEachFile(script, [&](const ScriptFile &f) {
            return f.name != program &&
                   std::find(f.hardLinks.begin(), f.hardLinks.end(), program) == f.hardLinks.end();
        }))
        return RunProgram::ScriptFile;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool absolute = windows
                              ? (program.size() >= 3 && letter(program[0]) && program[1] == ':' &&
                                 (program[2] == '\\' || program[2] == '/')) ||
                                    program.starts_with("\\\\")
                              : program[0] == '/';
    return absolute ? RunProgram::Absolute : RunProgram::Refused;
}

std::string RunProgramRefusal(const InstallScript &script) {
    return "the program to run \"" + EscapeControls(script.runProgram) +
           "\" is neither a file of the installer nor an absolute path (a bare command would "
           "be looked for along a search path and in the current folder)";
}
