#!/usr/bin/env python3
"""End-to-end tests of `instkit build`, as processes: the tree as it was, every
refusal in one report, sources swapped while the build runs, outputs that are
not its own, parallel builds and sizes past 2 GiB.

Run by ctest with the paths of the built programs, as instkit_test.py:
  build_test.py --instkit P --launcher P --engine P --craft P --support DIR [TEST...]
--list prints every test with its CTest labels.
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test  # noqa: E402  (the fixtures)
from instkit_test import Case, write  # noqa: E402


def read_script(text):
    """The records of an install script of version 3, by kind and name."""
    lines = text.split(b"\n")
    assert lines[0] == b"instkit-script 3", lines[0]
    dirs, files, links, hardlinks = {}, {}, {}, {}
    last = None
    for line in lines[1:]:
        key, _, rest = line.partition(b" ")
        if key == b"dir":
            mode, time, name = rest.split(b" ", 2)
            dirs[name] = (int(mode, 8), time)
        elif key == b"file":
            f = rest.split(b" ", 8)
            last = f[8]
            files[last] = (int(f[5], 8), f[6])
        elif key == b"hardlink":
            hardlinks[rest] = last
        elif key == b"symlink":
            time, length, more = rest.split(b" ", 2)
            links[more[int(length) + 1:]] = more[:int(length)]
    return dirs, files, links, hardlinks


def entries(root):
    """Every entry beneath root as (kind, mode, time, contents or link target)."""
    found = {}
    for here, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(here, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = ("link", None, st.st_mtime_ns, os.readlink(path))
            elif os.path.isdir(path):
                what = ("folder", st.st_mode & 0o7777, st.st_mtime_ns, None)
            else:
                with open(path, "rb") as f:
                    what = ("file", st.st_mode & 0o7777, st.st_mtime_ns, f.read())
            found[os.path.relpath(path, root)] = what
    return found


def time_text(seconds, nanoseconds=0):
    return b"%d.%09d" % (seconds, nanoseconds)


class BuildCase(Case):
    def script(self, installer):
        out = self.path("script-of-" + os.path.basename(installer))
        self.instkit("extract", "-q", "--script", "-C", out, installer)
        with open(os.path.join(out, "install-script.txt"), "rb") as f:
            return read_script(f.read())

    def build_fails(self, status, *args, timeout=60):
        r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-q", *args], timeout=timeout)
        self.assertEqual(r.returncode, status, r.stderr.decode())
        return r.stderr


# ---- The tree as it was -----------------------------------------------------------

class TreeTest(BuildCase):
    def make_tree(self, root):
        """Modes, times in 1970, 2001 and past 2038, hard links, links inside the
        tree, an empty folder and awkward names."""
        files = {"f0600": 0o600, "f0640": 0o640, "bin/f0750": 0o750, "bin/f0755": 0o755,
                 "docs/f0444": 0o444, "docs/licence.txt": 0o644, "caf\xe9 menu.txt": 0o644,
                 os.fsdecode(b"not utf-8 \xff"): 0o644}
        for name, mode in files.items():
            write(os.path.join(root, name), os.fsencode(name) * 3)
            os.chmod(os.path.join(root, name), mode)
        os.link(os.path.join(root, "bin", "f0755"), os.path.join(root, "docs", "same as f0755"))
        os.symlink("licence.txt", os.path.join(root, "docs", "LICENSE"))
        os.symlink("../bin", os.path.join(root, "docs", "programs"))
        os.makedirs(os.path.join(root, "empty"))
        times = {"f0600": (86400, 0), "f0640": (978307200, 500000000),
                 "bin/f0750": (2200000000, 1), "docs": (978307200, 0), "empty": (86400, 0)}
        for name, (s, ns) in times.items():
            os.utime(os.path.join(root, name), ns=(s * 10**9 + ns, s * 10**9 + ns))
        os.chmod(os.path.join(root, "docs"), 0o700)
        return files, times

    def test_modes_times_and_links_are_recorded(self):
        src = self.path("tree")
        files, times = self.make_tree(src)
        installer = self.build("setup", source=src)
        dirs, recorded, links, hardlinks = self.script(installer)
        for name, mode in files.items():
            self.assertEqual(recorded[os.fsencode(name)][0], mode, name)
        self.assertEqual(dirs[b"docs"][0], 0o700)
        self.assertEqual(dirs[b"empty"][0], 0o755)
        for name, (s, ns) in times.items():
            record = recorded.get(name.encode()) or dirs[name.encode()]
            self.assertEqual(record[1], time_text(s, ns), name)
        self.assertEqual(links, {b"docs/LICENSE": b"licence.txt", b"docs/programs": b"../bin"})
        # One stream for the two names of one file.
        self.assertEqual(hardlinks, {b"docs/same as f0755": b"bin/f0755"})
        self.assertEqual(len(self.files(installer)), len(files))
        self.instkit("verify", installer)
        # What is stored comes back byte for byte.
        out = self.path("extracted")
        self.instkit("extract", "-q", "-C", out, installer)
        for name in files:
            with open(os.path.join(src, name), "rb") as a, open(os.path.join(out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_the_tree_comes_back_as_it_was(self):
        src = self.path("tree")
        self.make_tree(src)
        os.utime(os.path.join(src, "docs", "LICENSE"), ns=(5 * 10**9, 5 * 10**9), follow_symlinks=False)
        installer = self.build("setup", source=src)
        extracted, installed = self.path("extracted"), self.path("installed")
        self.instkit("extract", "-q", "-C", extracted, installer)
        self.install(installer, installed, "/S")
        expected = entries(src)
        for out in (extracted, installed):
            with self.subTest(out=os.path.basename(out)):
                found = entries(out)
                found.pop(".instkit-manifest", None)  # what an install records of itself
                found.pop("uninstall", None)
                self.assertEqual(found, expected)
                a, b = (os.stat(os.path.join(out, n)) for n in ("bin/f0755", "docs/same as f0755"))
                self.assertEqual((a.st_dev, a.st_ino), (b.st_dev, b.st_ino), "not one file")

    def test_entries_that_cannot_go_in_are_all_reported_at_once(self):
        src = self.path("tree")
        write(os.path.join(src, "ok.txt"), b"ok\n")
        write(self.path("outside", "secret"), b"secret\n")
        write(self.path("outside", "other"), b"other\n")
        os.symlink(self.path("outside", "secret"), os.path.join(src, "absolute"))
        os.makedirs(os.path.join(src, "sub"))
        os.symlink("../../outside/other", os.path.join(src, "sub", "out of tree"))
        os.mkfifo(os.path.join(src, "pipe"))
        write(os.path.join(src, "back\\slash"), b"x")
        err = self.build_fails(5, "-o", self.path("out", "setup"), src)
        for said in (b"absolute", b"out of tree", b"pipe", b"back\\slash", b"4 entries"):
            self.assertIn(said, err)
        self.assertFalse(os.path.exists(self.path("out")) and os.listdir(self.path("out")))
        # With the option, links that leave the tree are stored as what they point to.
        os.remove(os.path.join(src, "pipe"))
        os.remove(os.path.join(src, "back\\slash"))
        installer = self.build("setup", "--follow-outside-links", source=src)
        out = self.path("extracted")
        self.instkit("extract", "-q", "-C", out, installer)
        for name, contents in (("absolute", b"secret\n"), ("sub/out of tree", b"other\n")):
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), contents)
        self.assertEqual(self.script(installer)[2], {})

    def test_a_windows_target_refuses_what_windows_cannot_install(self):
        src = self.path("tree")
        write(os.path.join(src, "ok.txt"), b"ok\n")
        os.symlink("ok.txt", os.path.join(src, "link"))
        os.link(os.path.join(src, "ok.txt"), os.path.join(src, "hard.txt"))
        refused = ["COM0", "LPT0.txt", "COM\u00b9", "lpt\u00b2.txt", "com3 .log", "CON", "nul.tar.gz",
                   "CONOUT$", "a:b", "trailing.", "trailing ", "a|b", "q?"]
        for name in refused:
            write(os.path.join(src, "docs", name), b"x")
        write(os.path.join(src, "Same.txt"), b"1")
        write(os.path.join(src, "SAME.TXT"), b"2")
        write(os.path.join(src, "\u00e9t\u00e9"), b"3")
        write(os.path.join(src, "\u00c9T\u00c9"), b"4")
        write(os.path.join(src.encode(), b"caf\xe9"), b"5")
        # Allowed: a device name inside a longer word, a superscript elsewhere.
        allowed = ["CONSOLE.txt", "COM10", "LPT\u00b9x", "COM\u2074", "aux-notes.md"]
        for name in allowed:
            write(os.path.join(src, "fine", name), b"y")
        for target in ("windows-x64", "windows-x86"):
            with self.subTest(target=target):
                err = self.build_fails(5, "--target", target, "-o", self.path("setup.exe"), src).decode(
                    errors="replace")
                for name in refused:
                    self.assertIn('"%s"' % name, err)
                for said in ("link -> ok.txt: a symbolic link", "ok.txt: a hard link of hard.txt",
                             '"SAME.TXT" and "Same.txt" differ only by case',
                             '"\u00c9T\u00c9" and "\u00e9t\u00e9" differ only by case', "not UTF-8",
                             "%d entries" % (len(refused) + 5)):
                    self.assertIn(said, err)
                for name in allowed:
                    self.assertNotIn(name, err)
                self.assertFalse(os.path.exists(self.path("setup.exe")))
        # Links stored as copies; the same tree builds for Linux as it is.
        for name in refused + ["Same.txt", "\u00e9t\u00e9"]:
            os.remove(os.path.join(src, "docs", name) if name in refused else os.path.join(src, name))
        os.remove(os.path.join(src.encode(), b"caf\xe9"))
        self.assertEqual(self.build_fails(1, "--links-as-copies", "-o", self.path("linux"), src).count(b"\n"), 1)
        installer = self.path("setup.exe")
        r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-q", "-o", installer, "--target", "windows-x64",
                          "--links-as-copies", src])
        if b"carries no windows-x64 launcher" in r.stderr:
            raise unittest.SkipTest("this instkit carries no Windows launcher")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        names = {f["name"]: f["hardLinks"] for f in json.loads(self.instkit("list", "--json", installer).stdout)["files"]}
        self.assertEqual(names.get("link"), [])
        self.assertEqual(names.get("hard.txt"), [])
        # Its engine comes out under the name Windows gives a library.
        self.instkit("extract", "-q", "--engine", "-C", self.path("extracted"), installer)
        with open(self.path("extracted", "engine.dll"), "rb") as f:
            self.assertEqual(f.read(2), b"MZ")

    def test_folders_judged_and_shown_by_the_installers_system(self):
        write(self.path("plain", "a.txt"), b"a\n")
        cases = [
            # target, --default-dir, warned, installs into
            ("windows-x64", "C:\\MyProduct", False, "C:\\MyProduct"),
            ("windows-x86", "My App", False, "%LOCALAPPDATA%\\Programs\\My App"),
            ("windows-x64", "~/My App", False, "%USERPROFILE%\\My App"),
            ("windows-x64", "/opt/app", True, "%LOCALAPPDATA%\\Programs\\opt/app"),
            ("linux-x64", "C:\\MyProduct", True, None),
            ("linux-x64", "/srv/app", False, "/srv/app"),
        ]
        for target, folder, warned, shown in cases:
            with self.subTest(target=target, folder=folder):
                out = self.path("setup-" + target)
                r = self.run_cmd([instkit_test.ARGS.instkit, "build", "-f", "-o", out, "--target", target,
                                  "--default-dir", folder, self.path("plain")])
                if b"carries no" in r.stderr:
                    continue  # this instkit was built without that target's launcher
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(b"is relative for a" in r.stderr, warned, r.stderr)
                listed = json.loads(self.instkit("list", "--json", out).stdout)
                if shown:
                    self.assertEqual(listed["target"], shown)
                    self.assertIn("installs into   %s\n" % shown, self.instkit("info", out).stdout.decode())

    def test_special_bits_only_when_asked_and_said(self):
        src = self.path("tree")
        write(os.path.join(src, "tool"), b"#!/bin/sh\n")
        os.chmod(os.path.join(src, "tool"), 0o4755)
        for options, mode, said in (([], 0o755, b"dropped"), (["--special-modes"], 0o4755, b"keeps")):
            with self.subTest(options=options):
                out = self.path("setup" + "".join(options))
                r = self.instkit("build", "-f", "-o", out, *options, src)
                self.assertRegex(r.stderr, b"^instkit: build: warning: tool: mode 4755.*" + said)
                self.assertEqual(self.script(out)[1][b"tool"][0], mode)
                self.assertEqual(self.instkit("build", "-q", "-f", "-o", out, *options, src).stderr, b"")
        # The installer says which bits it kept, each word once.
        r = self.run_cmd([out, "/S", "/D=" + self.path("target")])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b'"tool" installed with mode 4755 (setuid)\n', r.stderr)
        # The README's first example builds without a word.
        write(self.path("plain", "a.txt"), b"a\n")
        r = self.instkit("build", "-o", self.path("readme"), "--name", "My Product", "--default-dir", "my-product",
                         self.path("plain"))
        self.assertEqual(r.stderr, b"")

    def test_exclude_and_file_list(self):
        src = self.path("tree")
        for name in ("a.txt", "a.tmp", "cache/x", "docs/cache/y", "docs/z.txt", "docs/deep/w.txt"):
            write(os.path.join(src, name), name.encode())
        cases = [
            ("pattern on the last part", ["--exclude", "*.tmp", "--exclude", "cache"],
             {"a.txt", "docs/z.txt", "docs/deep/w.txt"}),
            ("pattern on the whole name", ["--exclude", "docs/*"], {"a.txt", "a.tmp", "cache/x"}),
            ("file list", ["--files-from", "LIST"], {"a.txt", "docs/deep/w.txt"}),
        ]
        write(self.path("LIST"), b"a.txt\n\ndocs/deep/\n")
        for label, options, names in cases:
            with self.subTest(label):
                options = [self.path("LIST") if o == "LIST" else o for o in options]
                out = self.build("setup-" + label.replace(" ", "-"), *options, source=src)
                self.assertEqual({f["name"] for f in self.files(out)}, names)
        write(self.path("LIST"), b"a.txt\nnot/there\n")
        err = self.build_fails(4, "-o", self.path("x"), "--files-from", self.path("LIST"), src)
        self.assertIn(b"not/there", err)

    def test_paths_longer_than_the_system_takes_whole(self):
        src = self.path("deep")
        os.makedirs(src)
        fd = os.open(src, os.O_RDONLY)
        part = "p" * 200
        for _ in range(25):  # 5,000 bytes of path
            os.mkdir(part, dir_fd=fd)
            deeper = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        leaf = os.open("leaf.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(leaf, b"at the bottom\n")
        os.close(leaf)
        os.close(fd)
        installer = self.build("setup", source=src)
        self.assertEqual([f["name"] for f in self.files(installer)], ["/".join([part] * 25 + ["leaf.txt"])])
        self.instkit("verify", installer)


# ---- Sources that change while the build runs -------------------------------------------

class SwapTest(BuildCase):
    def test_a_signal_while_packing_leaves_nothing(self):
        # Two sparse GiB on one thread take seconds to pack; the signal comes
        # a moment after the launcher is read, once the packing has begun.
        os.makedirs(self.path("src"))
        with open(self.path("src", "zeros.bin"), "wb") as f:
            f.truncate(2 * 2**30)

        def interrupt_soon():
            time.sleep(0.3)
            self.process.send_signal(signal.SIGINT)
        status, err, left = self.build_with_a_swap(interrupt_soon, "-j", "1", "--level", "9",
                                                  after=True)
        self.assertEqual(status, 130, err.decode())
        self.assertIn(b"error: interrupted", err)
        self.assertEqual(left, [], "output or temporary files left")

    def build_with_a_swap(self, swap, *options, after=False):
        """Runs a build that stops, once the sources are walked, on a launcher
        read from a FIFO; `swap` changes the sources then, and the build goes on."""
        fifo = self.path("launcher-pipe")
        os.mkfifo(fifo)
        out = self.path("out", "setup")
        os.makedirs(self.path("out"))
        p = self.process = subprocess.Popen(
            [instkit_test.ARGS.instkit, "build", "-q", "-o", out, "--launcher", fifo, *options,
             self.path("src")], cwd=self.dir, env=self.env, stderr=subprocess.PIPE)
        while True:  # the build opens the FIFO once the walk is done
            try:
                pipe = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if p.poll() is not None:
                    self.fail("the build ended before reading the launcher: %r" % p.stderr.read())
                time.sleep(0.01)
        os.set_blocking(pipe, True)
        if not after:
            swap()
        with open(instkit_test.ARGS.launcher, "rb") as f:
            launcher = f.read()
        try:
            while launcher:
                launcher = launcher[os.write(pipe, launcher):]
        except BrokenPipeError:
            pass
        os.close(pipe)
        if after:
            swap()
        err = p.communicate(timeout=60)[1]
        return p.returncode, err, os.listdir(self.path("out"))

    def test_swapped_sources_are_refused(self):
        def to_link(path):
            os.remove(path)
            os.symlink(self.path("secret"), path)

        def to_fifo(path):
            os.remove(path)
            os.mkfifo(path)

        def grow(path):
            with open(path, "ab") as f:
                f.write(b"more")

        def folder_to_link(path):
            folder = os.path.dirname(path)
            os.rename(folder, folder + ".old")
            shutil.copytree(folder + ".old", self.path("elsewhere"))
            os.symlink(self.path("elsewhere"), folder)

        cases = [("file swapped for a link", to_link, b"replaced"),
                 ("file swapped for a FIFO", to_fifo, b"replaced"),
                 ("file grown", grow, b"changed size"),
                 ("folder swapped for a link", folder_to_link, b"changed during the build")]
        write(self.path("secret"), b"only root may read this\n")
        os.chmod(self.path("secret"), 0o600)
        for label, swap, said in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("src"), ignore_errors=True)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                for p in ("launcher-pipe", "elsewhere"):  # (rmtree would open a FIFO)
                    if os.path.isdir(self.path(p)):
                        shutil.rmtree(self.path(p))
                    elif os.path.lexists(self.path(p)):
                        os.remove(self.path(p))
                victim = self.path("src", "docs", "victim.txt")
                write(victim, b"the walked contents\n")
                write(self.path("src", "a.txt"), b"a\n")
                status, err, left = self.build_with_a_swap(lambda: swap(victim))
                self.assertEqual(status, 4, err.decode())
                self.assertIn(said, err)
                self.assertIn(b"victim.txt" if b"folder" not in label.encode() else b"docs", err)
                self.assertEqual(left, [], "output or temporary files left")


# ---- Outputs -----------------------------------------------------------------------------

class OutputTest(BuildCase):
    def setUp(self):
        super().setUp()
        write(self.path("small", "a.txt"), b"a\n")

    def test_mistakes_name_what_the_user_gave(self):
        cases = [
            # what, arguments, status, said
            ("an output in a missing folder", ["-o", self.path("none", "dir", "x"), self.path("small")], 4,
             ("cannot write %s" % self.path("none", "dir", "x")).encode()),
            ("a missing file list", ["-o", self.path("x"), "--files-from", self.path("no-list"), self.path("small")],
             1, self.path("no-list").encode()),
        ]
        for what, args, status, said in cases:
            with self.subTest(what):
                err = self.build_fails(status, *args)
                self.assertIn(said, err)
                self.assertNotIn(b"spill", err)
                self.assertFalse(os.path.exists(self.path("x")))

    def three_volume_options(self):
        """Options that make an installer of exactly three volumes from
        self.path("big"): stripped programs, so that the first volume is small."""
        launcher, engine = self.path("launcher"), self.path("engine.so")
        subprocess.run(["strip", "--strip-debug", "-o", launcher, instkit_test.ARGS.launcher], check=True)
        subprocess.run(["strip", "--strip-debug", "-o", engine, instkit_test.ARGS.engine], check=True)
        programs = ["--launcher", launcher, "--engine", engine]
        self.instkit("build", "-q", "-o", self.path("probe"), "--level", "0", *programs, self.path("small"))
        base = os.path.getsize(self.path("probe"))
        rng = random.Random(3)
        for i in range(3):
            write(self.path("big", "part%d" % i), rng.randbytes(base))
        return programs + ["--level", "0", "--volume-size", str((4 * base) * 2 // 5)]

    def test_nothing_is_removed_or_replaced_that_build_did_not_write(self):
        for n in (2, 3):
            write(self.path("setup.%d" % n), b"unrelated %d\n" % n)
        self.build("setup", source=self.path("small"))
        os.remove(self.path("setup"))
        err = self.build_fails(5, "-o", self.path("setup"), *self.three_volume_options(), self.path("big"))
        self.assertIn(b"setup.2, " + self.path("setup.3").encode() + b" exist", err)
        self.assertFalse(os.path.exists(self.path("setup")))
        for n in (2, 3):
            with open(self.path("setup.%d" % n), "rb") as f:
                self.assertEqual(f.read(), b"unrelated %d\n" % n)

    def test_force_removes_only_the_old_installers_volumes(self):
        self.build("setup", *self.three_volume_options(), source=self.path("big"))
        self.assertTrue(os.path.exists(self.path("setup.3")))
        write(self.path("setup.9"), b"unrelated\n")
        self.build("setup", "-f", source=self.path("small"))
        self.assertFalse(os.path.exists(self.path("setup.2")) or os.path.exists(self.path("setup.3")))
        self.assertTrue(os.path.exists(self.path("setup.9")))
        self.instkit("verify", self.path("setup"))


# ---- Parallel packing --------------------------------------------------------------------

class ParallelTest(BuildCase):
    def test_same_bytes_whatever_the_number_of_threads(self):
        src = self.path("tree")
        rng = random.Random(11)
        words = [b"volume", b"stream", b"chunk", b"thread", b"deflate"]
        # Three chunks and a bit of text, a chunk of random bytes, many small files.
        write(os.path.join(src, "text.txt"),
              b" ".join(rng.choice(words) + b"%d" % rng.randrange(999) for _ in range(800000)))
        write(os.path.join(src, "random.bin"), rng.randbytes(2 * 1024 * 1024))
        for i in range(200):
            write(os.path.join(src, "small", "%03d" % i), rng.randbytes(rng.randrange(3000)))
        for compressor in ("libdeflate", "zlib"):
            with self.subTest(compressor=compressor):
                outputs = []
                for jobs in ("1", "3", "16"):
                    out = self.build(os.path.join("%s-j%s" % (compressor, jobs), "setup"), "--compressor", compressor,
                                     "--level", "6", "-j", jobs, source=src)
                    with open(out, "rb") as f:
                        outputs.append(f.read())
                self.assertTrue(outputs[0] == outputs[1] == outputs[2], "builds differ with -j")
                extracted = self.path("x-" + compressor)
                self.instkit("extract", "-q", "-C", extracted, out)
                self.assertSameTree(src, extracted)


# ---- Past 2 GiB (slow) ---------------------------------------------------------------------

class LargeTest(BuildCase):
    def test_a_payload_past_2_gib_is_cut_into_volumes(self):
        src = self.path("big")
        os.makedirs(src)
        with open(os.path.join(src, "random.bin"), "wb") as f:
            for _ in range(2200 // 50):
                f.write(os.urandom(50 * 1000 * 1000))
        r = self.instkit("build", "-o", self.path("setup"), "--level", "0", src)
        self.assertIn(b"2 GiB - 1", r.stderr)
        for p in (self.path("setup"), self.path("setup.2")):
            self.assertLessEqual(os.path.getsize(p), 2**31 - 1)
        self.assertFalse(os.path.exists(self.path("setup.3")))
        self.instkit("verify", self.path("setup"))

    def test_files_past_4_gib(self):
        src = self.path("sparse")
        os.makedirs(src)
        size = 4 * 2**30 + 12345
        with open(os.path.join(src, "zeros.bin"), "wb") as f:
            f.truncate(size)
        installer = self.build("setup", "--level", "1", source=src)
        self.assertEqual([f["size"] for f in self.files(installer)], [size])
        self.instkit("verify", installer)
        # Stored, its stream would not fit in 32 bits: refused, naming it and the limit.
        # The refusal comes after 4 GiB are packed, which a loaded machine or a slow
        # disk takes minutes over: the wait is for the build's end (ctest's timeout
        # of slow tests bounds it).
        err = self.build_fails(1, "-o", self.path("stored"), "--level", "0", src, timeout=None)
        self.assertIn(b"zeros.bin", err)
        self.assertIn(b"4294967295", err)
        self.assertFalse(os.path.exists(self.path("stored")))


GROUPS = ((TreeTest, "end-to-end"), (SwapTest, "end-to-end"), (OutputTest, "end-to-end"),
          (ParallelTest, "end-to-end"), (LargeTest, "end-to-end,slow"))


if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
