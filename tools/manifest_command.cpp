// manifest: what an install put in a folder, from the manifest it wrote
// there. The file is read as untrusted: never through a link, only a regular
// file, at most MANIFEST_MAX bytes, and judged whole before anything of it
// is shown.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_options.h"
#include "commands.h"
#include "json_text.h"
#include "manifest.h"
#include "record_fields.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

const char MANIFEST_HELP[] =
    "usage: instkit manifest [--json] DIR\n"
    "What an install put in DIR, from the manifest it wrote there: the product's id,\n"
    "version and publisher, and one row per entry: kind, mode, size, time, name.\n";

std::string ReadManifestOf(const std::string &dir) {
    std::string path = dir + "/" + MANIFEST_NAME;
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = folder < 0
                 ? -1
                 : openat(folder, MANIFEST_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int code = errno;
    if (folder >= 0)
        close(folder);
    if (fd < 0)
        Fail(CLASS_IO, "cannot open " + path + ": " +
                           (code == ELOOP ? "it is a symbolic link" : std::strerror(code)));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > MANIFEST_MAX) {
        close(fd);
        Fail(CLASS_IO, path + " is not a regular file of at most 64 MB");
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= MANIFEST_MAX)
        text.append(buffer, static_cast<size_t>(n));
    code = errno;
    close(fd);
    if (n < 0)
        Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(code));
    return text;
}

const char *KindName(ManifestKind kind) {
    return kind == ManifestKind::Folder ? "dir" : kind == ManifestKind::File ? "file" : "symlink";
}

void PrintJson(const std::string &dir, const Manifest &m) {
    std::vector<std::string> entries;
    for (const ManifestEntry &e : m.entries) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(e.mode));
        JsonObject entry;
        entry.Text("kind", KindName(e.kind)).Text("name", e.name);
        if (e.kind == ManifestKind::File)
            entry.Number("size", e.size)
                .TextOrNull("sha256", e.sha256 ? Sha256Hex(*e.sha256) : std::string());
        if (e.kind == ManifestKind::Link)
            entry.Text("target", e.target);
        else
            entry.Text("mode", mode);
        entries.push_back(entry.Text("mtime", TimeField(e.mtime)).Done());
    }
    std::printf("%s\n", JsonObject()
                            .Number("schema", 1)
                            .Text("folder", dir)
                            .Text("product", m.product)
                            .Text("id", m.productId)
                            .TextOrNull("version", m.productVersion)
                            .TextOrNull("publisher", m.publisher)
                            .Text("installer", m.installer)
                            .Raw("entries", JsonArray(entries))
                            .Done()
                            .c_str());
}

void PrintText(const Manifest &m) {
    std::printf("product    %s\nid         %s\n", EscapeControls(m.product).c_str(),
                m.productId.c_str());
    if (!m.productVersion.empty())
        std::printf("version    %s\n", m.productVersion.c_str());
    if (!m.publisher.empty())
        std::printf("publisher  %s\n", EscapeControls(m.publisher).c_str());
    std::printf("installer  %s\n", EscapeControls(m.installer).c_str());
    for (const ManifestEntry &e : m.entries)
        std::printf("%-7s %04o %12" PRIu64 " %s%s%s\n", KindName(e.kind),
                    static_cast<unsigned>(e.mode), e.size, EscapeControls(e.name).c_str(),
                    e.kind == ManifestKind::Link ? " -> " : "", EscapeControls(e.target).c_str());
}

} // namespace

int ManifestCommand(const Args &args) {
    ParsedOptions o = ParseOptions(args, {{"json", 0, false}});
    if (o.help) {
        std::fputs(MANIFEST_HELP, stdout);
        return EXIT_OK;
    }
    if (o.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one DIR (see --help)");
    const std::string &dir = o.arguments[0];
    Manifest m;
    std::string problem;
    if (!ParseManifest(ReadManifestOf(dir), m, problem))
        Fail(CLASS_UNSAFE, dir + "/" + MANIFEST_NAME + " is refused: " + problem);
    if (o.Has("json"))
        PrintJson(dir, m);
    else
        PrintText(m);
    return EXIT_OK;
}
