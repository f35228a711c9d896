#!/usr/bin/env python3
"""A product's life, as processes: its identity in the installer and the tools.

Run by ctest with the paths of instkit_test.py:
  life_test.py --instkit P --launcher P --engine P --craft P --support DIR [TEST...]
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test  # noqa: E402  (the fixtures)
from instkit_test import Case, write  # noqa: E402


class IdentityTest(Case):
    def test_identity_is_shown_by_the_tools_and_the_installer(self):
        src = self.path("src")
        write(os.path.join(src, "a"), b"a\n")
        installer = self.build("setup", "--name", "My Tool 2", "--version", "1.10",
                               "--publisher", "Sample Maker", "--description", "Does things",
                               source=src)
        listed = json.loads(self.instkit("list", "--json", installer).stdout)
        self.assertEqual((listed["id"], listed["version"], listed["publisher"],
                          listed["description"]),
                         ("my-tool-2", "1.10", "Sample Maker", "Does things"))
        info = self.instkit("info", installer).stdout
        self.assertRegex(info, rb"id +my-tool-2\nversion +1.10\npublisher +Sample Maker\n")
        self.assertEqual(json.loads(self.instkit("info", "--json", installer).stdout)["id"],
                         "my-tool-2")
        shown = self.run_cmd([installer, "/?"]).stdout
        self.assertIn(b"Installs My Tool 2 (id my-tool-2, version 1.10, from Sample Maker)", shown)
        # Without a version or publisher, only the id the name gives.
        bare = self.build("bare", "--name", "Bare", source=src)
        bareList = json.loads(self.instkit("list", "--json", bare).stdout)
        self.assertEqual((bareList["id"], bareList["version"]), ("bare", None))

    def test_identities_that_cannot_be_names_are_refused(self):
        src = self.path("src")
        write(os.path.join(src, "a"), b"a\n")
        for option, value in [("--id", "a/b"), ("--id", ""), ("--id", "-x"), ("--id", "x" * 65),
                              ("--version", "1 2"), ("--version", "../1"),
                              ("--publisher", "p" * 257), ("--description", "two\nlines")]:
            with self.subTest(option=option, value=value):
                r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-q", "-o",
                                  self.path("bad"), option, value, src])
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("bad")))


GROUPS = ((IdentityTest, "end-to-end"),)

if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
