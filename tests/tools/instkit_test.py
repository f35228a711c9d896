#!/usr/bin/env python3
"""End-to-end tests of instkit and of the installers it builds, as processes.

Every test works in a folder of its own, with its own TMPDIR, headless unless
it says otherwise. Run by ctest with the paths of the built programs:
  instkit_test.py --instkit P --launcher P --engine P --craft P --support DIR [--xvfb] [TEST...]
where TEST is CLASS or CLASS.METHOD; --list prints every test with its CTest labels.
"""
import argparse
import json
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ARGS = None


# ---- Fixtures ---------------------------------------------------------------

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_nested_source(root):
    """A nested folder: names with spaces, empty files and an empty folder, a
    file over 64 KB, one of exactly 32768 bytes, a few MB in all."""
    rng = random.Random(5)
    words = [b"install", b"volume", b"stream", b"window", b"gradient", b"engine", b"deflate"]
    text = b" ".join(rng.choice(words) for _ in range(260000))
    write(os.path.join(root, "read me.txt"), b"Read me first.\n" * 100)
    write(os.path.join(root, "empty.dat"), b"")
    os.makedirs(os.path.join(root, "docs", "empty folder"))
    write(os.path.join(root, "docs", "exact 32768.bin"), rng.randbytes(32768))
    write(os.path.join(root, "docs", "big text.txt"), text)
    write(os.path.join(root, "bin", "program"), rng.randbytes(300000))
    write(os.path.join(root, "data", "nested", "deeper", "random.bin"), rng.randbytes(1200000))
    write(os.path.join(root, "data", "nested", "zero.bin"), b"")
    write(os.path.join(root, "data", "runs.bin"), b"".join(bytes([i % 7]) * (i % 300) for i in range(3000)))


def make_many_files(root, count):
    """`count` small files in 50 folders: an install that lasts many of the
    window's paint intervals on any machine."""
    for i in range(count):
        write(os.path.join(root, "d%02d" % (i % 50), "f%04d.txt" % i), b"file %d\n" % i * 3)


def tree(root):
    """Folders and files beneath root: {relative name: bytes or None for a folder}."""
    found = {}
    for here, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(here, d), root)] = None
        for f in files:
            p = os.path.join(here, f)
            with open(p, "rb") as fh:
                found[os.path.relpath(p, root)] = fh.read()
    return found


def read_bmp(path):
    """(width, height, rows of (r, g, b)) of an uncompressed 24-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    assert bits == 24, "24-bit BMP expected"
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src = y if height < 0 else abs(height) - 1 - y
        row = data[offset + src * stride: offset + src * stride + width * 3]
        rows.append([(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]) for x in range(width)])
    return width, abs(height), rows


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8: pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            assert depth == 8 and colour == 2
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1: (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * 3: x * 3 + 3]) for x in range(width)])
        prev = line
    return width, height, rows


# ---- Base -------------------------------------------------------------------

class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="instkit-test-")
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ)
        for name in list(self.env):
            if name.startswith("INSTKIT_"):
                del self.env[name]
        self.env.update(TMPDIR=self.tmp, INSTKIT_DISPLAY="headless")
        self.env.pop("DISPLAY", None)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_cmd(self, argv, env=None, **kw):
        return subprocess.run(argv, cwd=self.dir, env=env or self.env, capture_output=True, **kw)

    def instkit(self, *args, expect=0):
        r = self.run_cmd([ARGS.instkit, *args])
        self.assertEqual(r.returncode, expect,
                         "instkit %s: status %d\n%s" % (" ".join(args), r.returncode, r.stderr.decode()))
        return r

    def source(self):
        src = self.path("source")
        if not os.path.exists(src):
            make_nested_source(src)
        return src

    def many_files(self, count=2000):
        src = self.path("many-%d" % count)
        if not os.path.exists(src):
            make_many_files(src, count)
        return src

    def build(self, out="setup", *options, source=None):
        os.makedirs(os.path.dirname(self.path(out)), exist_ok=True)
        self.instkit("build", "-q", "-o", self.path(out), *options, source or self.source())
        return self.path(out)

    def install(self, installer, target, *switches, env=None, expect=0):
        r = self.run_cmd([installer, *switches, "/D=" + target], env=env)
        self.assertEqual(r.returncode, expect, "installer status %d\n%s" % (r.returncode, r.stderr.decode()))
        return r

    def three_volumes(self, framing="plain", name="setup"):
        """An installer in exactly three volumes, of stripped programs so that
        the first volume is small."""
        launcher, engine = self.path("launcher"), self.path("engine.so")
        subprocess.run(["strip", "--strip-debug", "-o", launcher, ARGS.launcher], check=True)
        subprocess.run(["strip", "--strip-debug", "-o", engine, ARGS.engine], check=True)
        probe = self.path("probe")
        write(self.path("seed", "x"), b"x")
        self.instkit("build", "-q", "-f", "-o", probe, "--launcher", launcher, "--engine", engine, self.path("seed"))
        base = os.path.getsize(probe)
        rng = random.Random(9)
        src = self.path("vsource")
        for i in range(3):
            write(os.path.join(src, "part %d.bin" % i), rng.randbytes(base))
        write(os.path.join(src, "notes", "n.txt"), b"notes\n" * 1000)
        data = 3 * base
        size = (data + base) * 2 // 5  # two volumes hold less than that, three more
        installer = self.path(name)
        self.instkit("build", "-q", "-o", installer, "--framing", framing, "--level", "1",
                     "--volume-size", str(size),
                     "--launcher", launcher, "--engine", engine, src)
        self.assertTrue(os.path.exists(installer + ".3") and not os.path.exists(installer + ".4"))
        for p in (installer, installer + ".2", installer + ".3"):
            self.assertLessEqual(os.path.getsize(p), size)
        return installer, src

    def assertSameTree(self, a, b):
        """The files of `a` are those of `b`, but the manifest and the uninstaller
        an install writes in `b`."""
        ta, tb = tree(a), tree(b)
        tb.pop(".instkit-manifest", None)
        tb.pop("uninstall", None)
        self.assertEqual(sorted(ta), sorted(tb))
        for name in ta:
            self.assertTrue(ta[name] == tb[name], "contents differ: " + name)

    def assertInstallsAndExtractsUnder(self, src, open_files):
        """An installer of src installs and extracts under a limit of open files."""
        installer = self.build("setup-limited", source=src)
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        low = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, hard))
        for argv in ([installer, "/S", "/D=" + self.path("target")],
                     [ARGS.instkit, "extract", "-q", "-C", self.path("extracted"), installer]):
            with self.subTest(program=os.path.basename(argv[0])):
                r = self.run_cmd(argv, preexec_fn=low)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertSameTree(src, self.path("target"))
        self.assertSameTree(src, self.path("extracted"))

    def assertNoLeftovers(self):
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left in TMPDIR")

    def files(self, installer):
        return json.loads(self.instkit("list", "--json", installer).stdout)["files"]


# ---- Installing ---------------------------------------------------------------

class InstallTest(Case):
    def test_installs_byte_identical(self):
        for framing in ("plain", "zip"):
            installer = self.build("setup-" + framing, "--framing", framing)
            for mode, switches in (("silent", ["/S"]), ("window", [])):
                with self.subTest(framing=framing, mode=mode):
                    target = self.path("target", framing, mode)
                    self.install(installer, target, *switches)
                    self.assertSameTree(self.source(), target)
                    self.assertNoLeftovers()

    def test_more_files_than_open_descriptors(self):
        """Open descriptors grow with the folders, not the files: many files
        install and extract under a low limit of open files."""
        src = self.path("many")
        for i in range(400):
            write(os.path.join(src, "d%d" % (i % 4), "f%03d" % i), b"%d\n" % i)
        self.assertInstallsAndExtractsUnder(src, 128)

    def test_corrupted_file_stream_is_named_and_nothing_is_installed(self):
        installer = damaged_installer(self)
        target = self.path("target")
        r = self.install(installer, target, "/S", expect=3)
        self.assertIn(b"docs/big text.txt", r.stderr)
        self.assertFalse(os.path.exists(target), "a failed install left the target folder")
        r = self.instkit("verify", installer, expect=2)
        self.assertIn(b"docs/big text.txt", r.stderr)
        self.assertNoLeftovers()

    def test_close_command_mid_install_leaves_the_target_as_it_was(self):
        # Paints come at most 20 times a second, and a fast machine installs
        # these files in less than the interval. So the installer stops itself
        # at its 20th file (the preloaded COMMIT_FAULTS) and stays stopped
        # past the interval: the third paint, which brings the close, is then
        # due at the next block, inside the install (or came before).
        installer = self.build(source=self.many_files())
        target = self.path("target")
        write(os.path.join(target, "keep.txt"), b"already here\n")
        env = dict(self.env, INSTKIT_INPUT="close@paint=3", LD_PRELOAD=os.environ["COMMIT_FAULTS"],
                   ASAN_OPTIONS="verify_asan_link_order=0", COMMIT_STOP_CREATE="20")
        p = subprocess.Popen([installer, "/D=" + target], cwd=self.dir, env=env, stderr=subprocess.PIPE)
        _, status = os.waitpid(p.pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            time.sleep(0.2)
            p.send_signal(signal.SIGCONT)
            err = p.communicate()[1]
            self.assertEqual(p.returncode, 2, "installer status %d\n%s" % (p.returncode, err.decode()))
        else:
            self.assertEqual(os.waitstatus_to_exitcode(status), 2, "ended before its 20th file")
        self.assertEqual(tree(target), {"keep.txt": b"already here\n"})
        self.assertNoLeftovers()

    def test_names_that_leave_the_target_are_refused(self):
        cases = [
            ("parent", ["ok.txt", "../escape.txt"], None),
            ("absolute", ["ok.txt", self.path("outside", "abs.txt")], None),
            ("inner parent", ["a/../../escape.txt"], None),
            ("through a link", ["link/inside.txt"], "link"),
        ]
        for label, names, link in cases:
            with self.subTest(label):
                outside = self.path("outside")
                os.makedirs(outside, exist_ok=True)
                target = self.path("target-" + label.replace(" ", "-"))
                os.makedirs(target)
                if link:
                    os.symlink(outside, os.path.join(target, link))
                before = tree(target)
                installer = self.path("crafted-" + label.replace(" ", "-"))
                subprocess.run([ARGS.craft, installer, ARGS.launcher, ARGS.engine, *names], check=True)
                os.chmod(installer, 0o755)
                self.install(installer, target, "/S", expect=6)
                self.assertEqual(os.listdir(outside), [], "something was written outside")
                self.assertFalse(os.path.exists(self.path("escape.txt")))
                self.assertEqual(tree(target), before)
                r = self.instkit("extract", "-q", "-C", target, installer, expect=5)
                self.assertIn(b"error: unsafe path:", r.stderr)
                self.assertEqual(os.listdir(outside), [], "extract wrote outside")
                if not link:
                    self.assertEqual(tree(target), before, "extract wrote before refusing")
                self.assertFalse(os.path.exists(self.path("escape.txt")))

    def test_switches_and_results(self):
        installer = self.build("setup", "--restart", "--name", "Sample", source=self.path("small"))
        cases = [
            ("unknown switch", ["/S", "/BOGUS"], 1, b"unknown switch"),
            ("usage", ["/S", "/?"], 0, b"usage"),
            ("restart refused", ["/S", "/norestart"], 7, b""),
            ("restart asked", ["/S"], 0, b"ExitWindows"),
        ]
        for label, switches, status, said in cases:
            with self.subTest(label):
                target = self.path("t-" + label.replace(" ", "-"))
                r = self.install(installer, target, *switches, expect=status)
                self.assertIn(said, r.stdout + r.stderr)

    def setUp(self):
        super().setUp()
        write(self.path("small", "a.txt"), b"a\n")

    def test_run_program_after_install(self):
        write(self.path("small", "bin", "hello"),
              b"#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n")
        os.chmod(self.path("small", "bin", "hello"), 0o755)
        installer = self.build("setup", "--run", "bin/hello", "--run-args", "first second",
                               source=self.path("small"))
        target = self.path("target")
        self.install(installer, target, "/S")
        self.assertTrue(os.access(os.path.join(target, "bin", "hello"), os.X_OK))
        self.assertFalse(os.access(os.path.join(target, "a.txt"), os.X_OK))
        # ExitWindowsExec waits for the program, so its output is there now.
        with open(os.path.join(target, "bin", "ran.txt"), "rb") as f:
            self.assertEqual(f.read(), b"first second\n")

    def test_run_program_too_long_is_a_script_error_before_installing(self):
        installer = self.build("setup", "--run", "a.txt", source=self.path("small"))
        target = self.path("t" * 120)
        r = self.install(installer, target, "/S", expect=1)
        self.assertIn(b"do not fit", r.stderr)
        self.assertFalse(os.path.exists(target))

    def test_log_file(self):
        installer = self.build("setup", source=self.path("small"))
        log = self.path("install.log")
        self.install(installer, self.path("target"), "/S", "/LOG=" + log)
        with open(log, "rb") as f:
            text = f.read()
        self.assertIn(b"installed a.txt", text)
        self.assertIn(b"result 0", text)


# ---- Volumes ------------------------------------------------------------------

class VolumeTest(Case):
    def test_three_volumes_install_and_verify(self):
        installer, src = self.three_volumes("zip", "setup-zip")
        self.install(installer, self.path("target-zip"), "/S")
        self.assertSameTree(src, self.path("target-zip"))
        installer, src = self.three_volumes()
        self.instkit("verify", installer)
        info = json.loads(self.instkit("info", "--json", installer).stdout)
        self.assertEqual([v["file"] for v in info["volumes"]],
                         [installer, installer + ".2", installer + ".3"])
        self.assertEqual(info["schema"], 2)
        target = self.path("target")
        self.install(installer, target, "/S")
        self.assertSameTree(src, target)
        # Moved volumes are found through /VOLDIR= and --volume-dir.
        moved = self.path("moved")
        os.makedirs(moved)
        for n in (2, 3):
            shutil.move(installer + ".%d" % n, moved)
        self.instkit("verify", "--volume-dir", moved, installer)
        self.install(installer, self.path("target2"), "/S", "/VOLDIR=" + moved)
        self.assertSameTree(src, self.path("target2"))

    def test_missing_volume(self):
        installer, src = self.three_volumes()
        hidden = self.path("hidden.3")
        shutil.move(installer + ".3", hidden)
        target = self.path("target")
        r = self.install(installer, target, "/S", expect=5)
        said = [line for line in r.stderr.splitlines() if b"olume 3" in line]
        self.assertEqual(len(said), 1, "one line says what failed: %r" % r.stderr)
        self.assertFalse(os.path.exists(target))
        self.instkit("verify", installer, expect=4)
        for answer, status in ((b"retry", 0), (b"cancel", 5)):
            with self.subTest(answer=answer):
                target = self.path("target-" + answer.decode())
                read_end, write_end = os.pipe()
                env = dict(self.env, INSTKIT_MSGBOX_FD=str(read_end))
                p = subprocess.Popen([installer, "/D=" + target], cwd=self.dir, env=env,
                                     pass_fds=(read_end,), stderr=subprocess.PIPE)
                os.close(read_end)
                prompt = b""
                while b"missing" not in prompt:
                    line = p.stderr.readline()
                    self.assertTrue(line, "the installer ended without a prompt")
                    prompt = line
                self.assertIn(b"Volume 3", prompt)
                if answer == b"retry":
                    shutil.copy(hidden, installer + ".3")
                os.write(write_end, answer + b"\n")
                os.close(write_end)
                p.stderr.read()
                self.assertEqual(p.wait(), status)
                if status == 0:
                    self.assertSameTree(src, target)
                    os.remove(installer + ".3")
                else:
                    self.assertFalse(os.path.exists(target))

    def test_signals_end_a_waiting_box_as_a_cancel(self):
        # A box waits for its answer on INSTKIT_MSGBOX_FD, which never comes:
        # the disk prompt, and the box that reports a failure.
        installer, _ = self.three_volumes()
        shutil.move(installer + ".3", self.path("hidden.3"))
        damaged = damaged_installer(self)
        for case, program, said in (("prompt", installer, b"missing"), ("failure", damaged, b"damaged")):
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(case=case, signal=sig.name):
                    target = self.path("target-%s-%s" % (case, sig.name))
                    write(os.path.join(target, "keep.txt"), b"already here\n")
                    read_end, write_end = os.pipe()
                    env = dict(self.env, INSTKIT_MSGBOX_FD=str(read_end))
                    p = subprocess.Popen([program, "/D=" + target], cwd=self.dir, env=env,
                                         pass_fds=(read_end,), stderr=subprocess.PIPE)
                    os.close(read_end)
                    line = b"-"
                    while line and said not in line:
                        line = p.stderr.readline()
                    self.assertIn(said, line, "the installer ended without its box")
                    p.send_signal(sig)
                    err = p.stderr.read()
                    self.assertEqual(p.wait(timeout=30), 2, err.decode())
                    os.close(write_end)
                    self.assertEqual(tree(target), {"keep.txt": b"already here\n"})
        self.assertNoLeftovers()


def damaged_installer(case):
    """An installer whose stream of "docs/big text.txt" fails its check."""
    installer = case.build("setup-damaged")
    victim = next(f for f in case.files(installer) if f["name"] == "docs/big text.txt")
    with open(installer, "r+b") as f:
        f.seek(victim["start"] + victim["packed"] // 2)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 0x55]))
    return installer


# ---- Inspecting ------------------------------------------------------------------

class InspectTest(Case):
    def test_verify_whole_damaged_and_truncated(self):
        installer = self.build()
        r = self.instkit("verify", "--json", installer)
        self.assertTrue(json.loads(r.stdout)["ok"])
        victim = next(f for f in self.files(installer) if f["name"] == "bin/program")
        damaged = self.path("damaged")
        shutil.copy(installer, damaged)
        with open(damaged, "r+b") as f:
            f.seek(victim["start"] + victim["packed"] - 4)  # the stored CRC-32
            f.write(b"\0\0\0\0")
        r = self.instkit("verify", "--json", damaged, expect=2)
        problems = json.loads(r.stdout)["problems"]
        self.assertEqual([(p["stream"], p["class"]) for p in problems], [("bin/program", "CRC mismatch")])
        self.assertEqual(problems[0]["expectedCrc"], "00000000")
        self.assertEqual(problems[0]["actualCrc"], victim["crc"])
        # The fault is told by what is short, not by words in the path.
        for folder in ("short", "missing parts"):
            with self.subTest(folder=folder):
                truncated = self.path(folder, "truncated")
                os.makedirs(os.path.dirname(truncated))
                with open(installer, "rb") as f, open(truncated, "wb") as g:
                    g.write(f.read(os.path.getsize(installer) - 1000))
                r = self.instkit("verify", truncated, expect=2)
                self.assertIn(b"error: truncated:", r.stderr)
                self.assertNotIn(b"CRC mismatch", r.stderr)
                r = self.instkit("extract", "-C", self.path(folder, "x"), truncated, expect=2)
                self.assertIn(b"error: truncated:", r.stderr)

    def test_extract_matches_source(self):
        for framing in ("plain", "zip"):
            with self.subTest(framing=framing):
                installer = self.build("setup-" + framing, "--framing", framing)
                out = self.path("extracted-" + framing)
                self.instkit("extract", "-q", "-C", out, installer)
                self.assertSameTree(self.source(), out)
        self.instkit("extract", "-q", "--script", "-C", self.path("with-script"), installer)
        with open(self.path("with-script", "install-script.txt"), "rb") as f:
            self.assertTrue(f.read().startswith(b"instkit-script 3\n"))

    def test_interrupted_build_leaves_nothing(self):
        # The launcher comes through a pipe, so the interrupt lands while the
        # build is under way, whatever the timing.
        # SIGHUP too: the terminal that ran it was closed.
        for n, sig in enumerate((signal.SIGINT, signal.SIGTERM, signal.SIGHUP)):
            with self.subTest(signal=sig.name):
                fifo = self.path("launcher-pipe%d" % n)
                os.mkfifo(fifo)
                out = self.path("out%d" % n, "setup")
                os.makedirs(os.path.dirname(out))
                p = subprocess.Popen([ARGS.instkit, "build", "-o", out, "--launcher", fifo, self.source()],
                                     cwd=self.dir, env=self.env, stderr=subprocess.PIPE)
                pipe = os.open(fifo, os.O_WRONLY)  # returns once instkit has opened it
                p.send_signal(sig)
                with open(ARGS.launcher, "rb") as f:
                    launcher = f.read()
                try:
                    while launcher:
                        launcher = launcher[os.write(pipe, launcher):]
                except BrokenPipeError:
                    pass  # instkit stopped reading: it was interrupted
                os.close(pipe)
                err = p.communicate()[1]
                self.assertEqual(p.returncode, 130, err.decode())
                self.assertIn(b"error: interrupted", err)
                self.assertEqual(os.listdir(os.path.dirname(out)), [], "output or temporary files left")

    def test_builds_are_reproducible(self):
        for n, options in enumerate(([], ["--framing", "zip", "--level", "3"])):
            with self.subTest(options=options):
                a = self.build(os.path.join("a%d" % n, "setup"), *options)
                b = self.build(os.path.join("b%d" % n, "setup"), *options)
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertTrue(fa.read() == fb.read(), "two builds differ")

    def test_statuses_of_instkit(self):
        write(self.path("not-installer"), b"just text\n")
        installer = self.build()
        cases = [
            ("no command", [], 1, b""),
            ("unknown option", ["list", "--bogus", installer], 1, b"error: usage"),
            ("not an installer", ["info", self.path("not-installer")], 3, b"error: not an installer"),
            ("existing output", ["build", "-o", installer, self.source()], 5, b"exists"),
            ("unreadable input", ["build", "-o", self.path("new"), self.path("nothing")], 4, b"error: I/O"),
            ("volume size too small", ["build", "-o", self.path("new"), "--volume-size", "1K", self.source()],
             1, b"too small"),
            ("volume size of no bytes", ["build", "-o", self.path("new"), "--volume-size", "0", self.source()],
             1, b"from 1 to 2147483647"),
            ("bad level", ["build", "-o", self.path("new"), "--level", "13", self.source()], 1, b"--level"),
            ("help", ["verify", "--help"], 0, b""),
            ("version", ["--version"], 0, b""),
        ]
        for label, argv, status, said in cases:
            with self.subTest(label):
                r = self.instkit(*argv, expect=status)
                self.assertIn(said, r.stderr)
        self.assertFalse(os.path.exists(self.path("new")))


# ---- Painting ------------------------------------------------------------------------

def find_in(big, small):
    """The (x, y) at which the rows of `small` appear in `big`, or None."""
    bw, bh, brows = big
    sw, sh, srows = small
    for y in range(bh - sh + 1):
        for x in range(bw - sw + 1):
            if brows[y][x:x + sw] == srows[0] and all(brows[y + j][x:x + sw] == srows[j] for j in range(sh)):
                return x, y
    return None


def check_mid_install_picture(case, bmp):
    """The gradient, the progress bar and the status text are on the screen."""
    width, height, rows = read_bmp(bmp)
    top = rows[height // 8][width // 2]
    case.assertTrue(top[2] > 150 and top[0] < 60 and top[1] < 60, "no blue gradient at the top: %r" % (top,))
    middle = set(p for row in rows[height // 2 - 30: height // 2 + 30] for p in row)
    case.assertIn((255, 255, 255), middle, "no progress bar frame")
    case.assertTrue((0, 0, 0) in middle or (0, 255, 0) in middle, "no progress bar inside")
    bottom = [p for row in rows[height - 20: height] for p in row[: width // 3]]
    case.assertIn((255, 255, 255), bottom, "no status text")


class PaintTest(Case):
    def test_preview_matches_the_launchers_painting(self):
        headers = [
            ("default", []),
            ("popup, red to green", ["--no-caption", "--gradient-start", "255,0,0", "--gradient-end", "#00ff00"]),
        ]
        for label, options in headers:
            with self.subTest(label):
                installer = self.build("setup-" + label.split(",")[0], *options,
                                       source=self.path("small"))
                png = self.path(label.split(",")[0] + ".png")
                self.instkit("preview", "-q", "--screen", "320x240x24", "-o", png, installer)
                shot = self.path(label.split(",")[0] + ".bmp")
                env = dict(self.env, INSTKIT_SCREEN="320x240x24", INSTKIT_SCREENSHOT=shot,
                           INSTKIT_SCREENSHOT_AT="1")
                self.install(installer, self.path("t-" + label.split(",")[0]), env=env)
                preview = read_png(png)
                self.assertIsNotNone(find_in(read_bmp(shot), preview),
                                     "the preview is not the launcher's first painting")

    def test_window_mid_install_shows_bar_and_status(self):
        installer = self.build(source=self.many_files())
        shot = self.path("mid.bmp")
        # Paint 1 is the bare gradient; paint 2 is the first with the bar, asked
        # for as the first file starts. Later paints depend on the clock.
        env = dict(self.env, INSTKIT_SCREEN="640x480x24", INSTKIT_SCREENSHOT=shot, INSTKIT_SCREENSHOT_AT="2")
        self.install(installer, self.path("target"), env=env)
        check_mid_install_picture(self, shot)

    def setUp(self):
        super().setUp()
        write(self.path("small", "a.txt"), b"a\n")


class XvfbTest(Case):
    def test_real_window_mid_install(self):
        installer = self.build(source=self.many_files())
        shot = self.path("mid.bmp")
        env = dict(self.env, INSTKIT_SCREENSHOT=shot, INSTKIT_SCREENSHOT_AT="2")
        env.pop("INSTKIT_DISPLAY")
        r = self.run_cmd([os.path.join(ARGS.support, "with-xvfb"), installer, "/D=" + self.path("target")], env=env)
        if r.returncode == 77:
            raise unittest.SkipTest("Xvfb is not installed")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        check_mid_install_picture(self, shot)
        self.assertSameTree(self.many_files(), self.path("target"))

    def test_signals_end_a_windowed_box_as_a_cancel(self):
        # The box is up once the installer has the child process that shows it.
        installer, _ = self.three_volumes()
        shutil.move(installer + ".3", self.path("hidden.3"))
        damaged = damaged_installer(self)
        env = dict(self.env)
        env.pop("INSTKIT_DISPLAY")
        for case, program in (("prompt", installer), ("failure", damaged)):
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(case=case, signal=sig.name):
                    target = self.path("target-%s-%s" % (case, sig.name))
                    write(os.path.join(target, "keep.txt"), b"already here\n")
                    r = self.run_cmd([os.path.join(ARGS.support, "with-xvfb"), sys.executable, "-c",
                                      SIGNAL_AT_BOX, program, "/D=" + target, str(int(sig))],
                                     env=env, timeout=120)
                    if r.returncode == 77:
                        raise unittest.SkipTest("Xvfb is not installed")
                    self.assertEqual(r.returncode, 2, r.stderr.decode())
                    self.assertIn(b"box up", r.stdout)
                    self.assertEqual(tree(target), {"keep.txt": b"already here\n"})
        self.assertNoLeftovers()


# Runs an installer (argv[1:-1]), sends it the signal argv[-1] once it has the
# child process that shows its box (a copy of itself leading a process group
# of its own: not a helper that a library started), and exits with the
# installer's status.
SIGNAL_AT_BOX = """
import os, subprocess, sys, time
p = subprocess.Popen(sys.argv[1:-1])
def is_box(pid):
    try:
        return (os.readlink("/proc/%s/exe" % pid) == os.readlink("/proc/%d/exe" % p.pid)
                and os.getpgid(int(pid)) == int(pid))
    except OSError:
        return False
def children():
    path = "/proc/%d/task/%d/children" % (p.pid, p.pid)
    found = open(path).read().split() if os.path.exists(path) else []
    return [pid for pid in found if is_box(pid)]
deadline = time.time() + 60
while p.poll() is None and not children() and time.time() < deadline:
    time.sleep(0.02)
if p.poll() is None and children():
    print("box up", flush=True)
    os.kill(p.pid, int(sys.argv[-1]))
sys.exit(p.wait())
"""


# The groups of tests and the CTest labels of each; CMake registers every test
# that --list prints as a CTest entry of its own.
GROUPS = ((InstallTest, "end-to-end"), (VolumeTest, "end-to-end"), (InspectTest, "end-to-end"),
          (PaintTest, "end-to-end"), (XvfbTest, "end-to-end,xvfb"))


def main(groups=GROUPS):
    """Runs the tests of `groups` (pairs of a class and its labels) that the
    command line names; another test file passes its own."""
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("instkit", "launcher", "engine", "craft", "support"):
        parser.add_argument("--" + name)
    parser.add_argument("--xvfb", action="store_true", help="run the tests of a real window (needs Xvfb)")
    parser.add_argument("--list", action="store_true", help="print each test as CLASS.METHOD LABEL,LABEL...")
    ARGS, rest = parser.parse_known_args()
    loader = unittest.TestLoader()
    if ARGS.list:
        for group, labels in groups:
            for name in loader.getTestCaseNames(group):
                print("%s.%s %s" % (group.__name__, name, labels))
        return 0
    missing = [n for n in ("instkit", "launcher", "engine", "craft", "support") if getattr(ARGS, n) is None]
    if missing:
        parser.error("missing --" + ", --".join(missing))
    # Named tests (CLASS or CLASS.METHOD), else every group but the real window's.
    if rest:
        tests = [t for group, _ in groups for t in loader.loadTestsFromTestCase(group)
                 if any(k in (type(t).__name__, "%s.%s" % (type(t).__name__, t._testMethodName)) for k in rest)]
        if not tests:
            parser.error("no test named " + " ".join(rest))
    elif ARGS.xvfb:
        tests = list(loader.loadTestsFromTestCase(XvfbTest))
    else:
        tests = [t for group, _ in groups if group is not XvfbTest for t in loader.loadTestsFromTestCase(group)]
    if any(isinstance(t, XvfbTest) for t in tests) and shutil.which("Xvfb") is None:
        print("Xvfb is not installed: skipped")
        return 77
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(tests))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
