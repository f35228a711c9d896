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
    bool help = false;      // /?, /HELP, --help, -h
    bool list = false;      // /LIST: the files, nothing installed
    bool check = false;     // /CHECK: every stream decoded and checked, nothing installed
    bool replace = false;   // /REPLACE: install over another product's install
    bool uninstall = false; // /UNINSTALL: remove the product from /D=
    // /FINISH=PROCESS,FILE: an uninstaller's copy that finishes its uninstall
    // once that process ends, its own file held by FILE (inherited handles;
    // Windows).
    std::string finish;
    // A silent switch that is refused (/S out of place, another installer's
    // spelling): the run was meant to be unattended, so its report shows no box.
    bool silentMeant = false;
};

// Splits the tail by the Windows quoting rules and reads each argument as a
// switch (case-insensitive). False with a message for anything else; the
// message says what to type instead when the argument looks like a switch
// of another kind of installer or like the silent switch in the wrong place.
// `program` (the installer's name) and `silentTaken` (the launcher took a
// leading /S) shape those suggestions.
bool ParseSwitches(const char *commandTail, const std::string &program, bool silentTaken,
                   EngineSwitches &switches, std::string &error);

// The one-line summary of the switches.
extern const char ENGINE_USAGE[];

#endif
