// build: an installer from folders and files.
//
// Layout: the launcher image (its payload slot set), the 34-byte header, the
// install script (stream 1), the engine (stream 2), then one stream per file
// in sorted name order. Same inputs give the same bytes, whatever the number
// of threads: no time of the build, no order from the file system (the
// files' own modes and times are part of the inputs).
//
// The steps are declared in build_steps.h, each in a file of its own.
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "build_steps.h"
#include "cli_options.h"
#include "commands.h"
#include "installer_reader.h"
#include "signature.h"
#include "tool_error.h"

namespace {

// Turns the arguments of the build command into a finished installer, with a signature if one is
// asked for. The help text and the option table describe the command, and BuildCommand runs the
// steps in a fixed order. The settings pass through nearly all of them: the options start the
// install script inside, the walked tree adds folders and links, and packing adds the files and
// the digest of the streams. Checks that need no compressed data come before packing, so most
// mistakes are reported before the long work. The script must be complete when the layout is
// settled, because it lies in front of the packed files.
const char BUILD_HELP[] =
    "usage: instkit build -o OUT [options] SOURCE...\n"
    "An installer from folders (their contents) and files.\n"
    "  -o, --output OUT          the installer; further volumes are OUT.2, OUT.3, ...\n"
    "  -f, --force               replace an existing OUT (and remove its old volumes)\n"
    "  --window-mode MODE        maximized (default), three-quarter, hidden-full, hidden\n"
    "  --caption / --no-caption  captioned window with a close button (default) or a popup\n"
    "  --palette                 build the gradient palette on 8-bit displays\n"
    "  --no-gradient             paint no gradient\n"
    "  --gradient-start R,G,B    top band colour (default 0,0,255); also #RRGGBB\n"
    "  --gradient-end R,G,B      bottom band colour (default 0,0,0)\n"
    "  --framing plain|zip       stream framing (default plain)\n"
    "  --compressor NAME         libdeflate (default) or zlib\n"
    "  --level N                 Deflate level, 0-12 with libdeflate, 0-9 with zlib (default 9)\n"
    "  --independent-streams     pack every file on its own, not against the files before\n"
    "                            it (larger on many small files; each stream decodes alone)\n"
    "  -j, --jobs N              threads that compress (default: one per core)\n"
    "  --volume-size SIZE        at most SIZE bytes per volume (suffix K, M or G;\n"
    "                            at most 2G - 1, which is also where a larger payload is cut)\n"
    "  --exclude PATTERN         leave out matching entries (a pattern without '/' matches\n"
    "                            the last part of a name, one with '/' the whole name); again\n"
    "  --files-from FILE         only the names FILE lists (one a line, relative to the\n"
    "                            SOURCE folders; a folder takes its contents)\n"
    "  --special-modes           keep setuid, setgid and sticky bits (said for each)\n"
    "  --follow-outside-links    store a link that leaves the tree as the file it points to\n"
    "  --links-as-copies         Windows targets: store links and hard links as copies of\n"
    "                            their files (without it they are refused)\n"
    "  --name NAME               product name (default: OUT without extension)\n"
    "  --id ID                   the product's identity: an upgrade replaces an install of\n"
    "                            the same id (default: from NAME, lowered, '-' for others)\n"
    "  --version VERSION         the product's version (1.2.3; a downgrade is said)\n"
    "  --publisher NAME          who makes it\n"
    "  --description TEXT        what it is, in a few words\n"
    "  --desktop-entry FILE      install FILE.desktop into the menus of the system\n"
    "                            (@TARGET@ in it: the install folder); again for more\n"
    "  --bin-link NAME=PROGRAM   a command NAME linked to PROGRAM (a file of the\n"
    "                            installer) in ~/.local/bin or /usr/local/bin; again\n"
    "  --icon FILE               FILE (a file of the installer: a square PNG, or an\n"
    "                            SVG) into the icon theme, where Icon=NAME of a desktop\n"
    "                            entry finds it (NAME: FILE's name without .png); again\n"
    "  --shortcut NAME=PROGRAM   Windows: a Start-menu shortcut NAME to PROGRAM (a file of\n"
    "                            the installer), the user's or all users'; again for more\n"
    "  --default-dir DIR         folder installed into without /D= (default: NAME)\n"
    "  --run PROGRAM             start PROGRAM (a file of the installer, or an absolute\n"
    "                            path; never a bare command) after installing\n"
    "  --run-args ARGS           its arguments\n"
    "  --restart                 ask for a restart after installing\n"
    "  --target TARGET           linux-x64, windows-x64 or windows-x86 (default: this host)\n"
    "  --require-administrator   Windows: the installer asks to run as administrator\n"
    "  --launcher FILE           another build of the launcher\n"
    "  --engine FILE             another build of the engine\n"
    "  --sign SECRET             also write OUT.minisig with this minisign secret key\n"
    "  --password-file FILE      the key's password on the first line (else\n"
    "                            INSTKIT_KEY_PASSWORD, else the terminal)\n"
    "  -q, --quiet               no summary\n";

// One line per option; the long name is what ReadBuildOptions asks for.
const std::vector<OptionSpec> BUILD_OPTIONS = {
    {"output", 'o', true},
    {"force", 'f', false},
    {"window-mode", 0, true},
    {"caption", 0, false},
    {"no-caption", 0, false},
    {"palette", 0, false},
    {"no-gradient", 0, false},
    {"gradient-start", 0, true},
    {"gradient-end", 0, true},
    {"framing", 0, true},
    {"compressor", 0, true},
    {"level", 0, true},
    {"independent-streams", 0, false},
    {"jobs", 'j', true},
    {"volume-size", 0, true},
    {"exclude", 0, true},
    {"files-from", 0, true},
    {"special-modes", 0, false},
    {"follow-outside-links", 0, false},
    {"links-as-copies", 0, false},
    {"name", 0, true},
    {"default-dir", 0, true},
    {"run", 0, true},
    {"run-args", 0, true},
    {"restart", 0, false},
    {"launcher", 0, true},
    {"engine", 0, true},
    {"quiet", 'q', false},
    {"progress", 0, true},
    {"target", 0, true},
    {"id", 0, true},
    {"version", 0, true},
    {"publisher", 0, true},
    {"description", 0, true},
    {"desktop-entry", 0, true},
    {"bin-link", 0, true},
    {"icon", 0, true},
    {"shortcut", 0, true},
    {"require-administrator", 0, false},
    {"sign", 0, true},
    {"password-file", 0, true},
};

} // namespace

// Nothing here returns after a call to Fail, so the code relies on Fail not coming back. The steps
// that refuse something by themselves, such as RefuseExistingOutput, have no result that is looked
// at.
int BuildCommand(const Args &args) {
    ParsedOptions o = ParseOptions(args, BUILD_OPTIONS);
    // Help is answered before ReadBuildOptions, so it does not depend on the values of the other
    // options.
    if (o.help) {
        std::fputs(BUILD_HELP, stdout);
        return EXIT_OK;
    }
    ApplyProgressOption(o);
    BuildSettings settings = ReadBuildOptions(o);

    // The key before the work: a wrong password fails at once.
    SecretKey key;
    // An empty optional means no signing: the key is then never read and stays as constructed.
    std::optional<std::string> signWith = o.Get("sign");
    // The suffix is added to the full output name, so "setup.run" gets "setup.run.minisig".
    std::string signature = settings.out + ".minisig";
    struct stat st;
    // lstat looks at the name itself, so a symbolic link that points nowhere also counts as
    // existing. Without -f the build stops here, before the sources are walked, and not after the
    // installer has been written.
    if (signWith && !settings.force && lstat(signature.c_str(), &st) == 0)
        Fail(CLASS_EXISTS, signature + " exists (give -f to replace it)");
    if (signWith)
        ReadSecretKey(*signWith, {o.Get("password-file")}, key);

    SourceTree tree = WalkSources(o.arguments, settings.walk);
    // Both lists hold a name and a program, so one loop checks them, and the address of the list
    // tells which option to name in the message. The program must equal the name of a file in the
    // tree, character for character: a folder or a link stored as a link is not in tree.files and
    // does not count.
    for (const std::vector<BinLink> *links :
         {&settings.script.binLinks, &settings.script.shortcuts})
        for (const BinLink &link : *links)
            if (std::none_of(tree.files.begin(), tree.files.end(),
                             [&](const SourceFile &f) { return f.name == link.program; }))
                Fail(CLASS_USAGE, std::string(links == &settings.script.shortcuts ? "--shortcut "
                                                                                  : "--bin-link ") +
                                      link.name + "=" + link.program + ": \"" + link.program +
                                      "\" is no file of the installer");
    // The icons are judged against the walked tree, so this has to happen while the tree still
    // exists.
    JudgeIcons(tree, settings.script.icons);
    // This stands before PackFiles, so an output that may not be replaced costs no compression.
    RefuseExistingOutput(settings);
    ReadPrograms(o, settings);
    FillWindowsResources(o, settings);
    // Folders and links are copied, not moved, because PackFiles still receives the whole tree.
    settings.script.dirs = tree.dirs;
    settings.script.links = tree.links;

    // The script's own file list is handed over as the third argument, so that the records of the
    // packed files end up in the script that is written later.
    PackedFiles packed = PackFiles(tree, settings, settings.script.files);
    RefuseSearchedProgram(settings);
    // The digest is part of the script, and the script is part of the installer. Set after
    // SettleLayout, it would not be counted in the layout.
    settings.script.streamsSha256 = packed.streamsSha256;
    // The walk's record of every file is not needed past here: the build's
    // peak (writing, then verifying what was written) comes after.
    size_t fileCount = tree.files.size();
    // From here on the script's copies of folders and links are the ones in use, and the number of
    // files was saved above for the summary. A later step that needs the tree has to run before
    // this line.
    tree = SourceTree();
    // The layout takes both the finished script in the settings and the packed streams, so neither
    // may change between here and WriteInstaller.
    Layout layout = SettleLayout(settings, packed);
    WriteInstaller(settings, layout, packed);
    // Signing reads the finished file, so it comes after writing; a change to the installer after
    // this point would make the signature wrong.
    if (signWith)
        SignFile(key, settings.out, true);

    // A cut lies between two volumes, so no cut means one volume, and two cuts mean three: OUT,
    // OUT.2 and OUT.3.
    size_t volumes = layout.cuts.size() + 1;
    // The summary comes last, so it is printed when writing and signing are done. The size adds
    // what lies before the packed files to the size of the packed files.
    if (!settings.quiet)
        std::printf("%s: %zu files, %zu volume%s, %llu bytes\n", settings.out.c_str(), fileCount,
                    volumes, volumes == 1 ? "" : "s",
                    static_cast<unsigned long long>(layout.base + packed.size));
    return EXIT_OK;
}
