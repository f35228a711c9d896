// The installer's own help (/?, /HELP, --help, -h): every switch with a line,
// where an install would go, and the results.
#include <cinttypes>
#include <cstdio>

#include "default_dir.h"
#include "engine_state.h"
#include "switches.h"
#include "text_escape.h"

namespace {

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

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// `text` in lines of at most 79 columns, broken at spaces.
std::string Wrapped(const std::string &text) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > 79) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

} // namespace

void ShowHelp(const std::string &program, const std::string &defaultFolder,
              const std::string &problem) {
    const InstallScript &script = engineRun.script;
    uint64_t bytes = 0;
    for (const ScriptFile &f : script.files)
        bytes += f.size;
    std::string name = EscapeControls(program);
    std::string text = Wrapped("usage: " + name + " " + ENGINE_USAGE) + "\n";
    text += "Installs " + std::string(Caption()) + ": " + std::to_string(script.files.size()) +
            " files, " + Megabytes(bytes) + ".\n\n";
    text += "  /S              silent: no window, no questions; only as the first switch\n";
    text += "  /D=folder       install into that folder (also /DIR=folder); without it:\n";
    text += "                  " +
            (defaultFolder.empty() ? "none (" + EscapeControls(problem) + ")"
                                   : EscapeControls(defaultFolder)) +
            "\n";
    text += "  /VOLDIR=folder  the folder of " + name + ".2, " + name + ".3, ...\n" +
            "                  when they are not beside the installer\n";
    text += "  /LOG            a log, each line with its time, in a new file of $TMPDIR\n"
            "                  (else /tmp); its name is shown on standard error\n";
    text += "  /LOG=file       the log in that file (created or replaced)\n";
    text += "  /NORESTART      never ask for a restart; end with result 7 instead\n";
    text += "  /LIST           list the files (size, packed size, CRC-32, volume, name);\n"
            "                  install nothing\n";
    text += "  /CHECK          decode and check every file against its CRC-32 and size;\n"
            "                  install nothing\n";
    text += "  /?, /HELP, --help, -h\n"
            "                  this text\n\n";
    text += "Switches are not case-sensitive; quote one that holds spaces: \"/D=/opt/My App\".\n";
    text += Wrapped("The default folder: " + std::string(DEFAULT_FOLDER_RULE) + ".") + "\n";
    text += "Results (the exit status):\n";
    for (const ResultText &r : RESULTS)
        text += "  " + std::to_string(r.result) + "  " + r.meaning + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
