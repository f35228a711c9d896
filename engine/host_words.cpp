// The host's own places and words on POSIX hosts (see host_words.h).
#include "host_words.h"

#include <cstdlib>

const char PATH_SEPARATOR = '/';
const char TEMPORARY_FOLDER_WORDS[] = "$TMPDIR (else /tmp)";
const char EXAMPLE_FOLDER[] = "/opt/My App";

std::string TemporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] ? dir : "/tmp";
}
