#!/usr/bin/env python3
"""A product's life, as processes: its identity in the installer and the tools,
the manifest an install writes, upgrades over it (removed entries gone, the
user's changes kept), and kills anywhere in an upgrade.

Run by ctest with the paths of instkit_test.py:
  life_test.py --instkit P --launcher P --engine P --craft P --support DIR [TEST...]
"""
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test  # noqa: E402  (the fixtures)
from instkit_test import Case, tree, write  # noqa: E402


def preload_env(env, **faults):
    env = dict(env, LD_PRELOAD=os.environ["COMMIT_FAULTS"], ASAN_OPTIONS="verify_asan_link_order=0")
    env.update({k: str(v) for k, v in faults.items()})
    return env


def versions(case):
    """Installers of v1 (a b x lib/l old/o) and v2 (a d x lib/l) of one product."""
    v1, v2 = case.path("v1"), case.path("v2")
    for name, data in [("a", b"a1\n"), ("b", b"b1\n"), ("x", b"x\n"), ("lib/l", b"l1\n"),
                       ("old/deep/o", b"o1\n")]:
        write(os.path.join(v1, name), data)
    for name, data in [("a", b"a2\n"), ("d", b"d2\n"), ("x", b"x\n"), ("lib/l", b"l2\n")]:
        write(os.path.join(v2, name), data)
    return (case.build("setup-1", "--name", "Prod", "--version", "1.0", source=v1),
            case.build("setup-2", "--name", "Prod", "--version", "2.0", source=v2))


def big_versions(case, n):
    """Installers of v1 (2n files in 10 folders) and v2 of one product: v2
    replaces the last n of v1's files, drops the first n and adds n more, in
    20 folders, so that folders go and come."""
    v1, v2 = case.path("v1"), case.path("v2")
    for i in range(2 * n):
        write(os.path.join(v1, "k%d" % (i % 10), "f%03d" % i), b"v1 %d\n" % i)
    for i in range(n, 3 * n):
        write(os.path.join(v2, "k%d" % (i % 20), "f%03d" % i), b"v2 %d\n" % i)
    return (case.build("setup-1", "--name", "Big", "--version", "1", source=v1),
            case.build("setup-2", "--name", "Big", "--version", "2", source=v2))


def other_product(case):
    """An installer of another product: its run into a folder recovers what
    a cut left there, then refuses the folder, changing nothing more."""
    write(os.path.join(case.path("other-src"), "z"), b"z\n")
    return case.build("other", "--name", "Other", source=case.path("other-src"))


def png(width, height):
    """A PNG image of width x height red pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff\0\0\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


SVG = b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>\n'


def files_beneath(root):
    return sorted(os.path.relpath(os.path.join(here, f), root)
                  for here, _, files in os.walk(root) for f in files)


def kill_at_random_times(case, argv, before, after, seed):
    """Runs argv (an upgrade or an uninstall of a fresh copy made by `before`)
    and SIGKILLs it after a random delay, at any point of its run, not only
    in its commit: reading, staging, writing the uninstaller, the system's
    entries, the journal's end. `after` then judges the next run (the
    launcher's private temporary folder of a killed run is the next run's
    to remove once it is stale, not looked at here). Returns how many runs
    the kill cut short."""
    rng = random.Random(seed)
    duration = float("inf")
    for _ in range(2):  # the shorter of two whole runs: a cold first one is no measure
        before()
        start = time.monotonic()
        case.assertEqual(case.run_cmd(argv).returncode, 0)
        duration = min(duration, time.monotonic() - start)
    cut = 0
    for delay in sorted(rng.uniform(0, duration) for _ in range(10)):
        with case.subTest(delay=round(delay, 4)):
            before()
            process = subprocess.Popen(argv, cwd=case.dir, env=case.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(delay)
            process.send_signal(signal.SIGKILL)
            killed = process.wait() == -signal.SIGKILL
            cut += killed
            after(killed)
    return cut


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


class UpgradeTest(Case):
    def test_upgrade_removes_what_the_new_version_lacks_and_keeps_the_users(self):
        setup1, setup2 = versions(self)
        target = self.path("target")
        self.install(setup1, target, "/S")
        manifest = json.loads(self.instkit("manifest", "--json", target).stdout)
        self.assertEqual((manifest["id"], manifest["version"], manifest["installer"]),
                         ("prod", "1.0", "setup-1"))
        self.assertEqual(sorted(e["name"] for e in manifest["entries"]),
                         ["a", "b", "lib", "lib/l", "old", "old/deep", "old/deep/o", "x"])
        write(os.path.join(target, "lib", "l"), b"mine\n")  # the user's change
        write(os.path.join(target, "lib", "added"), b"added\n")  # and the user's own file
        # Of the same size, touched: the bytes decide (their SHA-256 against the manifest's).
        os.utime(os.path.join(target, "a"), (1, 1))
        write(os.path.join(target, "b"), b"B1\n")
        r = self.install(setup2, target, "/S", "/LOG=" + self.path("log"))
        self.assertEqual(tree(target), {
            "a": b"a2\n", "b": b"B1\n", "d": b"d2\n", "x": b"x\n", "lib/l": b"mine\n",
            "lib/l.new": b"l2\n",
            "lib": None, "lib/added": b"added\n",
            ".instkit-manifest": tree(target)[".instkit-manifest"],
            "uninstall": tree(target)["uninstall"]})
        self.assertFalse(os.path.exists(os.path.join(target, "old")), "an emptied folder stayed")
        said = b'kept "lib/l": changed since it was installed; the new version is "lib/l.new"'
        self.assertIn(said, r.stderr)
        self.assertIn(b'kept "b": changed since it was installed (the new version has no such '
                      b'entry)', r.stderr)
        self.assertIn(b"upgrading prod from version 1.0 to 2.0", r.stderr)
        with open(self.path("log"), "rb") as f:
            log = f.read()
        self.assertIn(said, log)
        # The log names the file as it was written, beside the user's.
        self.assertIn(b"installed lib/l.new (3 bytes)", log)
        self.assertNotIn(b"installed lib/l (", log)
        listed = self.instkit("manifest", target).stdout
        self.assertIn(b"lib/l.new\n", listed)
        self.assertNotIn(b" lib/l\n", listed)
        # Back to v1: said as a downgrade; lib/l is still the user's.
        r = self.install(setup1, target, "/S")
        self.assertIn(b"downgrading prod from version 2.0 to 1.0", r.stderr)
        self.assertEqual(tree(target)["lib/l"], b"mine\n")
        self.assertEqual(tree(target)["lib/l.new"], b"l1\n")
        self.assertNotIn("d", tree(target))
        self.assertEqual(len(re.findall(rb"[0-9a-f]{64}", self.instkit("manifest", "--json", target).stdout)),
                         5, "a SHA-256 for every file (a, b.new, x, lib/l.new, old/deep/o)")

    def test_another_products_folder_is_refused_unless_asked(self):
        setup1, _ = versions(self)
        other = self.build("other", "--name", "Other", source=self.path("v2"))
        target = self.path("target")
        self.install(setup1, target, "/S")
        before = tree(target)
        r = self.install(other, target, "/S", expect=4)
        self.assertIn(b"holds another product, Prod (id prod); /REPLACE installs over it",
                      r.stderr)
        self.assertEqual(tree(target), before)
        r = self.install(other, target, "/S", "/REPLACE")
        self.assertIn(b"replacing prod 1.0 with other", r.stderr)
        self.assertNotIn("b", tree(target))

    def test_a_manifest_found_on_disk_is_judged_first(self):
        setup1, setup2 = versions(self)
        good = self.path("good")
        self.install(setup1, good, "/S")
        with open(os.path.join(good, ".instkit-manifest"), "rb") as f:
            text = f.read()
        outside = self.path("outside.txt")
        write(outside, b"precious\n")
        cases = [
            ("a link", lambda m: os.symlink(outside, m), b"is a symbolic link"),
            ("a folder", lambda m: os.mkdir(m), b"not a regular file"),
            ("a FIFO", lambda m: os.mkfifo(m), b"not a regular file"),
            ("two names", lambda m: (write(outside + ".2", text), os.link(outside + ".2", m)),
             b"more than one name"),
            ("too large", lambda m: open(m, "wb").truncate(257 << 20), b"larger than 256 MB"),
            ("a name that leaves", lambda m: write(m, text + b"file 9 - 0644 1.000000000 ../../outside.txt\n"),
             b"would leave the install folder"),
            ("a name kept for installs", lambda m: write(m, text + b"file 9 - 0644 1.000000000 .instkit-journal\n"),
             b"keep for themselves"),
            ("an unknown record", lambda m: write(m, text + b"exec rm -rf /\n"), b"unknown record"),
            ("an icon that leaves its theme",
             lambda m: write(m, text + b"icon 48x48/apps/../../../../.bashrc a\n"),
             b'malformed "icon" record'),
            ("another version", lambda m: write(m, b"instkit-manifest 2\n"), b"another version"),
        ]
        for label, plant, said in cases:
            with self.subTest(label):
                target = self.path("target-" + label.replace(" ", "-"))
                shutil.copytree(good, target, symlinks=True)
                manifest = os.path.join(target, ".instkit-manifest")
                os.remove(manifest)
                plant(manifest)
                before = tree(target) if label not in ("a FIFO",) else None
                # Neither the next version nor the uninstaller obeys it.
                for argv in [setup2, "/S", "/D=" + target], [os.path.join(target, "uninstall"), "/S"]:
                    r = self.run_cmd(argv)
                    self.assertEqual(r.returncode, 4, r.stderr.decode())
                    self.assertIn(b"cannot be trusted", r.stderr)
                    self.assertIn(said, r.stderr)
                    if before is not None:
                        self.assertEqual(tree(target), before)
                    with open(outside, "rb") as f:
                        self.assertEqual(f.read(), b"precious\n")

    def test_a_failing_rename_anywhere_in_an_upgrade_leaves_the_old_version(self):
        """v1 to v2 with a folder replaced in whole (lib), one changed file by
        file (old/deep, which holds the user's file) and removals: a rename
        that fails at any position leaves v1 exactly."""
        setup1, setup2 = versions(self)
        old_root = self.path("old")
        self.install(setup1, old_root, "/S")
        write(os.path.join(old_root, "old", "deep", "mine"), b"the user's\n")
        old = tree(old_root)
        position = 1
        while True:
            target = self.path("target-%d" % position)
            shutil.copytree(old_root, target)
            r = self.run_cmd([setup2, "/S", "/D=" + target],
                             env=preload_env(self.env, COMMIT_FAULT_RENAME=position))
            if r.returncode == 0:
                break
            self.assertEqual(r.returncode, 4, r.stderr.decode())
            self.assertEqual(tree(target), old, "rename %d failed and v1 changed" % position)
            position += 1
        self.assertGreater(position, 8)
        self.assertNotIn("old/deep/o", tree(target))
        self.assertEqual(tree(target)["old/deep/mine"], b"the user's\n")

    def test_sigkill_anywhere_in_an_upgrade_then_old_or_new(self):
        """An upgrade of 300 files (100 replaced, 100 removed, 100 new, in
        folders that go and come; the folder with the user's change file by
        file, the others each replaced in whole) killed at random renames:
        the next run of another installer finds the old state or the new,
        never a mix."""
        rng = random.Random(24)
        setup1, setup2 = big_versions(self, 100)
        old_root = self.path("old")
        self.install(setup1, old_root, "/S")
        write(os.path.join(old_root, "k1", "f001"), b"changed by the user\n")
        old = tree(old_root)
        reference = self.path("reference")
        shutil.copytree(old_root, reference)
        self.install(setup2, reference, "/S")
        new = tree(reference)
        self.assertNotIn("k0/f000", new)
        self.assertEqual(new["k1/f001"], b"changed by the user\n")
        # A later installer that fails after its recovery shows the state the
        # recovery alone left: the other product's, refused.
        other = other_product(self)
        killed = 0
        for at in [1, 2] + rng.sample(range(3, 60), 6):
            with self.subTest(rename=at):
                target = self.path("target")
                shutil.rmtree(target, ignore_errors=True)
                shutil.copytree(old_root, target)
                r = self.run_cmd([setup2, "/S", "/D=" + target],
                                 env=preload_env(self.env, COMMIT_KILL_RENAME=at))
                if r.returncode == 0:
                    continue  # fewer renames than `at`
                self.assertEqual(r.returncode, -signal.SIGKILL)
                self.install(other, target, "/S", expect=4)
                after = tree(target)
                self.assertTrue(after == old or after == new,
                                "neither old nor new: %d entries differ from new, %d from old"
                                % (len(set(after.items()) ^ set(new.items())),
                                   len(set(after.items()) ^ set(old.items()))))
                killed += 1
        self.assertGreater(killed, 4)

    def test_sigkill_at_random_times_in_an_upgrade_then_old_or_new(self):
        setup1, setup2 = big_versions(self, 300)
        other = other_product(self)
        old_root, target = self.path("old"), self.path("target")
        self.install(setup1, old_root, "/S")
        write(os.path.join(old_root, "k1", "f001"), b"changed by the user\n")
        old = tree(old_root)

        def before():
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(old_root, target)

        before()
        self.install(setup2, target, "/S")
        new = tree(target)
        self.assertEqual(new["k1/f001"], b"changed by the user\n")

        def after(killed):
            # A later installer recovers, then refuses: another product's.
            self.install(other, target, "/S", expect=4)
            now = tree(target)
            self.assertTrue(now == old or now == new,
                            "neither old nor new: %d entries differ from new, %d from old"
                            % (len(set(now.items()) ^ set(new.items())),
                               len(set(now.items()) ^ set(old.items()))))

        cut = kill_at_random_times(self, [setup2, "/S", "/D=" + target], before, after, 24)
        self.assertGreater(cut, 3)


class UninstallTest(Case):
    def test_the_uninstaller_removes_what_was_installed_and_itself_last(self):
        setup1, _ = versions(self)
        target = self.path("target")
        r = self.install(setup1, target, "/S", "/LOG=" + self.path("install.log"))
        uninstaller = os.path.join(target, "uninstall")
        with open(self.path("install.log"), "rb") as f:
            sizes = re.search(rb"the uninstaller uninstall is (\d+) bytes; its payload, the "
                              rb"manifest, (\d+)", f.read())
        self.assertEqual(int(sizes.group(1)), os.path.getsize(uninstaller))
        self.assertEqual(int(sizes.group(2)), os.path.getsize(os.path.join(target, ".instkit-manifest")))
        write(os.path.join(target, "lib", "l"), b"mine\n")  # changed by the user
        write(os.path.join(target, "old", "notes"), b"notes\n")  # added by the user
        r = self.run_cmd([uninstaller, "/S"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b'kept "lib/l": changed since it was installed', r.stderr)
        self.assertEqual(tree(target), {"lib": None, "lib/l": b"mine\n", "old": None,
                                        "old/notes": b"notes\n"})
        # Nothing left: the folder goes too.
        other = self.path("other")
        self.install(setup1, other, "/S")
        r = self.run_cmd([os.path.join(other, "uninstall"), "/S"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertFalse(os.path.exists(other))

    def test_an_uninstaller_of_a_manifest_of_several_blocks_in_either_framing(self):
        # The manifest is written into the uninstaller as the install goes,
        # its framing and last block's head put right at the end.
        src = self.path("src")
        for i in range(1100):
            write(os.path.join(src, "folder-%02d" % (i % 30), "a-longer-file-name-%04d" % i),
                  b"%d\n" % i)
        for framing in ("plain", "zip"):
            with self.subTest(framing=framing):
                setup = self.build("setup-" + framing, "--framing", framing, source=src)
                target = self.path("target-" + framing)
                self.install(setup, target, "/S")
                self.assertGreater(os.path.getsize(os.path.join(target, ".instkit-manifest")),
                                   2 * 65535)
                r = self.run_cmd([os.path.join(target, "uninstall"), "/S"])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertFalse(os.path.exists(target))

    def test_any_installer_of_the_product_uninstalls_and_no_other(self):
        setup1, setup2 = versions(self)
        stranger = self.build("stranger", "--name", "Stranger", source=self.path("v2"))
        target = self.path("target")
        self.install(setup1, target, "/S")
        before = tree(target)
        r = self.install(stranger, target, "/S", "/UNINSTALL", expect=4)
        self.assertIn(b"holds another product, Prod (id prod)", r.stderr)
        self.assertEqual(tree(target), before)
        r = self.install(setup2, self.path("nowhere"), "/S", "/UNINSTALL", expect=1)
        self.assertIn(b"there is no such folder", r.stderr)
        self.install(setup2, target, "/S", "/UNINSTALL")
        self.assertFalse(os.path.exists(target))

    def test_sigkill_at_random_times_in_an_uninstall_then_installed_or_removed(self):
        src = self.path("src")
        for i in range(600):
            write(os.path.join(src, "k%d" % (i % 20), "f%03d" % i), b"%d\n" % i)
        setup = self.build("setup", "--name", "Big", source=src)
        other = other_product(self)
        installed_root, target = self.path("installed"), self.path("target")
        self.install(setup, installed_root, "/S")
        write(os.path.join(installed_root, "k3", "mine"), b"the user's\n")
        installed, removed = tree(installed_root), {"k3": None, "k3/mine": b"the user's\n"}

        def before():
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(installed_root, target)

        def after(killed):
            # Another product's /UNINSTALL recovers, then refuses: another id
            # (4), or no product left there (1).
            r = self.run_cmd([other, "/S", "/UNINSTALL", "/D=" + target])
            self.assertIn(r.returncode, (1, 4), r.stderr.decode())
            now = tree(target)
            self.assertTrue(now == installed or now == removed,
                            "neither installed nor removed: %s" % sorted(
                                set(now.items()) ^ set(installed.items()))[:6])

        cut = kill_at_random_times(self, [os.path.join(target, "uninstall"), "/S"], before, after, 7)
        self.assertGreater(cut, 3)

    def test_sigkill_anywhere_in_an_uninstall_then_installed_or_removed(self):
        rng = random.Random(2024)
        src = self.path("src")
        for i in range(200):
            write(os.path.join(src, "k%d" % (i % 10), "f%03d" % i), b"%d\n" % i)
        setup = self.build("setup", "--name", "Big", source=src)
        other = other_product(self)
        installed_root = self.path("installed")
        self.install(setup, installed_root, "/S")
        write(os.path.join(installed_root, "k3", "mine"), b"the user's\n")
        installed = tree(installed_root)
        killed = 0
        for at in [1, 2] + rng.sample(range(3, 220), 6):
            with self.subTest(rename=at):
                target = self.path("target")
                shutil.rmtree(target, ignore_errors=True)
                shutil.copytree(installed_root, target)
                r = self.run_cmd([os.path.join(target, "uninstall"), "/S"],
                                 env=preload_env(self.env, COMMIT_KILL_RENAME=at))
                if r.returncode == 0:
                    continue
                self.assertEqual(r.returncode, -signal.SIGKILL)
                killed += 1
                # Another product's /UNINSTALL recovers, then refuses: another
                # id (4), or no product left there (1).
                r = self.run_cmd([other, "/S", "/UNINSTALL", "/D=" + target])
                self.assertIn(r.returncode, (1, 4), r.stderr.decode())
                after = tree(target)
                after.pop(".instkit-journal", None)
                self.assertTrue(after == installed or after == {"k3": None, "k3/mine": b"the user's\n"},
                                "neither installed nor removed: %d entries differ"
                                % len(set(after.items()) ^ set(installed.items())))
        self.assertGreater(killed, 4)


class ReadersTest(Case):
    def test_info_list_and_verify_read_an_uninstaller_and_an_installed_folder(self):
        setup1, _ = versions(self)
        target = self.path("target")
        self.install(setup1, target, "/S")
        uninstaller = os.path.join(target, "uninstall")
        info = self.instkit("info", uninstaller).stdout
        self.assertIn(b"uninstaller     " + uninstaller.encode(), info)
        self.assertIn(b"version         1.0\n", info)
        self.assertIn(b"files           5 (14 bytes) in 3 folders", info)
        for where in uninstaller, target:
            with self.subTest(where=where):
                info = json.loads(self.instkit("info", "--json", where).stdout)
                self.assertEqual((info["kind"], info["id"], info["files"], info["installedBy"]),
                                 ("uninstaller" if where == uninstaller else "installed folder",
                                  "prod", 5, "setup-1"))
                listed = json.loads(self.instkit("list", "--json", where).stdout)
                self.assertEqual(listed["entries"],
                                 json.loads(self.instkit("manifest", "--json", target).stdout)["entries"])
                self.instkit("verify", where)
        sums = self.instkit("list", "--sha256", uninstaller).stdout
        self.assertEqual(subprocess.run(["sha256sum", "-c", "--quiet", "-"], input=sums,
                                        cwd=target).returncode, 0)
        # The folder as the user left it: each entry not as installed named, status 2.
        write(os.path.join(target, "lib", "l"), b"L1\n")  # same size, other bytes
        os.remove(os.path.join(target, "x"))
        os.remove(os.path.join(target, "a"))
        os.symlink("b", os.path.join(target, "a"))
        shutil.rmtree(os.path.join(target, "old", "deep"))
        r = self.instkit("verify", target, expect=2)
        for said in [b"not as installed: lib/l: changed since it was installed (its SHA-256)",
                     b"not as installed: x: missing", b"not as installed: a: no longer a regular file",
                     b"not as installed: old/deep: missing", b"not as installed: old/deep/o: missing"]:
            self.assertIn(said, r.stderr)
        self.assertIn(b"entries of prod, 5 not as installed", r.stdout)
        # The uninstaller holds no files: the commands that need them say so.
        r = self.instkit("extract", "-q", "-C", self.path("out"), uninstaller, expect=3)
        self.assertIn(b"is the uninstaller of Prod (id prod): it holds no files", r.stderr)
        # A folder's manifest is judged as the installer judges it.
        os.remove(os.path.join(target, ".instkit-manifest"))
        os.symlink(self.path("v1", "a"), os.path.join(target, ".instkit-manifest"))
        for command in "info", "list", "verify":
            self.assertIn(b"is a symbolic link", self.instkit(command, target, expect=4).stderr)


class SystemListTest(Case):
    def setUp(self):
        super().setUp()
        # Root's folders under a prefix of the test's own, anyone else's in its home.
        self.env.update(HOME=self.path("home"), INSTKIT_PREFIX=self.path("prefix"))
        self.env.pop("XDG_DATA_HOME", None)
        share = self.path("prefix", "share") if os.geteuid() == 0 else self.path("home", ".local", "share")
        self.apps, self.icons = os.path.join(share, "applications"), os.path.join(share, "icons", "hicolor")
        self.bin = self.path("prefix", "bin") if os.geteuid() == 0 else self.path("home", ".local", "bin")
        src = self.path("src")
        write(os.path.join(src, "bin", "tool"), b"#!/bin/sh\necho tool works\n")
        os.chmod(os.path.join(src, "bin", "tool"), 0o755)
        write(os.path.join(src, "share", "tool.png"), png(48, 48))
        write(os.path.join(src, "share", "tool.svg"), SVG)
        write(self.path("tool.desktop"), b"[Desktop Entry]\nType=Application\nName=Tool\n"
              b"Exec=@TARGET@/bin/tool\nIcon=tool\nTerminal=false\n")
        self.setup = self.build("setup", "--name", "Tool", "--desktop-entry", self.path("tool.desktop"),
                                "--bin-link", "tool=bin/tool", "--icon", "share/tool.png",
                                "--icon", "share/tool.svg", source=src)

    def test_a_desktop_entry_and_a_command_appear_and_go(self):
        target = self.path("target")
        entries = [("desktop entry", "tool.desktop", None), ("command", "tool", "bin/tool"),
                   ("icon", "48x48/apps/tool.png", "share/tool.png"),
                   ("icon", "scalable/apps/tool.svg", "share/tool.svg")]
        info = json.loads(self.instkit("info", "--json", self.setup).stdout)
        self.assertEqual([(e["kind"], e["name"], e["program"]) for e in info["systemEntries"]], entries)
        self.install(self.setup, target, "/S")
        info = json.loads(self.instkit("info", "--json", target).stdout)
        self.assertEqual([(e["kind"], e["name"], e["program"]) for e in info["systemEntries"]], entries)
        with open(os.path.join(self.apps, "tool.desktop"), "rb") as f:
            self.assertIn(b"Exec=" + os.path.realpath(target).encode() + b"/bin/tool\n", f.read())
        self.assertEqual(self.run_cmd([os.path.join(self.bin, "tool")]).stdout, b"tool works\n")
        self.assertEqual(files_beneath(self.icons), ["48x48/apps/tool.png", "scalable/apps/tool.svg"])
        self.assertEqual(os.readlink(os.path.join(self.icons, "48x48", "apps", "tool.png")),
                         os.path.join(os.path.realpath(target), "share", "tool.png"))
        r = self.run_cmd([os.path.join(target, "uninstall"), "/S"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(os.listdir(self.apps), [])
        self.assertEqual(os.listdir(self.bin), [])
        self.assertEqual(os.listdir(self.icons), [])  # the emptied size folders too
        self.assertFalse(os.path.exists(target))

    def test_for_a_user_the_entries_go_beneath_the_users_folders(self):
        """Root's entries go under the prefix (the other tests, here as root);
        anyone else's under $XDG_DATA_HOME and ~/.local/bin."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the installer as another user")
        os.chmod(self.dir, 0o755)
        user = self.path("user")
        os.makedirs(user)
        os.chown(user, 65534, 65534)
        env = dict(self.env, HOME=user, XDG_DATA_HOME=os.path.join(user, "data"), TMPDIR=user)
        env.pop("INSTKIT_PREFIX")
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        target = os.path.join(user, "target")
        r = self.run_cmd(as_user + [self.setup, "/S", "/D=" + target], env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual([n for n in files_beneath(user) if not n.startswith("target/")],
                         [".local/bin/tool", "data/applications/tool.desktop",
                          "data/icons/hicolor/48x48/apps/tool.png",
                          "data/icons/hicolor/scalable/apps/tool.svg"])
        r = self.run_cmd(as_user + [os.path.join(target, "uninstall"), "/S"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(files_beneath(user), [])
        self.assertFalse(os.path.exists(self.path("prefix")))

    def test_an_upgrade_drops_the_entries_the_new_version_lacks(self):
        """v2 has the command and the PNG icon only: the desktop entry and the
        SVG go, the others stay; one the user replaced is kept. The command's
        program the user changed: the link follows the new one beside it."""
        target = self.path("target")
        self.install(self.setup, target, "/S")
        write(os.path.join(target, "bin", "tool"), b"#!/bin/sh\necho the user's\n")
        svg = os.path.join(self.icons, "scalable", "apps", "tool.svg")
        os.remove(svg)
        write(svg, SVG + b"<!-- the user's -->\n")
        v2 = self.build("setup-2", "--name", "Tool", "--bin-link", "tool=bin/tool", "--icon",
                        "share/tool.png", source=self.path("src"))
        r = self.install(v2, target, "/S")
        self.assertIn(b"tool.svg: it was changed since it was installed", r.stderr)
        self.assertEqual(os.listdir(self.apps), [])
        self.assertEqual(os.readlink(os.path.join(self.bin, "tool")),
                         os.path.join(os.path.realpath(target), "bin", "tool.new"))
        self.assertEqual(files_beneath(self.icons), ["48x48/apps/tool.png", "scalable/apps/tool.svg"])
        self.run_cmd([os.path.join(target, "uninstall"), "/S"])
        self.assertEqual(os.listdir(self.bin), [])
        self.assertEqual(files_beneath(self.icons), ["scalable/apps/tool.svg"])

    def test_links_left_by_a_folder_removed_by_hand_are_taken_back(self):
        """The folder removed without its uninstaller leaves the command and
        the icons leading into it; installed again, they are the product's as
        they stand: recorded, not failed on, and removed by the uninstall."""
        target = self.path("target")
        self.install(self.setup, target, "/S")
        shutil.rmtree(target)
        r = self.install(self.setup, target, "/S")
        self.assertNotIn(b"cannot install", r.stderr)
        self.assertEqual(self.run_cmd([os.path.join(self.bin, "tool")]).stdout, b"tool works\n")
        names = [e["name"] for e in json.loads(self.instkit("info", "--json", target).stdout)["systemEntries"]]
        self.assertEqual(names, ["tool", "48x48/apps/tool.png", "scalable/apps/tool.svg"])
        self.run_cmd([os.path.join(target, "uninstall"), "/S"])
        self.assertEqual(os.listdir(self.bin), [])
        self.assertEqual(files_beneath(self.icons), [])

    def test_another_products_entries_are_never_replaced_or_removed(self):
        write(os.path.join(self.apps, "tool.desktop"), b"[Desktop Entry]\nName=Theirs\n")
        os.makedirs(self.bin, exist_ok=True)
        os.symlink("/bin/true", os.path.join(self.bin, "tool"))
        theirs = os.path.join(self.icons, "48x48", "apps", "tool.png")
        write(theirs, png(48, 48) + b"theirs")
        os.makedirs(os.path.join(self.icons, "scalable", "apps"))
        os.symlink("/etc/passwd", os.path.join(self.icons, "scalable", "apps", "tool.svg"))
        target = self.path("target")
        r = self.install(self.setup, target, "/S")
        for name in b"tool.desktop", b"/tool", b"48x48/apps/tool.png", b"scalable/apps/tool.svg":
            self.assertIn(name + b" is not replaced: it is not this product's", r.stderr)
        self.run_cmd([os.path.join(target, "uninstall"), "/S"])
        with open(os.path.join(self.apps, "tool.desktop"), "rb") as f:
            self.assertEqual(f.read(), b"[Desktop Entry]\nName=Theirs\n")
        self.assertEqual(os.readlink(os.path.join(self.bin, "tool")), "/bin/true")
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), png(48, 48) + b"theirs")
        self.assertEqual(os.readlink(os.path.join(self.icons, "scalable", "apps", "tool.svg")), "/etc/passwd")

    def test_a_kill_at_any_step_leaves_no_entry_unlisted(self):
        """SIGKILL at each rename and each removal of an install, an upgrade
        that drops the desktop entry and the SVG, and an uninstall, the
        steps on the system's entries after the commit among them. The next
        run (another product's, which recovers, then refuses) leaves the
        product as it was, or as it became, with no entry or temporary in
        the system's folders that its manifest does not list; its uninstall
        then leaves none at all."""
        target, other = self.path("target"), other_product(self)
        v2 = self.build("setup-2", "--name", "Tool", "--bin-link", "tool=bin/tool", "--icon",
                        "share/tool.png", source=self.path("src"))
        folders = {"desktop entry": self.apps, "command": self.bin, "icon": self.icons}

        def present():
            return {os.path.join(here, f) for folder in folders.values()
                    for here, _, files in os.walk(folder) for f in files}

        def listed():
            if not os.path.exists(os.path.join(target, ".instkit-manifest")):
                return None
            info = json.loads(self.instkit("info", "--json", target).stdout)
            return info["version"] or "", {os.path.join(folders[e["kind"]], e["name"])
                                           for e in info["systemEntries"]}

        def fresh(installers):
            if os.path.exists(os.path.join(target, "uninstall")):
                self.run_cmd([os.path.join(target, "uninstall"), "/S"])
            shutil.rmtree(target, ignore_errors=True)
            for folder in folders.values():  # a failure's leftovers fail no later case
                shutil.rmtree(folder, ignore_errors=True)
            for setup in installers:
                self.install(setup, target, "/S")
            return listed()

        everything = None
        for step, installed, argv in [("install", [], [self.setup]), ("upgrade", [self.setup], [v2]),
                                      ("uninstall", [self.setup], [os.path.join(target, "uninstall")])]:
            killed = 0
            for fault in "COMMIT_KILL_RENAME=%d", "COMMIT_SIGNAL_UNLINK=%d:9":
                for at in range(1, 200):
                    with self.subTest(step=step, fault=fault % at):
                        before = fresh(installed)
                        if before:
                            everything = everything or before[1]
                            self.assertEqual(present(), before[1])
                        variable, value = (fault % at).split("=")
                        r = self.run_cmd(argv + ["/S", "/D=" + target],
                                         env=preload_env(self.env, **{variable: value}))
                        if r.returncode == 0:
                            break
                        self.assertEqual(r.returncode, -signal.SIGKILL)
                        killed += 1
                        r = self.run_cmd([other, "/S", "/UNINSTALL", "/D=" + target])
                        self.assertIn(r.returncode, (1, 4), r.stderr.decode())
                        now = listed()
                        self.assertTrue(now is None or present() <= now[1],
                                        "not listed: %s" % sorted(present() - (now or ("", set()))[1]))
                        if now is None:
                            self.assertEqual(present(), set())
                        elif now == before:  # as it was: nothing of it removed yet
                            self.assertEqual(present(), before[1])
                        if now:
                            self.run_cmd([os.path.join(target, "uninstall"), "/S"])
                            self.assertEqual(present(), set())
            self.assertGreater(killed, 4)
        self.assertEqual(len(everything), 4)

    def test_entries_are_judged_when_built(self):
        src = self.path("src")
        write(os.path.join(src, "share", "wide.png"), png(48, 40))
        write(os.path.join(src, "share", "odd.png"), png(50, 50))
        write(os.path.join(src, "share", "fake.png"), b"GIF89a" + bytes(40))
        write(os.path.join(src, "share", "plain.svg"), b"<html></html>\n")
        for bad, why in [(["--bin-link", "a b=bin/tool"], b"is not NAME=PROGRAM"),
                         (["--bin-link", "tool=bin/none"], b"is no file of the installer"),
                         (["--icon", "share/wide.png"], b"a PNG of 48x40 pixels"),
                         (["--icon", "share/odd.png"], b"a PNG of 50x50 pixels"),
                         (["--icon", "share/fake.png"], b"not a PNG image"),
                         (["--icon", "share/plain.svg"], b"no <svg element"),
                         (["--icon", "bin/tool"], b"a .png or .svg file"),
                         (["--icon", "share/none.png"], b"no file of the installer"),
                         (["--icon", "share/tool.svg", "--icon", "share/tool.svg"],
                          b"another --icon of that name and size")]:
            with self.subTest(bad=bad):
                r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-q", "-o", self.path("bad"),
                                  *bad, src])
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(why, r.stderr)
        # A Windows installer takes them, and says it puts none in place.
        r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-o", self.path("w.exe"), "--target",
                          "windows-x64", "--bin-link", "tool=bin/tool", src])
        if b"carries no windows-x64 launcher" not in r.stderr:
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIn(b"a Windows installer puts none of them in place", r.stderr)
        # Any name of a file will do: the icon is a link to it.
        os.link(os.path.join(src, "share", "tool.png"), os.path.join(src, "share", "zz.png"))
        self.instkit("build", "-q", "-o", self.path("hard"), "--icon", "share/zz.png", src)
        write(self.path("bad.desktop"), b"[Desktop Entry]\nName=No type\n")
        r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-q", "-o", self.path("bad"),
                          "--desktop-entry", self.path("bad.desktop"), src])
        if shutil.which("desktop-file-validate") is None:
            self.skipTest("desktop-file-validate is not installed")
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assertIn(b"bad.desktop: error: required key", r.stdout + r.stderr)  # its words name the entry
        self.assertIn(b"desktop-file-validate refuses it", r.stderr)
        # Judged as installed: @TARGET@ is an absolute folder, in Icon= too.
        write(self.path("at.desktop"), b"[Desktop Entry]\nType=Application\nName=At\n"
              b"Exec=@TARGET@/bin/tool\nIcon=@TARGET@/share/tool.png\n")
        self.instkit("build", "-q", "-o", self.path("at"), "--desktop-entry", self.path("at.desktop"), src)
        self.assertEqual(os.listdir(self.tmp), [])


GROUPS = ((IdentityTest, "end-to-end"), (UpgradeTest, "end-to-end"),
          (UninstallTest, "end-to-end"), (ReadersTest, "end-to-end"), (SystemListTest, "end-to-end"))

if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
