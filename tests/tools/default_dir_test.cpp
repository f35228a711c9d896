// The rule for the folder an installer installs into without /D=.
#include <gtest/gtest.h>

#include "default_dir.h"

namespace {

// Feeds default folders to the rules that settle where an installer puts its files, and compares
// the answers with tables. Home, profile and root are passed as arguments, not taken from the
// machine that runs the tests, so either platform's rule can be tried on any host. Each resolver
// has its own table and a test that walks it, and a null folder in a row stands for a refusal. The
// last test holds IsRelativeDefaultFolder to the same reading of names.
struct Case {
    const char *what;
    const char *defaultDir;
    const char *home; // null: $HOME unset
    bool root;
    const char *folder; // null: refused
};

// A leading ~ is settled before root matters: root's "vendor/app" goes under /opt, but root's
// "~/my app" becomes "/root/my app". A home of "/home/u/" or "/" must not lead to a double slash.
const Case CASES[] = {
    {"absolute, as it stands", "/srv/app", nullptr, false, "/srv/app"},
    {"relative, root: under /opt", "vendor/app", nullptr, true, "/opt/vendor/app"},
    {"relative, user: under ~/.local/opt", "app", "/home/u", false, "/home/u/.local/opt/app"},
    {"a home with a trailing slash", "app", "/home/u/", false, "/home/u/.local/opt/app"},
    {"~/ is $HOME, for root too", "~/my app", "/root", true, "/root/my app"},
    {"~ alone is $HOME", "~", "/home/u", false, "/home/u"},
    {"~/ alone is $HOME", "~/", "/home/u", false, "/home/u"},
    {"$HOME of /", "~/app", "/", false, "/app"},
    {"~user is no home of another user", "~bob/app", "/home/u", false,
     "/home/u/.local/opt/~bob/app"},
    {"no $HOME for a user's relative folder", "app", nullptr, false, nullptr},
    {"a relative $HOME", "~/app", "home/u", false, nullptr},
    {"an empty $HOME", "~/app", "", true, nullptr},
    {"no default folder at all", "", "/home/u", true, nullptr},
};

TEST(DefaultFolderTest, OneRuleWhereverTheUserStands) {
    for (const Case &c : CASES) {
        // The starting value makes a resolver that succeeds without setting the folder show up in
        // the comparison below.
        std::string folder = "untouched", error;
        bool ok = ResolveDefaultFolderFor(c.defaultDir, c.home, c.root, folder, error);
        EXPECT_EQ(ok, c.folder != nullptr) << c.what << ": " << error;
        // A refusal must mention /D=, the way left to the user to name a folder.
        if (c.folder)
            EXPECT_EQ(folder, c.folder) << c.what;
        else
            EXPECT_NE(error.find("/D="), std::string::npos) << c.what << ": " << error;
    }
}

struct WindowsCase {
    const char *what;
    const char *defaultDir;
    const char *profile, *localAppData; // null: unset
    const char *folder;                 // null: refused
};

// A name without drive or share goes under Programs: "/opt/app" loses its leading slash but keeps
// the inner one, giving "C:\L\Programs\opt/app". A missing %LOCALAPPDATA% is a refusal even when
// the profile is known.
const WindowsCase WINDOWS_CASES[] = {
    {"a drive, as it stands", "C:\\MyProduct", nullptr, nullptr, "C:\\MyProduct"},
    {"a drive with a slash", "D:/Apps/x", nullptr, nullptr, "D:/Apps/x"},
    {"a share", "\\\\server\\apps\\x", nullptr, nullptr, "\\\\server\\apps\\x"},
    {"relative: under %LOCALAPPDATA%\\Programs", "My App", nullptr, "C:\\Users\\u\\AppData\\Local",
     "C:\\Users\\u\\AppData\\Local\\Programs\\My App"},
    {"~/ is the profile", "~/My App", "C:\\Users\\u\\", nullptr, "C:\\Users\\u\\My App"},
    {"a POSIX absolute folder has no drive", "/opt/app", nullptr, "C:\\L",
     "C:\\L\\Programs\\opt/app"},
    {"no %LOCALAPPDATA%", "My App", "C:\\Users\\u", nullptr, nullptr},
    {"a relative profile", "~/x", "Users\\u", "C:\\L", nullptr},
};

TEST(DefaultFolderTest, WindowsRuleOnAnyHost) {
    for (const WindowsCase &c : WINDOWS_CASES) {
        std::string folder = "untouched", error;
        bool ok =
            ResolveWindowsDefaultFolderFor(c.defaultDir, c.profile, c.localAppData, folder, error);
        EXPECT_EQ(ok, c.folder != nullptr) << c.what << ": " << error;
        if (c.folder) {
            EXPECT_EQ(folder, c.folder) << c.what;
        }
    }
    // The shown form keeps the variables by name, so it needs no user's values.
    EXPECT_EQ(WindowsDefaultFolderShown("My App"), "%LOCALAPPDATA%\\Programs\\My App");
    EXPECT_EQ(WindowsDefaultFolderShown("~"), "%USERPROFILE%");
    // The same text changes sides with the rule: "C:\x" is absolute to Windows and an ordinary
    // relative name to POSIX.
    EXPECT_TRUE(IsRelativeDefaultFolder("/opt/app", FolderRule::Windows));
    EXPECT_FALSE(IsRelativeDefaultFolder("C:\\x", FolderRule::Windows));
    EXPECT_TRUE(IsRelativeDefaultFolder("C:\\x", FolderRule::Posix));
}

TEST(DefaultFolderTest, RelativeIsWhatTheRulePutsUnderOpt) {
    EXPECT_TRUE(IsRelativeDefaultFolder("app"));
    EXPECT_TRUE(IsRelativeDefaultFolder("~bob/app"));
    EXPECT_FALSE(IsRelativeDefaultFolder("/opt/app"));
    EXPECT_FALSE(IsRelativeDefaultFolder("~"));
    EXPECT_FALSE(IsRelativeDefaultFolder("~/app"));
    // Empty is not relative either; the resolver refuses it instead of installing into the base
    // folder itself.
    EXPECT_FALSE(IsRelativeDefaultFolder(""));
}

} // namespace
