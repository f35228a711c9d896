// Splitting and joining command lines by the Windows quoting rules.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using Arguments = std::vector<std::string>;

// One row of the splitting table. The strings are C++ literals, so the text under test has half
// the backslashes seen here, and the description is what a failing row prints.
struct SplitCase {
    const char *description;
    const char *commandLine;
    Arguments expected;
};

// Backslashes count only in front of a quote. The text a\\\"b has three: the first two give one
// backslash, the third makes the quote literal, so the result is a\"b. With two, one backslash
// comes out and the quote opens a quoted part.
const SplitCase splitCases[] = {
    {"empty line", "", {}},
    {"only blanks", " \t  ", {}},
    {"blanks around and between", "  a \t b  ", {"a", "b"}},
    {"quoted space stays", "\"a b\" c", {"a b", "c"}},
    {"quotes inside a word join", "a\"b c\"d", {"ab cd"}},
    {"empty quoted argument", "\"\" x", {"", "x"}},
    {"unclosed quote runs to the end", "\"a b", {"a b"}},
    {"backslashes alone are literal", "c:\\dir\\file a\\\\b", {"c:\\dir\\file", "a\\\\b"}},
    {"odd backslashes escape the quote", "a\\\"b", {"a\"b"}},
    {"three backslashes: one and a quote", "a\\\\\\\"b", {"a\\\"b"}},
    {"even backslashes halve, quote opens", "a\\\\\"b c\"", {"a\\b c"}},
    {"trailing backslash in quotes before closing", "\"a\\\\\" b", {"a\\", "b"}},
    {"doubled quote inside quotes", "\"a\"\"b\" c", {"a\"b", "c"}},
    {"shell characters are plain", "a;b $(x) `y` |z", {"a;b", "$(x)", "`y`", "|z"}},
    {"newline is not a separator", "a\nb", {"a\nb"}},
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    for (const SplitCase &c : splitCases)
        EXPECT_EQ(SplitCommandLine(c.commandLine), c.expected) << c.description;
}

// The reverse of SplitCase: arguments go in, and the one exact line they must produce is expected.
struct JoinCase {
    const char *description;
    Arguments arguments;
    const char *expected;
};

const JoinCase joinCases[] = {
    {"nothing", {}, ""},
    {"plain words stay bare", {"a", "b\\c"}, "a b\\c"},
    {"empty argument is quoted", {"", "x"}, "\"\" x"},
    {"space and tab are quoted", {"a b", "c\td"}, "\"a b\" \"c\td\""},
    {"quote is escaped", {"a\"b"}, "\"a\\\"b\""},
    {"backslashes before a quote doubled", {"a\\\"b"}, "\"a\\\\\\\"b\""},
    {"trailing backslashes doubled before closing quote", {"a b\\"}, "\"a b\\\\\""},
    {"backslashes elsewhere kept", {"a\\b c"}, "\"a\\b c\""},
};

TEST(JoinCommandLine, QuotesOnlyWhatNeedsIt) {
    for (const JoinCase &c : joinCases)
        EXPECT_EQ(JoinCommandLine(c.arguments), c.expected) << c.description;
}

// Checks the pair as inverses, whatever quoting is chosen. Three empty arguments must come back as
// three, not vanish into blanks.
TEST(JoinCommandLine, SplitGivesTheArgumentsBack) {
    const Arguments roundTrips[] = {
        {"setup.exe"},
        {"", "", ""},
        {"/D=C:\\Program Files\\App", "/LOG"},
        {"ends in backslash\\", "two\\\\", "\\"},
        {"\"", "\"\"", "a\"b\"c", "\\\""},
        {"tab\there", " lead", "trail ", "$(rm -rf x); echo `id` | cat > y"},
        {"\\\\server\\share", "x\\\\\"y"},
    };
    for (const Arguments &arguments : roundTrips) {
        std::string line = JoinCommandLine(arguments);
        EXPECT_EQ(SplitCommandLine(line), arguments) << "line: " << line;
    }
}

TEST(JoinArgument, StaysWithinItsRoom) {
    // Quotes cost the most: each is escaped, and the argument quoted.
    for (std::string_view argument : {"", "\"\"\"", "\"\\\"", "a b\\\\", "plain"}) {
        std::vector<char> out(JoinedRoom(argument.size())); // exact, for the sanitizers
        // The returned end is the only measure of the length, so the view below is built from it
        // and no closing zero is assumed.
        char *end = JoinArgument(argument, out.data());
        ASSERT_LE(size_t(end - out.data()), out.size()) << argument;
        EXPECT_EQ(SplitCommandLine(std::string_view(out.data(), size_t(end - out.data()))),
                  Arguments{std::string(argument)})
            << argument;
    }
}

} // namespace
