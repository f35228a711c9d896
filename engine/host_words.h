// The host's own places and words in the engine's texts: where the automatic
// /LOG file goes, and how the help names folders (host_words.cpp: POSIX;
// host_words_win32.cpp: Windows).
#ifndef ENGINE_HOST_WORDS_H
#define ENGINE_HOST_WORDS_H

#include <string>

// The folder of the automatic /LOG file, without a separator at its end.
std::string TemporaryFolder();

// The separator that the help's and the log's paths are written with.
extern const char PATH_SEPARATOR;

// How the help names that folder ("$TMPDIR (else /tmp)", "%TEMP%").
extern const char TEMPORARY_FOLDER_WORDS[];

// A target folder with a space, as the help's example of quoting.
extern const char EXAMPLE_FOLDER[];

#endif
