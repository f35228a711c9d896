// Arbitrary bytes through the install script's parser, version 1 or 2.
//
// Two checks on every script that parses:
//  - the names: a judge of its own, written here without the product's code,
//    says which names stay inside the install folder; a name that the
//    product's rules let through and this judge refuses aborts. Symbolic
//    links are resolved as the system resolves them, through the script's
//    other links, so a chain of links that leads out is caught too;
//  - the round trip: the script written by WriteInstallScript parses back to
//    the same script, and writing that gives the same text.
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "install_script.h"
#include "script_rules.h"

namespace {

using Parts = std::vector<std::string>;

Parts Split(std::string_view name) {
    Parts parts;
    size_t start = 0;
    while (true) {
        size_t slash = name.find('/', start);
        parts.emplace_back(name.substr(start, slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

std::string Join(const Parts &parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

// A name that is a path below the install folder and nothing else.
bool JudgeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    for (const std::string &part : Split(name))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

// Walks `target` from the folder `at` (components below the top) as the
// system resolves it, following the script's own links (`links`: name to
// target) wherever a component names one, and leaves `at` where it leads;
// false when any step goes above the top. Past `budget` links the system
// gives up (ELOOP) and reaches nothing: that is inside.
bool Resolve(Parts &at, std::string_view target, const std::map<std::string, std::string> &links,
             int &budget) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos)
        return false;
    for (const std::string &part : Split(target)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        auto link = links.find(Join(at, at.size()));
        if (link == links.end())
            continue;
        if (--budget < 0)
            return true;
        at.pop_back();
        if (!Resolve(at, link->second, links, budget))
            return false;
        if (budget < 0)
            return true;
    }
    return true;
}

bool operator==(const ScriptTime &a, const ScriptTime &b) {
    return a.known == b.known && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

bool SameScript(const InstallScript &a, const InstallScript &b) {
    if (a.version != b.version || a.product != b.product || a.productId != b.productId ||
        a.productVersion != b.productVersion || a.publisher != b.publisher ||
        a.description != b.description || a.defaultDir != b.defaultDir ||
        a.runProgram != b.runProgram || a.runArgs != b.runArgs || a.restart != b.restart ||
        a.volumeStarts != b.volumeStarts || a.dirs.size() != b.dirs.size() ||
        a.files.size() != b.files.size() || a.links.size() != b.links.size())
        return false;
    for (size_t i = 0; i < a.dirs.size(); ++i)
        if (a.dirs[i].name != b.dirs[i].name || a.dirs[i].mode != b.dirs[i].mode ||
            !(a.dirs[i].mtime == b.dirs[i].mtime))
            return false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const ScriptFile &f = a.files[i], &g = b.files[i];
        if (f.name != g.name || f.size != g.size || f.packed != g.packed || f.crc != g.crc ||
            f.volume != g.volume || f.offset != g.offset || f.executable != g.executable ||
            f.mode != g.mode || !(f.mtime == g.mtime) || f.hardLinks != g.hardLinks)
            return false;
    }
    for (size_t i = 0; i < a.links.size(); ++i)
        if (a.links[i].name != b.links[i].name || a.links[i].target != b.links[i].target ||
            !(a.links[i].mtime == b.links[i].mtime))
            return false;
    return true;
}

// Every name of the script that the product accepts must pass the judge; a
// script the product accepts whole must have every link lead inside.
void CheckNames(const InstallScript &script) {
    std::vector<const std::string *> names;
    for (const ScriptDir &d : script.dirs)
        names.push_back(&d.name);
    for (const ScriptFile &f : script.files) {
        names.push_back(&f.name);
        for (const std::string &h : f.hardLinks)
            names.push_back(&h);
    }
    for (const ScriptLink &l : script.links)
        names.push_back(&l.name);
    for (const std::string *name : names)
        if (IsSafeRelativeName(*name) && !JudgeName(*name))
            abort();
    if (!JudgeScriptNames(script).empty())
        return;
    std::map<std::string, std::string> links;
    for (const ScriptLink &l : script.links)
        links[l.name] = l.target;
    for (const ScriptLink &l : script.links) {
        if (!JudgeName(l.name))
            abort();
        Parts folder = Split(l.name);
        folder.pop_back();
        int budget = 40; // the system's limit on links in one resolution
        if (!Resolve(folder, l.target, links, budget))
            abort();
    }
    for (const std::string *name : names)
        if (!JudgeName(*name))
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    InstallScript script;
    std::string error;
    if (!ParseInstallScript(text, script, error)) {
        if (error.empty())
            abort(); // a refusal must say why
        return 0;
    }
    CheckNames(script);

    // Read by reference, its files visited are the records read whole.
    InstallScript byReference;
    if (!ParseInstallScript(text, byReference, error, true))
        abort();
    std::vector<ScriptFile> visited;
    ForEachFile(byReference, [&](const ScriptFile &f) {
        visited.push_back(f);
        return true;
    });
    InstallScript copy = script;
    copy.files = std::move(visited);
    if (WriteInstallScript(copy) != WriteInstallScript(script))
        abort();

    std::string written = WriteInstallScript(script);
    InstallScript again;
    if (!ParseInstallScript(written, again, error) || !SameScript(script, again) ||
        WriteInstallScript(again) != written)
        abort();
    return 0;
}
