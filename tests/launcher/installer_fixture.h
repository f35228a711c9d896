// Making test installers from the built launcher and running them as
// processes, headless, each in a folder of its own with its own TMPDIR.
#ifndef TESTS_LAUNCHER_INSTALLER_FIXTURE_H
#define TESTS_LAUNCHER_INSTALLER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "payload_writer.h"

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &path);
// Removes the folders of `base` however long their paths are.
void RemoveDeepFolder(const std::filesystem::path &base);
void WriteFileBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> Bytes(const std::string &text);

// Header (its three lengths set from the streams), then the streams.
std::vector<uint8_t> MakePayload(PayloadHeader header, const std::vector<uint8_t> &script,
                                 const std::vector<uint8_t> &engine);

struct RunResult {
    int status = -1;        // exit status, or -1 when the process did not exit normally
    int signal = 0;         // the signal that ended it, or 0
    std::string stderrText; // everything written to standard error, by it and its children
};

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The launcher with `payload` appended and the slot pointing at it.
    std::filesystem::path WriteInstaller(const std::vector<uint8_t> &payload,
                                         const std::string &name = "setup");
    // The whole installer for a script and an engine library file.
    std::filesystem::path BuildInstaller(const std::vector<uint8_t> &script,
                                         const std::filesystem::path &engineLibrary,
                                         PayloadHeader header = {});
    // Runs it headless with TMPDIR = tmpDir and the engine's report file set;
    // reads standard error to its end, so children that keep it open are
    // waited for too.
    RunResult Run(const std::filesystem::path &installer, const std::vector<std::string> &args = {},
                  const std::map<std::string, std::string> &env = {});
    // The same for `program` in the folder open as folderFd (a relative
    // program name is taken from there).
    RunResult RunIn(int folderFd, const std::string &program,
                    const std::vector<std::string> &args = {},
                    const std::map<std::string, std::string> &env = {});
    // key=value lines of the engine's report; empty when VornMain never ran.
    std::map<std::string, std::string> EngineReport() const;
    // The names in TMPDIR.
    std::vector<std::string> TempFiles() const;
    // The names in TMPDIR and in every folder inside it, as "folder/name".
    std::vector<std::string> TempTree() const;

    std::filesystem::path dir;    // the test's own folder
    std::filesystem::path tmpDir; // TMPDIR of the installer
    std::filesystem::path reportPath;
};

#endif
