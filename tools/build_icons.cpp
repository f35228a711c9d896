// --icon FILE: an icon of the system's theme is a file of the installer,
// judged here by its own bytes so that the installer never finds one that
// the theme cannot take: a PNG's width and height (from its header) give
// its folder, SIZExSIZE; an SVG goes to "scalable".
#include <algorithm>
#include <set>

#include "build_steps.h"
#include "commands.h"
#include "tool_error.h"

namespace {

uint32_t Be32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// The theme's folder for a file's first bytes; empty, with `why`, when none.
std::string SizeOf(const std::string &name, const std::string &head, std::string &why) {
    if (name.ends_with(".svg")) {
        if (head.find("<svg") != std::string::npos)
            return "scalable";
        why = "no <svg element in its first 4 KB";
        return "";
    }
    if (!name.ends_with(".png")) {
        why = "an icon is a .png or .svg file";
        return "";
    }
    // The signature, then IHDR first: its width and height.
    if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        head.compare(12, 4, "IHDR") != 0) {
        why = "not a PNG image";
        return "";
    }
    uint32_t width = Be32(head, 16), height = Be32(head, 20);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The square sizes the theme's own index names.
    static const std::set<uint32_t> SIZES = {16, 22, 24,  32,  36,  48, 64,
                                             72, 96, 128, 192, 256, 512};
    if (width != height || !SIZES.count(width)) {
        why = "a PNG of " + size +
              " pixels; the theme takes squares of 16, 22, 24, 32, 36, "
              "48, 64, 72, 96, 128, 192, 256 or 512";
        return "";
    }
    return size;
}

} // namespace

void JudgeIcons(const SourceTree &tree, std::vector<BinLink> &icons) {
    std::set<std::string> places;
    for (BinLink &icon : icons) {
        auto file = std::find_if(tree.files.begin(), tree.files.end(), [&](const SourceFile &f) {
            return f.name == icon.program || std::ranges::count(f.hardLinks, icon.program);
        });
        std::string why, size;
        if (file == tree.files.end())
            why = "no file of the installer";
        else
            size = SizeOf(icon.program, ReadSourceStart(tree, *file, 4096), why);
        icon.name = size + "/apps/" + BaseName(icon.program);
        if (why.empty() && !IsIconPath(icon.name))
            why = "its name must hold no space";
        if (why.empty() && !places.insert(icon.name).second)
            why = "another --icon of that name and size";
        if (!why.empty())
            Fail(CLASS_USAGE, "--icon " + icon.program + ": " + why);
    }
}
