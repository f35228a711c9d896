#!/usr/bin/env python3
"""A product's life under Wine: upgrades over the manifest an install leaves,
the uninstaller (which removes itself through a copy in a private temporary
folder), the Add/Remove Programs entry, Start-menu shortcuts, and kills
anywhere in an upgrade or an uninstall.

Run by ctest with wine_test.py's arguments (its fixtures, its prefix):
  wine_life_test.py --instkit P --target T --launcher P --engine P --craft P
                    --sample DIR --support DIR [TEST...]
"""
import hashlib
import ntpath
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_test  # noqa: E402  (the fixtures)
from wine_test import (WineCase, drive_c, instkit, leftovers, tree, wine_env,  # noqa: E402
                       with_xvfb, write)

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


def versions(case):
    """Installers of v1 (a b x lib/l old/deep/o) and v2 (a d x lib/l) of one
    product."""
    v1, v2 = os.path.join(case.dir, "v1"), os.path.join(case.dir, "v2")
    for name, data in [("a", b"a1\n"), ("b", b"b1\n"), ("x", b"x\n"), ("lib/l", b"l1\n"),
                       ("old/deep/o", b"o1\n")]:
        write(os.path.join(v1, name), data)
    for name, data in [("a", b"a2\n"), ("d", b"d2\n"), ("x", b"x\n"), ("lib/l", b"l2\n")]:
        write(os.path.join(v2, name), data)
    return (case.build(v1, "--name", "Prod", "--version", "1.0", "--publisher", "Maker",
                       name="setup-1.exe"),
            case.build(v2, "--name", "Prod", "--version", "2.0", "--publisher", "Maker",
                       name="setup-2.exe"))


def registry_entry(prefix, product_id):
    """The product's Add/Remove Programs entry as `wine reg query` lists it,
    under HKCU or HKLM in the installer's own view; empty when there is none."""
    view = "/reg:64" if wine_test.ARGS.target == "windows-x64" else "/reg:32"
    listing = ""
    for hive in ("HKCU", "HKLM"):
        found = with_xvfb(["wine", "reg", "query", "%s\\%s\\%s" % (hive, UNINSTALL_KEY, product_id),
                           view], wine_env(prefix))
        if found.returncode == 0:
            listing += found.stdout.replace("\r\n", "\n")
    return listing


class UpgradeTest(WineCase):
    def test_upgrade_removes_what_the_new_version_lacks_and_keeps_the_users(self):
        setup1, setup2 = versions(self)
        prefix = self.new_prefix()
        target = drive_c(prefix, "Prod")
        run = self.run_installer(setup1, "/S", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("DisplayVersion    REG_SZ    1.0", registry_entry(prefix, "prod"))
        write(os.path.join(target, "lib", "l"), b"mine\n")  # the user's change
        write(os.path.join(target, "lib", "added"), b"added\n")  # and the user's own file
        write(os.path.join(target, "b"), b"B1\n")  # changed, and gone from v2
        run = self.run_installer(setup2, "/S", r"/D=C:\Prod", r"/LOG=C:\upgrade.log",
                                 prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(target), {
            "a": b"a2\n", "b": b"B1\n", "d": b"d2\n", "x": b"x\n", "lib/l": b"mine\n",
            "lib/l.new": b"l2\n", "lib/added": b"added\n"})
        self.assertFalse(os.path.exists(os.path.join(target, "old")), "an emptied folder stayed")
        self.assertEqual(leftovers(target), [])
        said = 'kept "lib/l": changed since it was installed; the new version is "lib/l.new"'
        self.assertIn(said, run.stderr)
        self.assertIn('kept "b": changed since it was installed (the new version has no such '
                      'entry)', run.stderr)
        self.assertIn("upgrading prod from version 1.0 to 2.0", run.stderr)
        with open(drive_c(prefix, "upgrade.log"), "rb") as f:
            self.assertIn(said.encode(), f.read())
        listed = instkit("manifest", target).stdout
        self.assertIn("lib/l.new\n", listed)
        self.assertIn("installer  %s\n" % os.path.basename(setup2), listed)
        self.assertNotIn(" lib/l\n", listed)
        # The entry follows the upgrade.
        self.assertIn("DisplayVersion    REG_SZ    2.0", registry_entry(prefix, "prod"))

    def test_another_products_folder_is_refused_unless_asked(self):
        setup1, _ = versions(self)
        other = self.build(os.path.join(self.dir, "v2"), "--name", "Other", name="other.exe")
        prefix = self.new_prefix()
        target = drive_c(prefix, "Prod")
        self.assertEqual(self.run_installer(setup1, "/S", r"/D=C:\Prod", prefix=prefix).returncode,
                         0)
        before = tree(target, manifest=True)
        run = self.run_installer(other, "/S", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertIn("holds another product, Prod (id prod); /REPLACE installs over it",
                      run.stderr)
        self.assertEqual(tree(target, manifest=True), before)
        run = self.run_installer(other, "/S", "/REPLACE", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("replacing prod 1.0 with other", run.stderr)
        self.assertNotIn("b", tree(target))

    def test_killed_upgrade_then_the_next_run_finds_old_or_new(self):
        """An upgrade of 300 files (100 replaced, 100 removed, 100 new; a
        folder with the user's change file by file, the others replaced in
        whole) killed, the process or the whole session, at random times and
        at its commit: the next run, another product's installer that is
        refused after its recovery, leaves the old state or the new."""
        rng = random.Random(24)
        v1, v2 = os.path.join(self.dir, "v1"), os.path.join(self.dir, "v2")
        for i in range(200):
            write(os.path.join(v1, "k%d" % (i % 10), "f%03d" % i), b"v1 %d\n" % i)
        for i in range(100, 300):
            write(os.path.join(v2, "k%d" % (i % 20), "f%03d" % i), b"v2 %d\n" % i)
        setup1 = self.build(v1, "--name", "Big", "--version", "1", name="setup-1.exe")
        setup2 = self.build(v2, "--name", "Big", "--version", "2", name="setup-2.exe")
        write(os.path.join(self.dir, "other-src", "z"), b"z\n")
        other = self.build(os.path.join(self.dir, "other-src"), "--name", "Other",
                           name="other.exe")
        prefix = self.new_prefix()
        target = drive_c(prefix, "Big")
        self.assertEqual(self.run_installer(setup1, "/S", r"/D=C:\Big", prefix=prefix).returncode,
                         0)
        write(os.path.join(target, "k1", "f001"), b"changed by the user\n")
        old_root = os.path.join(self.dir, "old")
        shutil.copytree(target, old_root)
        old = tree(old_root, manifest=True)
        started = time.monotonic()
        run = self.run_installer(setup2, "/S", r"/D=C:\Big", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        duration = time.monotonic() - started
        new = tree(target, manifest=True)
        self.assertNotIn(os.path.join("k0", "f000"), new)
        self.assertEqual(new[os.path.join("k1", "f001")], b"changed by the user\n")
        outcomes = kill_and_recover(self, rng, prefix, [setup2, "/S", r"/D=C:\Big"],
                                    [other, "/S", r"/D=C:\Big"], old_root, target, duration)
        for after in outcomes:
            self.assertTrue(after == old or after == new,
                            "neither old nor new: %d entries differ from new, %d from old"
                            % (len(set(after.items()) ^ set(new.items())),
                               len(set(after.items()) ^ set(old.items()))))
        print("killed upgrades: %d old, %d new" % (sum(o == old for o in outcomes),
                                                   sum(o == new for o in outcomes)),
              file=sys.stderr)


def kill_and_recover(case, rng, prefix, command, recover, start_root, target, duration):
    """Runs `command` (the program and its switches) on `target`, a copy of
    start_root each time, and kills it, the process or the whole session, at
    its journal's commit mark (and some time after) and at random times;
    then runs `recover`, another product's installer, which recovers and is
    refused. The trees after each recovery (manifest and uninstaller
    included), each checked to hold nothing of a commit under way."""
    journal = os.path.join(target, ".instkit-journal")
    points = [("commit", 0.0)] + [("commit", rng.uniform(0.0, 0.3)) for _ in range(3)]
    points += [("start", rng.uniform(0.1, duration)) for _ in range(4)]
    trees = []
    for number, (mark, delay) in enumerate(points):
        how = "process" if number % 2 else "session"
        with case.subTest(mark=mark, delay=delay, kill=how):
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(start_root, target)
            process = subprocess.Popen(
                [os.path.join(wine_test.ARGS.support, "with-xvfb"), "wine"] + command,
                env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            if mark == "commit":
                while process.poll() is None and not wine_test.CommitTest.journal_says(journal, "commit"):
                    time.sleep(0.005)
            time.sleep(delay)
            wine_test.CommitTest.kill(prefix, ntpath.basename(command[0]), how)
            process.wait(timeout=wine_test.RUN_TIMEOUT)
            run = case.run_installer(*recover, prefix=prefix, empty_temp=False)
            case.assertIn(run.returncode, (1, 4), run.stderr)
            case.assertEqual(leftovers(target) if os.path.isdir(target) else [], [], run.stderr)
            trees.append(tree(target, manifest=True) if os.path.isdir(target) else {})
    return trees


class UninstallTest(WineCase):
    def test_the_uninstaller_keeps_the_users_files_and_removes_itself_and_its_entry(self):
        setup1, _ = versions(self)
        prefix = self.new_prefix()
        target = drive_c(prefix, "Prod")
        run = self.run_installer(setup1, "/S", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        entry = registry_entry(prefix, "prod")
        self.assertIn(r'QuietUninstallString    REG_SZ    "C:\Prod\uninstall.exe" /S', entry)
        write(os.path.join(target, "lib", "l"), b"mine\n")  # changed by the user
        write(os.path.join(target, "old", "notes"), b"notes\n")  # added by the user
        # As the entry's quiet command runs it; the copy that finishes has
        # gone from the temporary folder once Wine's processes end.
        run = self.run_installer(r"C:\Prod\uninstall.exe", "/S", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('kept "lib/l": changed since it was installed', run.stderr)
        self.assertEqual(tree(target, manifest=True),
                         {os.path.join("lib", "l"): b"mine\n",
                          os.path.join("old", "notes"): b"notes\n"})
        self.assertEqual(sorted(os.listdir(target)), ["lib", "old"])
        self.assertEqual(registry_entry(prefix, "prod"), "")
        # Nothing of the user's: the folder goes too; run with its window and
        # its last box (answered), as Add/Remove Programs runs it.
        run = self.run_installer(setup1, "/S", r"/D=C:\Other", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.run_installer(r"C:\Other\uninstall.exe", prefix=prefix,
                                 env={"INSTKIT_MSGBOX": "ok"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Uninstalled Prod from C:\\Other: 5 files removed", run.stdout + run.stderr)
        self.assertFalse(os.path.exists(drive_c(prefix, "Other")))

    def test_any_installer_of_the_product_uninstalls_and_no_other(self):
        setup1, setup2 = versions(self)
        stranger = self.build(os.path.join(self.dir, "v2"), "--name", "Stranger",
                              name="stranger.exe")
        prefix = self.new_prefix()
        target = drive_c(prefix, "Prod")
        self.assertEqual(self.run_installer(setup1, "/S", r"/D=C:\Prod", prefix=prefix).returncode,
                         0)
        before = tree(target, manifest=True)
        run = self.run_installer(stranger, "/S", "/UNINSTALL", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertIn("holds another product, Prod (id prod)", run.stderr)
        self.assertEqual(tree(target, manifest=True), before)
        run = self.run_installer(setup2, "/S", "/UNINSTALL", r"/D=C:\Prod", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(registry_entry(prefix, "prod"), "")

    def test_killed_uninstall_then_the_next_run_finds_it_installed_or_removed(self):
        rng = random.Random(2024)
        src = os.path.join(self.dir, "src")
        for i in range(200):
            write(os.path.join(src, "k%d" % (i % 10), "f%03d" % i), b"%d\n" % i)
        setup = self.build(src, "--name", "Big", name="setup.exe")
        write(os.path.join(self.dir, "other-src", "z"), b"z\n")
        other = self.build(os.path.join(self.dir, "other-src"), "--name", "Other",
                           name="other.exe")
        prefix = self.new_prefix()
        target = drive_c(prefix, "Big")
        self.assertEqual(self.run_installer(setup, "/S", r"/D=C:\Big", prefix=prefix).returncode, 0)
        write(os.path.join(target, "k3", "mine"), b"the user's\n")
        installed_root = os.path.join(self.dir, "installed")
        shutil.copytree(target, installed_root)
        installed = tree(installed_root, manifest=True)
        removed = {os.path.join("k3", "mine"): b"the user's\n"}
        started = time.monotonic()
        run = self.run_installer(r"C:\Big\uninstall.exe", "/S", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(target, manifest=True), removed)
        duration = time.monotonic() - started
        shutil.copytree(installed_root, target, dirs_exist_ok=True)
        outcomes = kill_and_recover(self, rng, prefix, [r"C:\Big\uninstall.exe", "/S"],
                                    [other, "/S", "/UNINSTALL", r"/D=C:\Big"], installed_root,
                                    target, duration)
        for after in outcomes:
            self.assertTrue(after == installed or after == removed,
                            "neither installed nor removed: %d entries differ from installed"
                            % len(set(after.items()) ^ set(installed.items())))
        print("killed uninstalls: %d installed, %d removed" % (
            sum(o == installed for o in outcomes), sum(o == removed for o in outcomes)),
            file=sys.stderr)


def programs_folders(prefix):
    """The Programs folders of the Start menu, the user's and all users'."""
    found = [drive_c(prefix, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")]
    users = drive_c(prefix, "users")
    found += [os.path.join(users, u, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                           "Programs") for u in os.listdir(users)]
    return found


def find_shortcut(prefix, name):
    for folder in programs_folders(prefix):
        if os.path.exists(os.path.join(folder, name + ".lnk")):
            return os.path.join(folder, name + ".lnk")
    return None


def read_shell_link(path):
    """(target, working folder) of a shell link with a link info and UTF-16
    strings, read by the format's own layout."""
    with open(path, "rb") as f:
        data = f.read()
    size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    assert size == 0x4C and clsid == bytes.fromhex("0114020000000000c000000000000046"), data[:20]
    assert flags & 0x02 and flags & 0x80, hex(flags)  # a link info, UTF-16 strings
    at = 0x4C
    if flags & 0x01:  # a target ID list: skipped
        at += 2 + struct.unpack_from("<H", data, at)[0]
    info_size, header_size, info_flags = struct.unpack_from("<III", data, at)
    assert info_flags & 1 and header_size >= 0x24, (header_size, info_flags)
    wide_at = struct.unpack_from("<I", data, at + 0x1C)[0]
    end = at + wide_at
    while data[end:end + 2] != b"\0\0":
        end += 2
    target = data[at + wide_at:end].decode("utf-16-le")
    at += info_size
    folder = None
    for flag in (0x04, 0x08, 0x10):  # name, relative path, working folder
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            text = data[at + 2:at + 2 + 2 * count].decode("utf-16-le")
            at += 2 + 2 * count
            if flag == 0x10:
                folder = text
    return target, folder


class ShortcutTest(WineCase):
    def test_shortcuts_are_made_recorded_and_removed_and_another_products_kept(self):
        # The program: an installer of its own, which the shortcut starts.
        write(os.path.join(self.dir, "started", "a.txt"), b"started\n")
        tool = self.build(os.path.join(self.dir, "started"), "--name", "Started",
                          name="tool.exe")
        v1, v2 = os.path.join(self.dir, "v1"), os.path.join(self.dir, "v2")
        for root in (v1, v2):
            os.makedirs(os.path.join(root, "bin"))
            shutil.copy(tool, os.path.join(root, "bin", "tool.exe"))
        write(os.path.join(v1, "old.exe"), b"MZ another")
        common = ["--name", "Prod", "--publisher", "Maker"]
        setup1 = self.build(v1, *common, "--version", "1", "--shortcut", "My Tool=bin/tool.exe",
                            "--shortcut", "Old Tool=old.exe", "--shortcut", "Taken=old.exe",
                            name="setup-1.exe")
        setup2 = self.build(v2, *common, "--version", "2", "--shortcut", "My Tool=bin/tool.exe",
                            name="setup-2.exe")
        prefix = self.new_prefix()
        # Another product's shortcut where one of this product's would go.
        taken = os.path.join(programs_folders(prefix)[0], "Taken.lnk")
        write(taken, b"another product's")
        run = self.run_installer(setup1, "/S", r"/D=C:\Prod Dir", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("the Start-menu shortcut Taken is not replaced: it is not this product's",
                      run.stderr)
        link = find_shortcut(prefix, "My Tool")
        self.assertIsNotNone(link, "no shortcut in %s" % programs_folders(prefix))
        self.assertEqual(read_shell_link(link), (r"C:\Prod Dir\bin\tool.exe", r"C:\Prod Dir\bin"))
        # The system reads it: started through the shell, the program installs.
        windows_link = "C:\\" + os.path.relpath(link, drive_c(prefix)).replace("/", "\\")
        started = with_xvfb(["wine", "start", "/wait", windows_link],
                            wine_env(prefix, {"INSTKIT_MSGBOX": "ok"}))
        self.assertEqual(started.returncode, 0, started.stderr)
        users = drive_c(prefix, "users")
        self.assertTrue(any(os.path.isfile(os.path.join(users, u, "AppData", "Local", "Programs",
                                                        "Started", "a.txt"))
                            for u in os.listdir(users)), "the shortcut started nothing")
        with open(link, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(drive_c(prefix, "Prod Dir", ".instkit-manifest")) as f:
            text = f.read()
        self.assertRegex(text, r"\nshortcut %s (user|all) My Tool\n" % digest)
        self.assertNotIn("Taken", text)
        self.assertIsNotNone(find_shortcut(prefix, "Old Tool"))
        # The upgrade drops one; the other stays as it is.
        run = self.run_installer(setup2, "/S", r"/D=C:\Prod Dir", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIsNone(find_shortcut(prefix, "Old Tool"))
        self.assertEqual(read_shell_link(find_shortcut(prefix, "My Tool"))[0],
                         r"C:\Prod Dir\bin\tool.exe")
        # The uninstall removes this product's and never another's.
        run = self.run_installer(r"C:\Prod Dir\uninstall.exe", "/S", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIsNone(find_shortcut(prefix, "My Tool"))
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"another product's")

    def test_a_shortcut_is_for_windows_targets_and_a_file_of_the_installer(self):
        src = os.path.join(self.dir, "src")
        write(os.path.join(src, "tool.exe"), b"MZ")
        for options, said in [
                (["--shortcut", "Tool=missing.exe"], '"missing.exe" is no file of the installer'),
                (["--shortcut", "CON=tool.exe"], "is not NAME=PROGRAM"),
                (["--shortcut", "a\\b=tool.exe"], "is not NAME=PROGRAM"),
                (["--shortcut", "Tool=tool.exe", "--target", "linux-x64"],
                 "--shortcut is for Windows targets")]:
            with self.subTest(options=options):
                target = [] if "--target" in options else ["--target", wine_test.ARGS.target]
                r = instkit("build", "-q", "-f", "-o", os.path.join(self.dir, "bad.exe"),
                            *target, *options, src, check=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)


if __name__ == "__main__":
    sys.exit(wine_test.main())
