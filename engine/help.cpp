// The installer's own help (/?, /HELP, --help, -h): every switch with a line,
// where an install would go, and the results.
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "default_dir.h"
#include "engine_state.h"
#include "host_words.h"
#include "switches.h"
#include "text_escape.h"
#include "text_format.h"

namespace {

// One row of the results table: ShowHelp prints the number and its meaning as a line, in table
// order, so a new result needs a row here to appear in the help.
struct ResultText {
    int16_t result;
    const char *meaning;
};

// The installer's exit statuses, as docs/engine.md lists them.
constexpr ResultText RESULTS[] = {
    {RESULT_INSTALLED, "installed; /? shown; /LIST listed; /CHECK found every file whole"},
    {RESULT_USAGE, "command-line or script error, or the log cannot be made; nothing installed"},
    {RESULT_CANCELLED, "cancelled; the target folder is as it was"},
    {RESULT_BAD_DATA, "a file's data was bad (named in the message)"},
    {RESULT_WRITE_FAILED, "write failure, or not enough free space (both figures in the message)"},
    {RESULT_MISSING_VOLUME, "a volume is missing or not a file, or the disk prompt was cancelled"},
    {RESULT_UNSAFE_NAME, "a script entry tried to leave the target folder"},
    {RESULT_RESTART_NEEDED, "installed; a restart is needed and /NORESTART was given"},
};

// `text` in lines of at most 79 columns, broken at spaces.
std::string Wrapped(std::string_view text) {
    // The words are taken one at a time and the output built up line by line. Width is counted in
    // bytes, and a word longer than 79 is kept whole on a line of its own. Empty text gives just a
    // line end.
    std::string out;
    size_t lineStart = 0; // where the last line begins in `out`
    while (!text.empty()) {
        size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        // The last word needs its own case: npos + 1 wraps to 0, so substr would return the whole
        // text again and the loop would never end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t length = out.size() - lineStart;
        // The 1 is the joining space: after 70 bytes a word of 8 still fits (79), one of 9 starts
        // a new line (80). A line that is still empty takes its word whatever the length.
        if (length && length + 1 + word.size() > 79) {
            out += '\n';
            lineStart = out.size();
        } else if (length) {
            out += ' ';
        }
        out.append(word);
    }
    out += '\n';
    return out;
}

// " (id ID, version V, from PUBLISHER)", as far as the script says.
std::string Identity(const InstallScript &script) {
    if (script.productId.empty())
        return std::string();
    std::string text = " (id " + EscapeControls(script.productId);
    if (!script.productVersion.empty())
        text += ", version " + EscapeControls(script.productVersion);
    if (!script.publisher.empty())
        text += ", from " + EscapeControls(script.publisher);
    return text + ")";
}

} // namespace

void ShowHelp(const std::string &program, const std::string &defaultFolder,
              const std::string &problem) {
    const InstallScript &script = engineRun.script;
    uint64_t bytes = FilesSize(script);
    std::string name = EscapeControls(program);
    bool none = defaultFolder.empty();
    std::printf("%s\nInstalls %s%s: %" PRIu64 " files, %.1f MB.\n\n"
                "  /S              silent: no window, no questions; only as the first switch\n"
                "  /D=folder       install into that folder (also /DIR=folder); without it:\n"
                "                  %s%s%s\n"
                "  /VOLDIR=folder  the folder of %s.2, %s.3, ...\n"
                "                  when they are not beside the installer\n"
                "  /LOG            a log, each line with its time, in a new file of\n"
                "                  %s; its name is shown on standard error\n"
                "  /LOG=file       the log in that file (created or replaced)\n"
                "  /NORESTART      never ask for a restart; end with result 7 instead\n"
                "  /REPLACE        install over another product's install in the folder\n"
                "  /UNINSTALL      remove this product from the folder (with /D=) instead\n"
                "  /LIST           list the files (size, packed size, CRC-32, volume, name);\n"
                "                  install nothing\n"
                "  /CHECK          decode and check every file against its CRC-32 and size;\n"
                "                  install nothing\n"
                "  /?, /HELP, --help, -h\n"
                "                  this text\n\n"
                "Switches are not case-sensitive; quote one that holds spaces: \"/D=%s\".\n"
                "%s\nResults (the exit status):\n",
                Wrapped(Formatted("usage: %s %s", name.c_str(), ENGINE_USAGE)).c_str(), Caption(),
                Identity(script).c_str(), uint64_t(FileCount(script)),
                static_cast<double>(bytes) / 1e6, none ? "none (" : "",
                EscapeControls(none ? problem : defaultFolder).c_str(), none ? ")" : "",
                name.c_str(), name.c_str(), TEMPORARY_FOLDER_WORDS, EXAMPLE_FOLDER,
                Wrapped(Formatted("The default folder: %s.", DefaultFolderRule())).c_str());
    for (const ResultText &r : RESULTS)
        std::printf("  %d  %s\n", r.result, r.meaning);
    std::fflush(stdout);
}
