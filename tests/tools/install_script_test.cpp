// The install script's versions: what is written reads back the same,
// versions 1 and 2 are still read, malformed records are refused, and the
// rule for symbolic links.
#include <gtest/gtest.h>

#include "install_script.h"
#include "product_identity.h"

namespace {

// Checks the install script as text and as a structure, by writing, parsing and writing again.
// Sample fills one script with awkward values, and the round-trip tests set its version to choose
// which records are written. The by-reference test compares two ways of reading the same text,
// with ForEachFile supplying the files that were not kept in a list. The remaining script tests
// put single records into small valid headers and look at the verdict. Product ids, version order
// and the symbolic link rule are tested directly, without a script.
InstallScript Sample() {
    InstallScript s;
    s.product = "Sample Product";
    s.productId = "sample-1.x";
    s.productVersion = "1.10~rc1";
    s.publisher = "Sample Maker";
    s.defaultDir = "sample install";
    s.restart = true;
    s.volumeStarts = {100, 200};
    s.streamsSha256 = Sha256("streams", 7);
    // The second folder has no time, which must come back as unknown and not as the time zero.
    s.dirs = {{"docs", 0700, {true, 978307200, 5}}, {"docs/old", 0755, {}}};
    ScriptFile f;
    f.name = "docs/read me.txt";
    f.size = 3;
    f.packed = 9;
    f.crc = 0x0a1b2c3d;
    f.volume = 2;
    f.offset = 150;
    // The setuid bit makes this a mode that needs all four octal digits.
    f.mode = 04750;
    f.executable = true;
    // A time before 1970 with nanoseconds: the script holds the two fields side by side, as
    // -86400.999999999, so the sign belongs to the seconds field alone.
    f.mtime = {true, -86400, 999999999};
    f.sha256 = Sha256("abc", 3);
    f.hardLinks = {"docs/same file", "top"};
    // The copy keeps the size, place, mode and digest of the first file. That is enough here,
    // because parsing a script does not unpack the streams it describes.
    ScriptFile g = f;
    g.name = "docs/next";
    // Without this the copied hard links would be written a second time, under the second file.
    g.hardLinks = {};
    g.chained = true;
    s.files = {f, g};
    // The seconds are past 2147483647, so a time cut to 32 signed bits would not survive. Both the
    // target and the name contain spaces, which is why a symlink record gives the target's length
    // before the target.
    s.links = {{"docs/link to it", "read me.txt", {true, 2200000000, 0}},
               {"up", "docs/../docs/old", {}}};
    s.shortcuts = {{"Read Me", "docs/read me.txt"}};
    return s;
}

TEST(InstallScript, VersionThreeReadsBackAsWritten) {
    InstallScript in = Sample(), out;
    std::string error;
    std::string text = WriteInstallScript(in);
    ASSERT_TRUE(ParseInstallScript(text, out, error)) << error << "\n" << text;
    EXPECT_EQ(out.version, 3);
    // Comparing texts covers each field the writer puts out. It cannot notice a field that writer
    // and parser both drop, so the checks below look at single values as well.
    EXPECT_EQ(WriteInstallScript(out), text);
    EXPECT_EQ(out.productId, "sample-1.x");
    EXPECT_EQ(out.productVersion, "1.10~rc1");
    EXPECT_EQ(out.publisher, "Sample Maker");
    EXPECT_TRUE(out.description.empty());
    ASSERT_EQ(out.files.size(), 2u);
    EXPECT_FALSE(out.files[0].chained);
    EXPECT_TRUE(out.files[1].chained);
    // A chained record has no name of its own: it belongs to the file record just before it, so
    // its position is part of its meaning.
    EXPECT_NE(text.find(" docs/next\nchained\n"), std::string::npos) << text;
    // The name comes last in a file record, after mode, time and digest, so it can contain spaces
    // without quoting.
    EXPECT_NE(text.find(" 4750 -86400.999999999 "
                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad "
                        "docs/read me.txt\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(out.files[0].sha256, Sha256("abc", 3));
    EXPECT_EQ(out.streamsSha256, Sha256("streams", 7));
    EXPECT_EQ(out.files[0].mode, 04750u);
    EXPECT_TRUE(out.files[0].executable);
    EXPECT_EQ(out.files[0].mtime.seconds, -86400);
    EXPECT_EQ(out.files[0].mtime.nanoseconds, 999999999u);
    EXPECT_EQ(out.files[0].hardLinks, (std::vector<std::string>{"docs/same file", "top"}));
    ASSERT_EQ(out.links.size(), 2u);
    EXPECT_EQ(out.links[0].target, "read me.txt");
    EXPECT_EQ(out.links[0].name, "docs/link to it");
    EXPECT_EQ(out.links[0].mtime.seconds, 2200000000);
    EXPECT_FALSE(out.links[1].mtime.known);
    EXPECT_EQ(out.dirs[0].mode, 0700u);
    EXPECT_FALSE(out.dirs[1].mtime.known);
    ASSERT_EQ(out.shortcuts.size(), 1u);
    EXPECT_EQ(out.shortcuts[0].name, "Read Me");
    EXPECT_EQ(out.shortcuts[0].program, "docs/read me.txt");
}

TEST(InstallScript, VersionTwoIsStillRead) {
    InstallScript in = Sample(), out;
    // The version in the structure decides what is written: the same sample now loses its chained
    // mark and its digests, as the checks below show.
    in.version = 2;
    std::string error, text = WriteInstallScript(in);
    ASSERT_TRUE(ParseInstallScript(text, out, error)) << error << "\n" << text;
    EXPECT_EQ(out.version, 2);
    ASSERT_EQ(out.files.size(), 2u);
    EXPECT_FALSE(out.files[1].chained); // version 3 only
    EXPECT_FALSE(out.files[0].sha256);
    EXPECT_FALSE(out.streamsSha256);
    EXPECT_EQ(out.files[0].name, "docs/read me.txt");
    // The version read is kept, so writing again gives version 2 and does not raise the script to
    // version 3.
    EXPECT_EQ(WriteInstallScript(out), text);
}

TEST(InstallScript, VersionOneIsStillRead) {
    // Version 1 file records carry neither mode nor time. A separate executable record names the
    // file it marks, which here is the one just before it.
    const char *text = "instkit-script 1\n"
                       "product P\n"
                       "default-dir d\n"
                       "restart no\n"
                       "dir bin\n"
                       "file 3 9 0a1b2c3d 1 0 bin/tool\n"
                       "executable bin/tool\n"
                       "file 1 7 00000001 1 9 notes.txt\n";
    InstallScript s;
    std::string error;
    ASSERT_TRUE(ParseInstallScript(text, s, error)) << error;
    EXPECT_EQ(s.version, 1);
    ASSERT_EQ(s.dirs.size(), 1u);
    EXPECT_EQ(s.dirs[0].name, "bin");
    EXPECT_EQ(s.dirs[0].mode, 0755u);
    ASSERT_EQ(s.files.size(), 2u);
    // The mode is derived: 0755 for the file marked executable, 0644 for the other one, and 0755
    // for the folder above.
    EXPECT_EQ(s.files[0].mode, 0755u);
    EXPECT_EQ(s.files[1].mode, 0644u);
    EXPECT_FALSE(s.files[1].mtime.known);
    // The derived modes must not leak into the text, as version 1 has no field for them.
    EXPECT_EQ(WriteInstallScript(s), text);
}

// Read by reference, each file is parsed again at its visit: the same
// records as read whole, whatever lies between a file and what adds to it.
TEST(InstallScript, ReadByReferenceVisitsTheRecordsReadWhole) {
    std::vector<std::string> texts;
    for (int version : {1, 2, 3}) {
        InstallScript in = Sample();
        in.version = version;
        texts.push_back(WriteInstallScript(in));
    }
    // Here a folder record stands between file a and its hard link, and a symlink follows the last
    // file. A visit to a must therefore read past the folder to find "b/a", and must stop at the
    // next file record.
    texts.push_back("instkit-script 2\nproduct P\ndefault-dir d\nrestart no\n"
                    "file 3 9 0a1b2c3d 1 0 0644 - a\ndir 0755 - b\nhardlink b/a\n"
                    "file 1 7 00000001 1 9 0755 - c\nsymlink - 1 c b/c\n");
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        InstallScript whole, byReference;
        std::string error;
        ASSERT_TRUE(ParseInstallScript(text, whole, error)) << error;
        // The last argument asks for reading by reference: the file list stays empty, while the
        // count and the total size still have to be right.
        ASSERT_TRUE(ParseInstallScript(text, byReference, error, true)) << error;
        EXPECT_TRUE(byReference.files.empty());
        EXPECT_EQ(FileCount(byReference), whole.files.size());
        EXPECT_EQ(FilesSize(byReference), FilesSize(whole));
        // The copy drops the text and collects the visited files in its list, which gives it the
        // same shape as the script read whole. The text of byReference itself must stay, since the
        // next visit reads from it.
        InstallScript visited = byReference;
        visited.text = {};
        ForEachFile(byReference, [&](const ScriptFile &f) {
            visited.files.push_back(f);
            return true;
        });
        EXPECT_EQ(WriteInstallScript(visited), WriteInstallScript(whole));
        size_t seen = 0; // a visit that says stop is the last
        // The first call raises seen to 1, and 1 < 1 is false, so the visit ends there and
        // ForEachFile returns false. Each text has two files, so a visit that went on would leave
        // seen at 2.
        EXPECT_FALSE(ForEachFile(byReference, [&](const ScriptFile &) { return ++seen < 1; }));
        EXPECT_EQ(seen, 1u);
    }
}

TEST(InstallScript, NumbersAtTheirLimitsAreRead) {
    // The largest size is 2^64 - 1 and the largest packed size 2^32 - 1. The seconds are -2^63,
    // whose magnitude is one more than a signed 64-bit number can hold, so reading the digits
    // first and negating afterwards would overflow. The CRC mixes capitals and small letters, and
    // both are accepted.
    const std::string text = "instkit-script 2\nproduct P\ndefault-dir d\nrestart no\n"
                             "file 18446744073709551615 4294967295 AbCdEf01 1 0 0644 "
                             "-9223372036854775808.000000000 a\n";
    InstallScript s;
    std::string error;
    ASSERT_TRUE(ParseInstallScript(text, s, error)) << error;
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].size, UINT64_MAX);
    EXPECT_EQ(s.files[0].packed, UINT32_MAX);
    EXPECT_EQ(s.files[0].crc, 0xABCDEF01u);
    EXPECT_EQ(s.files[0].mtime.seconds, INT64_MIN);
}

TEST(InstallScript, MalformedRecordsAreRefused) {
    // A complete version 2 header, to which each row adds its records. A row with null lines
    // replaces the whole text by a header of version 4.
    const std::string head = "instkit-script 2\nproduct P\ndefault-dir d\nrestart no\n";
    const struct {
        const char *what, *lines;
    } cases[] = {
        {"version 4", nullptr},
        {"streams-sha256 in version 2", "streams-sha256 0\n"},
        {"identity in version 2", "id a\n"},
        {"mode of three digits", "dir 755 - a\n"},
        {"mode past 07777", "dir 8755 - a\n"},
        {"time without nanoseconds", "dir 0755 12 a\n"},
        {"nanoseconds of 8 digits", "dir 0755 12.00000000 a\n"},
        {"file without mode", "file 1 7 00000001 1 0 a\n"},
        {"hardlink before any file", "hardlink a\n"},
        {"executable in version 2", "file 1 7 00000001 1 0 0644 - a\nexecutable a\n"},
        {"symlink target longer than the line", "symlink - 40 short a\n"},
        {"symlink without name", "symlink - 5 abcde\n"},
        {"size past 2^64 - 1", "file 18446744073709551616 7 00000001 1 0 0644 - a\n"},
        {"packed size past 2^32 - 1", "file 1 4294967296 00000001 1 0 0644 - a\n"},
        {"size with a plus sign", "file +1 7 00000001 1 0 0644 - a\n"},
        {"negative size", "file -1 7 00000001 1 0 0644 - a\n"},
        {"CRC-32 not in hex", "file 1 7 0000000g 1 0 0644 - a\n"},
        {"mode with an 8", "dir 0758 - a\n"},
        {"seconds past 2^63 - 1", "dir 0755 9223372036854775808.000000000 a\n"},
        {"a lone minus for seconds", "dir 0755 -.000000000 a\n"},
    };
    // A digest of the right form is enough for the parser, which has no file contents to compare
    // it with.
    const std::string sha = std::string(64, 'a');
    const std::string three = "instkit-script 3\nproduct P\nid p\ndefault-dir d\nrestart no\n";
    const struct {
        const char *what;
        std::string line;
    } v3[] = {
        {"version 3 file without SHA-256", "file 1 7 00000001 1 0 0644 - a\n"},
        {"SHA-256 of 63 digits", "file 1 7 00000001 1 0 0644 - " + sha.substr(1) + " a\n"},
        {"SHA-256 in capitals", "file 1 7 00000001 1 0 0644 - " + std::string(64, 'A') + " a\n"},
        {"SHA-256 not hex", "file 1 7 00000001 1 0 0644 - " + sha.substr(1) + "g a\n"},
        {"SHA-256 without name", "file 1 7 00000001 1 0 0644 - " + sha + "\n"},
        {"streams-sha256 twice", "streams-sha256 " + sha + "\nstreams-sha256 " + sha + "\n"},
        {"chained before any file", "chained\n"},
        {"chained twice", "file 1 7 00000001 1 0 0644 - " + sha + " a\nchained\nchained\n"},
        {"chained with a field", "file 1 7 00000001 1 0 0644 - " + sha + " a\nchained 1\n"},
        {"streams-sha256 short", "streams-sha256 " + sha.substr(1) + "\n"},
    };
    // The control for the rows below: the same header with a well-formed file record is accepted,
    // so a refusal is not the header's doing.
    InstallScript good;
    std::string goodError;
    EXPECT_TRUE(
        ParseInstallScript(three + "file 1 7 00000001 1 0 0644 - " + sha + " a\n", good, goodError))
        << goodError;
    for (const auto &c : v3) {
        InstallScript s;
        std::string error;
        EXPECT_FALSE(ParseInstallScript(three + c.line, s, error)) << c.what;
    }
    for (const auto &c : cases) {
        std::string text = c.lines ? head + c.lines : "instkit-script 4\n";
        InstallScript s;
        std::string error;
        EXPECT_FALSE(ParseInstallScript(text, s, error)) << c.what;
        // A refusal must come with a message, since the caller has nothing else to show.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(InstallScript, IdentitiesOfVersionThreeAreJudged) {
    // The head stops before the id, so that a row can leave it out, and the loop adds the default
    // folder and restart that complete the script.
    const std::string head = "instkit-script 3\nproduct P\n";
    const struct {
        const char *lines;
        bool ok;
    } cases[] = {
        {"id a\n", true},
        {"id a.b_c-9\nversion 2.0+git~1\npublisher Any text, even \\ this\n", true},
        {"", false},                     // no id at all
        {"id \n", false},                // empty
        {"id -a\n", false},              // not starting with a letter or digit
        {"id a/b\n", false},             // a path
        {"id a b\n", false},             // a space
        {"id a\nversion 1 0\n", false},  // a space in the version
        {"id a\nversion ../1\n", false}, // a path in the version
        {"id aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", false}, // 65
    };
    for (const auto &c : cases) {
        InstallScript s;
        std::string error;
        EXPECT_EQ(ParseInstallScript(head + c.lines + "default-dir d\nrestart no\n", s, error),
                  c.ok)
            << c.lines << error;
    }
    InstallScript s;
    std::string error;
    std::string longText = "id a\npublisher " + std::string(PRODUCT_TEXT_MAX + 1, 'x') + "\n";
    EXPECT_FALSE(ParseInstallScript(head + longText, s, error));
}

// An icon's record names a place in the theme that the engine writes: one
// that leaves it, or that the theme cannot take, is refused with the script.
// Whether a script of version 3 with the record `line` is read.
bool ReadsWith(const char *line, std::string &error) {
    InstallScript s;
    // The record is placed in an otherwise minimal valid script, so the verdict turns on this one
    // line.
    return ParseInstallScript(std::string("instkit-script 3\nproduct P\nid p\n") + line +
                                  "\ndefault-dir d\nrestart no\n",
                              s, error);
}

TEST(InstallScript, IconsOfVersionThreeAreJudged) {
    // An icon record holds the place in the theme and then the file of the installer. Both are
    // judged: "48x48/apps/../../a.png" is refused although it starts in a proper folder.
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"icon 48x48/apps/app.png share/app.png", true},
        {"icon scalable/apps/app.svg app.svg", true},
        {"icon 48x48/apps/app.png ../app.png", false},  // leaves the install folder
        {"icon ../apps/app.png app.png", false},        // leaves the theme's folder
        {"icon 48x48/apps/../../a.png app.png", false}, // so does this
        {"icon 48x48/apps/app.png", false},             // no file
        {"icon 48x48/app.png app.png", false},          // not in apps
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(ReadsWith(c.line, error), c.ok) << c.line << ": " << error;
    }
    EXPECT_TRUE(IsIconPath("256x256/apps/a.png"));
    // A space ends the theme path in the record, so the path itself cannot contain one. The next
    // check allows just one name below apps, with no further folder.
    EXPECT_FALSE(IsIconPath("256x256/apps/a b.png"));
    EXPECT_FALSE(IsIconPath("256x256/apps/a/b.png"));
}

TEST(InstallScript, ShortcutsOfVersionThreeAreJudged) {
    // The number is the length of the program's path, which lets both path and name contain
    // spaces: "bin/my tool.exe" has 15 characters, and what follows the next space is the name.
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"shortcut 12 bin/tool.exe My Tool", true},
        {"shortcut 15 bin/my tool.exe My Tool 2", true}, // spaces in both
        {"shortcut 10 ../x.exe Tool", false},            // leaves the install folder
        {"shortcut 12 bin/tool.exe CON", false},         // a device to Windows
        {"shortcut 12 bin/tool.exe a\\b", false},        // a folder to Windows
        {"shortcut 12 bin/tool.exe a/b", false},         // a folder
        {"shortcut 12 bin/tool.exe Tool.", false},       // a trailing dot
        {"shortcut 99 bin/tool.exe Tool", false},        // a length past the line
        {"shortcut 12 bin/tool.exe", false},             // no name
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(ReadsWith(c.line, error), c.ok) << c.line << ": " << error;
    }
}

TEST(ProductIdentity, IdsFromNamesAndVersionOrder) {
    EXPECT_EQ(ProductIdFrom("My Tool 2"), "my-tool-2");
    // Letters are lowered, and runs of other characters become one dash, with none left at the
    // ends. The bytes of the "Ü" count as other characters, so the id starts at "ber".
    EXPECT_EQ(ProductIdFrom("  --Über App!  "), "ber-app");
    // Nothing usable is left of this name, so a fixed id stands in and the result is never empty.
    EXPECT_EQ(ProductIdFrom("***"), "product");
    // A long name has to be cut to a length that IsProductId accepts.
    EXPECT_TRUE(IsProductId(ProductIdFrom(std::string(200, 'a') + " b")));
    // Runs of digits compare as numbers, so 9 comes before 10 and 009 before 10. A letter sorts
    // before a digit, and a version that goes on is newer than its own beginning.
    const struct {
        const char *older, *newer;
    } order[] = {
        {"1.9", "1.10"},      {"1.0", "1.0.1"}, {"1.a", "1.1"},    {"009", "10"},
        {"2.0rc1", "2.0rc2"}, {"1", "2"},       {"1.2.3", "1.12"},
    };
    for (const auto &o : order) {
        EXPECT_LT(CompareVersions(o.older, o.newer), 0) << o.older << " < " << o.newer;
        // The opposite order is checked too, because a comparison that always answered "older"
        // would pass the first check.
        EXPECT_GT(CompareVersions(o.newer, o.older), 0) << o.newer << " > " << o.older;
    }
    // Leading zeros do not count, so versions that differ as text can be equal in order.
    EXPECT_EQ(CompareVersions("1.01", "1.1"), 0);
}

TEST(InstallScript, SymlinksStayInside) {
    // The target is followed from the folder that holds the link. For "d/a" one ".." reaches the
    // install folder and is allowed, a second one leaves it. For "a" the target "b/../../c" goes
    // one down and two up, so it is refused although it starts inside. A backslash would separate
    // folders on Windows, and a newline would end the script's record.
    const struct {
        const char *name, *target;
        bool inside;
    } cases[] = {
        {"a", "b", true},        {"a", ".", true},           {"d/a", "..", true},
        {"d/a", "../b/c", true}, {"d/e/a", "../../x", true}, {"a", "..", false},
        {"d/a", "../..", false}, {"a", "b/../../c", false},  {"a", "/etc/passwd", false},
        {"a", "", false},        {"a", "b\\c", false},       {"a", "b\nc", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SymlinkStaysInside(c.name, c.target), c.inside) << c.name << " -> " << c.target;
}

} // namespace
