#!/usr/bin/env python3
"""The installer's installs as transactions, run as processes against real
installers: failing and killed commits, signals, data that lies about itself,
conflicts with the target, and many folders under a low descriptor limit.

Run by ctest with the paths of instkit_test.py, and the fault library in the
environment: COMMIT_FAULTS=P transaction_test.py --instkit P ... [CLASS[.METHOD]...]
"""
import json
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import zlib

import instkit_test
from instkit_test import Case, write


def tree(root):
    """instkit_test.tree, the bytes of the manifest and the uninstaller (which
    carries it) each one mark: two installs of the same files record
    different times."""
    found = instkit_test.tree(root)
    for name in (".instkit-manifest", "uninstall"):
        if name in found:
            found[name] = b"(written by the install)"
    return found

# ---- Crafted installers -----------------------------------------------------------

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zip_frame(name, packed, crc, size):
    """A ZIP local file header naming the stream, then its packed data."""
    name = name.encode()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(packed), size,
                       len(name), 0) + name + packed


class Crafted(Case):
    """Installers assembled here from the launcher and engine of a real build,
    with a script written by hand: sizes, checksums and names that instkit
    build would never write."""

    def base(self, framing):
        """(launcher bytes with the payload slot set, header, engine stream) of a real build."""
        path = self.path("base-" + framing)
        if not os.path.exists(path):
            write(self.path("base-source", "x"), b"x")
            self.instkit("build", "-q", "-o", path, "--framing", framing, self.path("base-source"))
        info = json.loads(self.instkit("info", "--json", path).stdout)
        with open(path, "rb") as f:
            data = f.read()
        offset = info["payloadOffset"]
        engine = info["streams"][1]
        return (data[:offset], bytearray(data[offset:offset + 34]),
                data[engine["offset"]:engine["offset"] + engine["packed"]])

    def craft(self, name, files, dirs=(), framing="plain", links=()):
        """files: (name, data) or (name, data, {"size": n, "crc": c, "stream": bytes,
        "mode": m, "time": t, "hardlinks": [...]}); the script records size and crc
        (default: those of data), the stream packs `stream` (default: data).
        With any mode, time or link the script is of version 2: dirs are then
        (name, mode, time), links (name, target, time)."""
        launcher, header, engine = self.base(framing)
        v2 = bool(links) or any(isinstance(d, tuple) for d in dirs) or any(
            len(e) > 2 and ("mode" in e[2] or "time" in e[2]) for e in files)
        stamp = lambda t: "-" if t is None else "%d.%09d" % (t // 10**9, t % 10**9)
        lines = ["instkit-script %d" % (2 if v2 else 1), "product Crafted", "default-dir crafted",
                 "restart no"]
        lines += ["dir %04o %s %s" % (d[1], stamp(d[2]), d[0]) if v2 else "dir " + d for d in dirs]
        streams, offset = b"", 0
        for entry in files:
            fname, data = entry[0], entry[1]
            over = entry[2] if len(entry) > 2 else {}
            content = over.get("stream", data)
            crc = zlib.crc32(content)
            packed = deflate(content)
            stream = (zip_frame(fname, packed, crc, len(content)) if framing == "zip"
                      else packed + struct.pack("<I", crc))
            modes = " %04o %s" % (over.get("mode", 0o644), stamp(over.get("time"))) if v2 else ""
            lines.append("file %d %d %08x 1 %d%s %s" % (over.get("size", len(data)), len(stream),
                                                        over.get("crc", zlib.crc32(data)), offset,
                                                        modes, fname))
            lines += ["hardlink " + h for h in over.get("hardlinks", [])]
            streams += stream
            offset += len(stream)
        lines += ["symlink %s %d %s %s" % (stamp(t), len(target), target, lname) for lname, target, t in links]
        text = ("\n".join(lines) + "\n").encode()
        script = deflate(text)
        script = (zip_frame("install.script", script, zlib.crc32(text), len(text)) if framing == "zip"
                  else script + struct.pack("<I", zlib.crc32(text)))
        struct.pack_into("<II", header, 14, len(text), len(script))
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(launcher + bytes(header) + script + engine + streams)
        os.chmod(path, 0o755)
        return path


def preload_env(env, **faults):
    env = dict(env, LD_PRELOAD=os.environ["COMMIT_FAULTS"], ASAN_OPTIONS="verify_asan_link_order=0")
    env.update({k: str(v) for k, v in faults.items()})
    return env


def old_target(root):
    """A target holding an earlier version: files the install replaces, a file
    it leaves alone, a folder of its own."""
    write(os.path.join(root, "a.txt"), b"old a\n")
    write(os.path.join(root, "docs", "guide.txt"), b"old guide\n")
    write(os.path.join(root, "keep.txt"), b"mine\n")
    os.makedirs(os.path.join(root, "own folder"))


def new_files():
    return [("a.txt", b"new a\n"), ("b.txt", b"new b\n"), ("docs/guide.txt", b"new guide\n"),
            ("docs/more/c.txt", b"new c\n"), ("z.txt", b"new z\n")]


# ---- The commit -----------------------------------------------------------------

class CommitTest(Crafted):
    def test_failing_rename_at_every_position_leaves_the_old_tree(self):
        installer = self.craft("setup", new_files())
        reference = self.path("reference")
        old_target(reference)
        old = tree(reference)
        self.install(installer, reference, "/S")
        new = tree(reference)
        self.assertNotEqual(old, new)
        # 2 replaced files take two renames each, 3 new files, the manifest
        # and the uninstaller one: 9 renames.
        for position in range(1, 10):
            with self.subTest(position=position):
                target = self.path("target-%d" % position)
                old_target(target)
                env = preload_env(self.env, COMMIT_FAULT_RENAME=position)
                r = self.install(installer, target, "/S", env=env, expect=4)
                self.assertIn(b"in place", r.stderr)
                self.assertEqual(tree(target), old, "a failed commit changed the target")
        # One past the last rename: nothing fails, the new tree is there.
        target = self.path("target-last")
        old_target(target)
        self.install(installer, target, "/S", env=preload_env(self.env, COMMIT_FAULT_RENAME=10))
        self.assertEqual(tree(target), new)

    def test_a_failing_write_anywhere_is_named_and_leaves_the_old_tree(self):
        """Writes to one file fail (ENOSPC): a small file, which a thread
        writes behind the decoding of the next ones, the first, the last, or
        the large one, streamed into its file. The install fails naming that
        file and the cause, and the target is as it was."""
        files = [("d%d/f%03d.txt" % (i % 4, i), b"file %d\n" % i * (i % 9 + 1)) for i in range(200)]
        files.insert(120, ("large.bin", random.Random(5).randbytes(3 << 20)))
        files += new_files()
        installer = self.craft("setup", files)
        reference = self.path("reference")
        old_target(reference)
        old = tree(reference)
        for name in ("d0/f000.txt", "d3/f059.txt", "large.bin", "d1/f149.txt", "z.txt"):
            with self.subTest(name=name):
                target = self.path("target-" + os.path.basename(name))
                old_target(target)
                env = preload_env(self.env, COMMIT_FULL_FILE=os.path.basename(name))
                r = self.install(installer, target, "/S", env=env, expect=4)
                self.assertIn(b'cannot write "%s": No space left on device' % name.encode(), r.stderr)
                self.assertEqual(tree(target), old, "a failed install changed the target")

    def test_sigkill_anywhere_then_the_next_install_ends_old_or_new(self):
        """A 2,000-file commit killed at random renames (and at random times,
        some before the commit): the next installer into the target finishes
        or undoes it and says so, and the target is the old tree or the new."""
        rng = random.Random(2000)
        src = self.path("src")
        for i in range(2000):
            write(os.path.join(src, "d%02d" % (i % 20), "f%04d.txt" % i), b"new %d\n" % i)
        installer = self.build("setup", source=src)
        old_root = self.path("old")
        for i in range(0, 2000, 2):  # every other file exists in an older version
            write(os.path.join(old_root, "d%02d" % (i % 20), "f%04d.txt" % i), b"old %d\n" % i)
        write(os.path.join(old_root, "mine.txt"), b"mine\n")
        old = tree(old_root)
        reference = self.path("reference")
        shutil.copytree(old_root, reference)
        self.install(installer, reference, "/S")
        new = tree(reference)
        # A later installer that fails on bad data after its recovery shows
        # the state that the recovery alone left.
        failing = self.craft("failing", [("d00/f0000.txt", b"x" * 100, {"crc": 1})])
        # The 1,000 replaced files (in the even folders) take two renames each;
        # the odd folders are new, each renamed in whole with its 100 files.
        renames = 2012
        points = [("rename", n) for n in [1, renames] + rng.sample(range(2, renames), 5)]
        points += [("time", rng.uniform(0.0, 0.3)) for _ in range(2)]
        for kind, at in points:
            with self.subTest(kind=kind, at=at):
                target = self.path("target")
                shutil.rmtree(target, ignore_errors=True)
                shutil.copytree(old_root, target)
                argv = [installer, "/S", "/D=" + target]
                if kind == "rename":
                    r = self.run_cmd(argv, env=preload_env(self.env, COMMIT_KILL_RENAME=at))
                    self.assertEqual(r.returncode, -signal.SIGKILL)
                else:
                    p = subprocess.Popen(argv, cwd=self.dir, env=self.env, stderr=subprocess.DEVNULL)
                    time.sleep(at)
                    p.kill()
                    p.wait()
                r = self.install(failing, target, "/S", "/REPLACE", expect=3)
                after = tree(target)
                self.assertTrue(after == old or after == new,
                                "neither old nor new after the recovery: %d entries differ from new"
                                % len(set(after.items()) ^ set(new.items())))
                if kind == "rename":
                    # Its 1,012 entries: the replaced files, the new folders, the
                    # manifest and the uninstaller.
                    done = (b"is now finished" if after == new
                            else b"is undone, the folder is as it was")
                    self.assertRegex(r.stderr, rb"an installation into this folder by process \d+ "
                                     rb"was cut short: its commit of 1012 entries " + re.escape(done))
                self.install(installer, target, "/S")
                self.assertEqual(tree(target), new)

    def test_another_install_into_the_same_target_is_refused_while_one_runs(self):
        installer = self.craft("setup", new_files())
        target = self.path("target")
        old_target(target)
        journal = os.path.join(target, ".instkit-journal")
        import fcntl
        with open(journal, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            r = self.install(installer, target, "/S", expect=4)
            self.assertIn(b"under way", r.stderr)
        os.remove(journal)
        self.install(installer, target, "/S")


# ---- Signals ----------------------------------------------------------------------

class SignalTest(Crafted):
    def big_installer(self):
        rng = random.Random(3)
        src = self.path("src")
        for i in range(200):
            write(os.path.join(src, "d%d" % (i % 5), "f%03d.bin" % i), rng.randbytes(40000))
        return self.build("setup", "--level", "1", source=src)

    def test_signals_mid_install_are_a_cancel(self):
        installer = self.big_installer()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                target = self.path("target-" + sig.name)
                write(os.path.join(target, "keep.txt"), b"here before\n")
                # The installer stops itself once it has made its 20th file, so
                # the signal lands mid-install however loaded the machine is.
                p = subprocess.Popen([installer, "/S", "/D=" + target], cwd=self.dir,
                                     env=preload_env(self.env, COMMIT_STOP_CREATE=20),
                                     stderr=subprocess.PIPE)
                _, status = os.waitpid(p.pid, os.WUNTRACED)
                self.assertTrue(os.WIFSTOPPED(status), "the installer ended before its 20th file")
                under_way = any(n.endswith(".part") for _, dirs, names in os.walk(target)
                                for n in dirs + names)
                p.send_signal(sig if under_way else signal.SIGKILL)
                p.send_signal(signal.SIGCONT)
                err = p.communicate()[1]
                self.assertTrue(under_way, "no temporary file: not under way")
                self.assertEqual(p.returncode, 2, err.decode())
                self.assertIn(b"cancelled", err)
                self.assertEqual(tree(target), {"keep.txt": b"here before\n"})
                self.assertNoLeftovers()

    def test_signals_inside_the_commit_and_during_the_cleanup(self):
        installer = self.craft("setup", new_files())
        cases = [
            ("inside the commit: rolled back", dict(COMMIT_SIGNAL_RENAME="4:%d" % signal.SIGINT)),
            ("a second one during the cleanup: ignored",
             dict(COMMIT_SIGNAL_RENAME="2:%d" % signal.SIGTERM,
                  COMMIT_SIGNAL_UNLINK="1:%d" % signal.SIGTERM)),
        ]
        for label, faults in cases:
            with self.subTest(label):
                target = self.path("target-%d" % len(faults))
                old_target(target)
                old = tree(target)
                self.install(installer, target, "/S", env=preload_env(self.env, **faults), expect=2)
                self.assertEqual(tree(target), old)
                self.assertNoLeftovers()


# ---- Data and names that lie ----------------------------------------------------------

class DataTest(Crafted):
    def test_output_stops_at_the_recorded_size(self):
        """A stream that inflates to 64 MB where the script says 10 bytes is
        stopped right away: under a 16 MB file-size limit (room for the
        launcher's copy of the engine) it is bad data, not a write failure."""
        bomb = b"\0" * (64 << 20)
        for framing in ("plain", "zip"):
            with self.subTest(framing=framing):
                installer = self.craft("bomb-" + framing, [("ok.txt", b"fine\n"),
                                                           ("bomb.bin", bomb, {"size": 10})],
                                       framing=framing)
                target = self.path("target-" + framing)
                limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, 16 << 20))
                r = self.run_cmd([installer, "/S", "/D=" + target], preexec_fn=limit)
                self.assertEqual(r.returncode, 3, r.stderr.decode())
                self.assertIn(b'"bomb.bin": the data unpacks to more than the 10 bytes', r.stderr)
                self.assertFalse(os.path.exists(target))

    def test_sizes_and_checksums_of_the_script_are_binding(self):
        cases = [
            # label, entry, what the message says, what it must not say
            ("short of the size", ("f.bin", b"x" * 50, {"size": 100}),
             b'"f.bin": the data unpacks to 50 bytes, the script records 100', b"CRC"),
            ("substituted stream", ("f.bin", b"the real thing\n", {"stream": b"a substitute!!\n"}),
             b"the script records %08x" % zlib.crc32(b"the real thing\n"), b"damaged"),
        ]
        for framing in ("plain", "zip"):
            for label, entry, said, unsaid in cases:
                with self.subTest(framing=framing, case=label):
                    installer = self.craft("setup", [entry], framing=framing)
                    target = self.path("target")
                    r = self.install(installer, target, "/S", expect=3)
                    self.assertIn(said, r.stderr)
                    self.assertNotIn(unsaid, r.stderr)
                    self.assertFalse(os.path.exists(target))

    def test_names_that_clash_within_the_script_are_refused(self):
        cases = [
            ("duplicate", [("a.txt", b"1"), ("a.txt", b"2")], (), b'"a.txt" is listed twice'),
            ("file then a name under it", [("x", b"1"), ("x/y", b"2")], (), b'"x" is not a folder'),
            ("name under a file listed later", [("x/y", b"2"), ("x", b"1")], (), b'"x" is not a folder'),
            ("file and folder", [("d", b"1")], ("d",), b'"d" is both a folder and a file or link'),
        ]
        for label, files, dirs, said in cases:
            with self.subTest(label):
                installer = self.craft("setup", files, dirs)
                target = self.path("target")
                r = self.install(installer, target, "/S", expect=1)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(target))

    def test_conflicts_with_the_target_change_nothing(self):
        """A folder where the script puts a file, or a file where it needs a
        folder, is a conflict (4), told as one, found before anything moves."""
        cases = [
            ("folder where a file goes", lambda t: os.makedirs(os.path.join(t, "z.txt", "inner")),
             b'"z.txt" is a folder where a file goes'),
            ("file where a folder goes", lambda t: write(os.path.join(t, "docs", "more"), b"file\n"),
             b'"docs/more" is a file where a folder goes'),
        ]
        installer = self.craft("setup", new_files())
        for label, make, said in cases:
            with self.subTest(label):
                target = self.path("target-" + label.replace(" ", "-"))
                old_target(target)
                make(target)
                before = tree(target)
                r = self.install(installer, target, "/S", expect=4)
                self.assertIn(b"conflict in the target folder: " + said, r.stderr)
                self.assertNotIn(b"leave", r.stderr)
                self.assertEqual(tree(target), before)


# ---- The tree as it was -------------------------------------------------------------

class TreeAsItWasTest(Crafted):
    def test_modes_times_and_links_come_back(self):
        """A version-2 script's modes (a private file stays private), times in
        1970, 2001 and 2038, hard links and a link inside the tree."""
        T1970, T2001, T2038 = 0, 1000000000 * 10**9 + 5, 2145916800 * 10**9
        files = [("a.txt", b"private\n", {"mode": 0o600, "time": T1970, "hardlinks": ["sub/hard.txt"]}),
                 ("sub/run.sh", b"#!/bin/sh\n", {"mode": 0o750, "time": T2038}),
                 ("ro.txt", b"read only\n", {"mode": 0o444, "time": T2001}),
                 ("g.txt", b"group\n", {"mode": 0o640, "time": T2001})]
        dirs = [("priv", 0o700, T2001), ("sub", 0o755, T1970)]
        links = [("sub/link", "../a.txt", T2001)]
        installer = self.craft("setup", files, dirs, links=links)
        target = self.path("target")
        self.install(installer, target, "/S")
        st = lambda n: os.lstat(os.path.join(target, n))
        for name, _, over in files:
            self.assertEqual(st(name).st_mode & 0o7777, over["mode"], name)
            self.assertEqual(st(name).st_mtime_ns, over["time"], name)
        for name, mode, t in dirs:
            self.assertEqual(st(name).st_mode & 0o7777, mode, name)
            self.assertEqual(st(name).st_mtime_ns, t, name)
        self.assertEqual(st("a.txt").st_ino, st("sub/hard.txt").st_ino, "not a hard link")
        self.assertEqual(os.readlink(os.path.join(target, "sub/link")), "../a.txt")
        self.assertEqual(st("sub/link").st_mtime_ns, T2001)
        # A link already in the target where the script puts a file is
        # replaced, never written through.
        outside = self.path("outside.txt")
        write(outside, b"not yours\n")
        target2 = self.path("target2")
        os.makedirs(target2)
        os.symlink(outside, os.path.join(target2, "g.txt"))
        self.install(installer, target2, "/S")
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not yours\n")
        self.assertFalse(os.path.islink(os.path.join(target2, "g.txt")))

    def test_a_link_out_of_the_tree_is_refused(self):
        for target_text in ("../../outside", "/etc/passwd"):
            with self.subTest(target_text):
                installer = self.craft("setup", [("a.txt", b"a\n")], links=[("sub/l", target_text, None)])
                target = self.path("target")
                r = self.install(installer, target, "/S", expect=6)
                self.assertIn(b"points outside the install folder", r.stderr)
                self.assertFalse(os.path.exists(target))


# ---- Descriptors --------------------------------------------------------------------

class DescriptorTest(Case):
    def test_ten_thousand_folders_under_a_low_descriptor_limit(self):
        src = self.path("src")
        for i in range(100):
            for j in range(100):
                os.makedirs(os.path.join(src, "a%02d" % i, "b%02d" % j))
            write(os.path.join(src, "a%02d" % i, "b00", "f.txt"), b"%d\n" % i)
        self.assertInstallsAndExtractsUnder(src, 256)


GROUPS = ((CommitTest, "end-to-end,slow"), (SignalTest, "end-to-end"), (DataTest, "end-to-end"),
          (TreeAsItWasTest, "end-to-end"), (DescriptorTest, "end-to-end,slow"))

if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
