// The sample engine's command line: the switches of its command tail.
#ifndef ENGINE_SWITCHES_H
#define ENGINE_SWITCHES_H

#include <string>

struct EngineSwitches {
    std::string targetDir; // /D= or /DIR=; empty: the script's default folder
    std::string volumeDir; // /VOLDIR=
    bool log = false;      // /LOG
    std::string logFile;   // /LOG="file"; empty with log: a new temporary file
    bool noRestart = false;
    bool usage = false; // /?
};

// Splits the tail by the Windows quoting rules and reads each argument as a
// switch (case-insensitive). False with a message for anything else.
bool ParseSwitches(const char *commandTail, EngineSwitches &switches, std::string &error);

extern const char ENGINE_USAGE[];

#endif
