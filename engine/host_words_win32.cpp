// The host's own places and words on Windows (see host_words.h).
#include "host_words.h"

#include "windows.h" // the seam's: the system's, lean

const char PATH_SEPARATOR = '\\';
const char TEMPORARY_FOLDER_WORDS[] = "%TEMP%";
const char EXAMPLE_FOLDER[] = "C:\\Program Files\\My App";

// The user's temporary folder as the system finds it (TMP, TEMP, then the
// profile's), as every other Windows program's temporary files go.
std::string TemporaryFolder() {
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    std::string folder = length > 0 && length <= MAX_PATH ? Utf8Of({path, length}) : ".";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}
