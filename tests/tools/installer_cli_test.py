#!/usr/bin/env python3
"""The installer's own command line, run as processes against real installers:
help, switch hints, the log, /LIST and /CHECK, the default folder, the space
check, volumes that are no files, escaped messages and the window's paints.

Takes the arguments of instkit_test.py, whose fixtures and runner it uses:
  installer_cli_test.py --instkit P --launcher P --engine P --craft P --support DIR [CLASS[.METHOD]...]
  installer_cli_test.py --list
"""
import errno
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test as kit  # noqa: E402

SWITCHES = ["/S", "/D=", "/DIR=", "/VOLDIR=", "/LOG", "/LOG=", "/NORESTART", "/LIST", "/CHECK",
            "/?", "/HELP", "--help", "-h"]
TIME_STAMP = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ")
RAW_CONTROLS = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


def rewrite_script(installer, out, edit):
    """A copy of a plain-framed installer whose install script is edit(script
    bytes). File offsets count from the end of the engine's stream, so the
    file streams stay valid whatever the script's new length."""
    with open(installer, "rb") as f:
        data = f.read()
    slot = subprocess.run([kit.ARGS.instkit, "info", "--json", installer], capture_output=True, check=True)
    offset = json.loads(slot.stdout)["payloadOffset"]
    header = data[offset: offset + 34]
    packed, = struct.unpack_from("<I", header, 18)
    start = offset + 34
    text = zlib.decompress(data[start: start + packed - 4], -15)
    new = edit(text)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = packer.compress(new) + packer.flush() + struct.pack("<I", zlib.crc32(new))
    header = header[:14] + struct.pack("<II", len(new), len(stream)) + header[22:]
    with open(out, "wb") as f:
        f.write(data[:offset] + header + stream + data[start + packed:])
    os.chmod(out, 0o755)
    return out


class Case(kit.Case):
    def setUp(self):
        super().setUp()
        kit.write(self.path("small", "a.txt"), b"a\n")
        kit.write(self.path("small", "docs", "b.txt"), b"bb\n" * 1000)

    def small(self, out="setup", *options):
        return self.build(out, "--name", "Sample", *options, source=self.path("small"))

    def run_installer(self, installer, *switches, env=None, expect=0, **kw):
        r = self.run_cmd([installer, *switches], env=env, **kw)
        self.assertEqual(r.returncode, expect,
                         "%s: status %d\n%s" % (" ".join(switches), r.returncode, r.stderr.decode()))
        return r


# ---- Help and switches ------------------------------------------------------------

class SwitchTest(Case):
    def test_help_shows_every_switch_results_and_the_default_folder(self):
        installer = self.small("setup", "--default-dir", "/srv/sample app")
        for spelling in ("/?", "/HELP", "/help", "--help", "-h"):
            # The default is shown whatever /D= says.
            for mode in (["/S"], [], ["/S", "/D=" + self.path("elsewhere")]):
                with self.subTest(spelling=spelling, mode=mode):
                    r = self.run_installer(installer, *mode, spelling)
                    out = r.stdout
                    for switch in SWITCHES:
                        self.assertIn(switch.encode(), out, "help does not show " + switch)
                    for result in range(8):
                        self.assertRegex(out, rb"\n  %d  \S" % result, "result %d is not explained" % result)
                    self.assertIn(b"/srv/sample app", out, "help does not show the default folder")
                    self.assertFalse(os.path.exists("/srv/sample app") or os.path.exists(self.path("elsewhere")))
        self.assertNoLeftovers()

    def test_misplaced_silent_switches_say_what_to_type(self):
        installer = self.small()
        target = self.path("target")
        cases = [
            ("/S after /D=", ["/D=" + target, "/S"]),
            ("/SILENT", ["/SILENT", "/D=" + target]),
            ("/silent", ["/silent", "/D=" + target]),
            ("/VERYSILENT after /D=", ["/D=" + target, "/VERYSILENT"]),
            ("--silent", ["--silent", "/D=" + target]),
            ("-s", ["-s", "/D=" + target]),
        ]
        for label, switches in cases:
            with self.subTest(label):
                r = self.run_installer(installer, *switches, expect=1)
                said = r.stderr.decode()
                self.assertFalse(os.path.exists(target))
                match = re.search(r"type: (.*)$", said.strip())
                self.assertIsNotNone(match, "no suggestion: " + said)
                suggestion = match.group(1).split(" ")
                self.assertEqual(suggestion[:2], ["setup", "/S"], said)
                # What it says to type works.
                self.run_installer(installer, *suggestion[1:])
                self.assertEqual(kit.tree(target)["a.txt"], b"a\n")
                shutil.rmtree(target)

    def test_a_run_without_a_window_says_where_it_installed(self):
        installer = self.small()
        target = self.path("target")
        r = self.run_installer(installer, "/D=" + target)
        self.assertEqual(r.stdout, ("Sample: Installed 2 files (3002 bytes) into %s\n" % target).encode())
        self.assertEqual(self.run_installer(installer, "/S", "/D=" + target).stdout, b"")

    def test_a_folder_the_user_cannot_write_is_named(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to install as another user into root's folder")
        installer = self.small()
        os.chmod(self.dir, 0o755)
        os.chmod(installer, 0o755)
        os.chmod(self.tmp, 0o777)
        target = self.path("roots")
        os.makedirs(target)
        r = self.run_installer(installer, "/S", "/D=" + target, preexec_fn=as_nobody, expect=4)
        self.assertIn(('%s: cannot create ".instkit-journal": Permission denied' % target).encode(), r.stderr)
        self.assertEqual(os.listdir(target), [])

    def test_other_mistakes_are_named(self):
        installer = self.small()
        cases = [
            ("unknown", ["/S", "/BOGUS"], b'unknown switch "/BOGUS"'),
            ("a folder without /D=", ["/S", "somewhere"], b"give /D=somewhere"),
            ("/D apart from its folder", ["/S", "/D", "x"], b"/D=folder"),
            ("empty /D=", ["/S", "/D="], b"empty target folder"),
            ("empty /LOG=", ["/S", "/LOG=", "/D=x"], b"empty log file"),
        ]
        for label, switches, said in cases:
            with self.subTest(label):
                r = self.run_installer(installer, *switches, expect=1)
                self.assertIn(said, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["setup", "small", "tmp"])


class RunProgramTest(Case):
    def test_a_program_without_its_full_path_is_refused(self):
        """--run names a file of the installer or an absolute path: anything
        else would be looked for along a search path or in the current folder."""
        refusal = b"neither a file of the installer nor an absolute path"
        for program in ("hello", "bin/missing", "./a.txt"):
            with self.subTest(program):
                r = self.instkit("build", "-q", "-o", self.path("x"), "--run", program,
                                 self.path("small"), expect=1)
                self.assertIn(refusal, r.stderr)
                self.assertFalse(os.path.exists(self.path("x")))
        self.small("absolute", "--run", "/bin/true")
        # A script that names a bare command anyway: refused before anything
        # is installed, and verify calls it a bad script.
        installer = self.small("setup", "--run", "a.txt")
        bare = rewrite_script(installer, self.path("bare"),
                              lambda s: s.replace(b"\nrun a.txt\n", b"\nrun true\n"))
        r = self.run_installer(bare, "/S", "/D=" + self.path("target"), expect=1)
        self.assertIn(refusal, r.stderr)
        self.assertFalse(os.path.exists(self.path("target")))
        r = self.instkit("verify", bare, expect=2)
        self.assertIn(b"bad script", r.stderr)
        self.assertIn(refusal, r.stderr)


# ---- The log ----------------------------------------------------------------------

class LogTest(Case):
    def test_log_is_named_and_every_line_has_a_time(self):
        installer = self.small()
        r = self.run_installer(installer, "/S", "/LOG", "/D=" + self.path("target"))
        named = re.search(rb"writing the log to (\S+)", r.stderr)
        self.assertIsNotNone(named, r.stderr)
        log = named.group(1).decode()
        self.assertEqual(os.path.dirname(log), self.tmp, "the log is not in TMPDIR")
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
        with open(log, "rb") as f:
            lines = f.read().splitlines()
        for line in lines:
            self.assertRegex(line, TIME_STAMP)
        text = b"\n".join(lines)
        for said in (b"installed a.txt (2 bytes)", b"installed docs/b.txt", b"result 0"):
            self.assertIn(said, text)
        # A second run gets a log of its own.
        r = self.run_installer(installer, "/S", "/LOG", "/D=" + self.path("target"))
        self.assertNotIn(log.encode(), r.stderr)
        self.assertEqual(len(os.listdir(self.tmp)), 2)

    def test_log_that_cannot_be_made_names_the_file_and_the_reason(self):
        installer = self.small()
        os.makedirs(self.path("a folder"))
        cases = [
            ("/nonexistent/x.log", b"No such file or directory"),
            (self.path("a folder"), b"Is a directory"),
        ]
        for path, reason in cases:
            with self.subTest(path):
                r = self.run_installer(installer, "/S", "/LOG=" + path, "/D=" + self.path("target"), expect=1)
                self.assertIn(('"%s"' % path).encode(), r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(self.path("target")))


# ---- /LIST and /CHECK ---------------------------------------------------------------

class InspectInsideTest(Case):
    def assertNothingInstalled(self, before):
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertNoLeftovers()

    def test_list_matches_instkit_list(self):
        src = self.path("linked")
        kit.write(os.path.join(src, "a.txt"), b"a\n")
        os.link(os.path.join(src, "a.txt"), os.path.join(src, "same.txt"))
        os.symlink("a.txt", os.path.join(src, "to-a"))
        installer = self.build(source=src)
        expected = self.instkit("list", installer).stdout
        self.assertIn(b"symbolic link  to-a -> a.txt\n", expected)
        self.assertIn(b"hard link  same.txt (the same file as a.txt)\n", expected)
        before = sorted(os.listdir(self.dir))
        for mode in (["/S"], []):
            with self.subTest(mode=mode):
                r = self.run_installer(installer, *mode, "/LIST")
                self.assertEqual(r.stdout, expected)
                self.assertNothingInstalled(before)

    def test_check_whole_and_damaged(self):
        # Streams on their own: each damaged one leaves the others checked.
        installer = self.build("setup", "--independent-streams")
        r = self.run_installer(installer, "/S", "/CHECK")
        self.assertIn(b"all whole", r.stdout)
        files = self.files(installer)
        damaged = self.path("damaged")
        shutil.copy(installer, damaged)
        victims = [f for f in files if f["name"] in ("bin/program", "docs/big text.txt")]
        with open(damaged, "r+b") as f:
            for victim in victims:
                f.seek(victim["start"] + victim["packed"] // 2)
                byte = f.read(1)
                f.seek(-1, 1)
                f.write(bytes([byte[0] ^ 0x55]))
        before = sorted(os.listdir(self.dir))
        for mode in (["/S"], []):
            with self.subTest(mode=mode):
                r = self.run_installer(damaged, *mode, "/CHECK", expect=3)
                # Every damaged file is named, each once, and the others are checked.
                for victim in victims:
                    self.assertEqual(r.stderr.count(victim["name"].encode()), 1, r.stderr)
                self.assertIn(b"%d files checked, 2 bad" % len(files), r.stdout)
                self.assertNothingInstalled(before)

    def test_check_goes_on_past_a_file_that_unpacks_past_its_size(self):
        # Streams on their own: the next one does not refer to the bad one.
        installer = self.small("setup", "--independent-streams")
        lying = rewrite_script(installer, self.path("lying"), lambda s: s.replace(b"\nfile 2 ", b"\nfile 1 "))
        r = self.run_installer(lying, "/S", "/CHECK", expect=3)
        self.assertIn(b"a.txt", r.stderr)
        self.assertIn(b"2 files checked, 1 bad", r.stdout)

    def test_check_of_volumes(self):
        installer, _ = kit.VolumeTest.three_volumes(self)
        self.run_installer(installer, "/S", "/CHECK")
        shutil.move(installer + ".3", self.path("elsewhere"))
        r = self.run_installer(installer, "/S", "/CHECK", expect=5)
        self.assertEqual(len([line for line in r.stderr.splitlines() if b"Volume 3" in line]), 1, r.stderr)
        self.assertIn(b"is missing", r.stderr)
        # The summary says what is missing; no file was bad.
        self.assertRegex(r.stdout, rb"checked \d+ of \d+ files, 0 bad; the rest was not checked: "
                                   rb"Volume 3 is missing: .*setup\.3\n")
        os.makedirs(self.path("moved"))
        shutil.move(installer + ".2", self.path("moved"))
        shutil.move(self.path("elsewhere"), self.path("moved", "setup.3"))
        self.run_installer(installer, "/S", "/CHECK", "/VOLDIR=" + self.path("moved"))


# ---- The default folder ------------------------------------------------------------

def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


class DefaultFolderTest(Case):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.home = self.path("home")
        os.makedirs(self.home)
        os.chmod(self.home, 0o777)
        os.chmod(self.tmp, 0o777)

    def test_home_and_relative_defaults(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to install as another user too")
        cases = [
            # default-dir, as root?, HOME, where it goes
            ("~/my app", True, self.home, os.path.join(self.home, "my app")),
            ("~", False, self.home, self.home),
            ("sample/app", False, self.home, os.path.join(self.home, ".local/opt/sample/app")),
            ("sample/app", True, self.home, "/opt/sample/app"),
            (self.path("home", "absolute"), False, None, self.path("home", "absolute")),
        ]
        for n, (default, root, home, expected) in enumerate(cases):
            with self.subTest(default=default, root=root):
                installer = self.small("setup%d" % n, "--default-dir", default)
                env = dict(self.env)
                env.pop("HOME", None)
                if home:
                    env["HOME"] = home
                user = None if root else as_nobody
                r = self.run_installer(installer, "/S", "/?", env=env, preexec_fn=user)
                self.assertIn(b"\n                  " + expected.encode() + b"\n", r.stdout)
                if expected.startswith("/opt"):
                    continue  # shown, not installed: /opt is the machine's
                # Where the user stands plays no part.
                r = subprocess.run([installer, "/S"], cwd="/", env=env, preexec_fn=user, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(kit.tree(expected)["a.txt"], b"a\n")
                self.assertFalse(os.path.exists("/~"))
                shutil.rmtree(os.path.join(self.home, "my app"), ignore_errors=True)

    def test_home_in_switches_and_volumes_moved_one_by_one(self):
        # /D=~/x and /VOLDIR=~/x are the home folder's, as --default-dir's are;
        # a volume not in /VOLDIR= is taken from beside the installer.
        installer, src = kit.VolumeTest.three_volumes(self)
        os.makedirs(os.path.join(self.home, "moved"))
        shutil.move(installer + ".2", os.path.join(self.home, "moved"))
        env = dict(self.env, HOME=self.home)
        self.run_installer(installer, "/S", "/D=~/app", "/VOLDIR=~/moved", env=env)
        self.assertSameTree(src, os.path.join(self.home, "app"))
        self.assertFalse(os.path.exists(self.path("~")))
        self.run_installer(installer, "/S", "/CHECK", "/VOLDIR=~/moved", env=env)
        self.instkit("verify", "--volume-dir", os.path.join(self.home, "moved"), installer)
        os.remove(installer + ".3")
        r = self.run_installer(installer, "/S", "/D=~/app2", "/VOLDIR=~/moved", env=env, expect=5)
        self.assertIn(("Volume 3 is missing: %s/moved/setup.3, nor beside the installer (%s.3)"
                       % (self.home, installer)).encode(), r.stderr)
        env.pop("HOME")
        r = self.run_installer(installer, "/S", "/D=~/app", env=env, expect=1)
        self.assertIn(b'"~/app" needs $HOME', r.stderr)

    def test_no_home_is_a_usage_error_that_says_so(self):
        installer = self.small("setup", "--default-dir", "~/app")
        env = dict(self.env)
        env.pop("HOME", None)
        r = self.run_installer(installer, "/S", env=env, expect=1)
        self.assertIn(b"$HOME", r.stderr)
        self.assertIn(b"/D=", r.stderr)
        r = self.run_installer(installer, "/S", "/?", env=env)
        self.assertIn(b"none (", r.stdout)


# ---- Space --------------------------------------------------------------------------

class SpaceTest(Case):
    def test_an_install_that_cannot_fit_is_refused_before_writing(self):
        installer = self.small()
        huge = rewrite_script(installer, self.path("huge"),
                              lambda s: re.sub(rb"\nfile 2 ", b"\nfile 900000000000000000 ", s))
        target = self.path("target")
        r = self.run_installer(huge, "/S", "/D=" + target, expect=4)
        said = r.stderr.decode()
        self.assertRegex(said, r"needs [\d.]+ MB \(9000000000000\d+ bytes\)")
        self.assertRegex(said, r"has [\d.]+ MB \(\d+ bytes\) free")
        self.assertIn(target, said)
        self.assertFalse(os.path.exists(target))
        self.assertNoLeftovers()

    def test_a_small_file_system(self):
        mount = self.path("small-fs")
        os.makedirs(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs here")
        try:
            kit.write(self.path("big", "random.bin"), os.urandom(1500000))
            installer = self.build("setup-big", source=self.path("big"))
            kit.write(os.path.join(mount, "target", "keep.txt"), b"keep\n")
            r = self.run_installer(installer, "/S", "/D=" + os.path.join(mount, "target"), expect=4)
            self.assertIn(b"needs 1.5 MB (1503232 bytes)", r.stderr)
            self.assertRegex(r.stderr, rb"has 1\.0 MB \(10[0-9]{5} bytes\) free")
            self.assertEqual(kit.tree(os.path.join(mount, "target")), {"keep.txt": b"keep\n"})
            # What fits installs.
            self.run_installer(self.small(), "/S", "/D=" + os.path.join(mount, "target"))
        finally:
            subprocess.run(["umount", mount], check=True)


# ---- Volumes that are not files ----------------------------------------------------

class VolumeKindTest(Case):
    def test_a_further_volume_must_be_a_regular_file(self):
        installer, _ = kit.VolumeTest.three_volumes(self)
        volume = installer + ".2"
        shutil.move(volume, self.path("real.2"))
        named = volume.encode()
        loop = os.strerror(errno.ELOOP).encode()
        # What takes the volume's name, and what the installer says of it.
        kinds = [("FIFO", os.mkfifo, b"is not a regular file: " + named),
                 ("folder", os.makedirs, b"is not a regular file: " + named),
                 ("link to itself", lambda p: os.symlink(os.path.basename(p), p),
                  b"cannot be opened: " + named + b": " + loop),
                 ("nothing", lambda p: None, b"is missing: " + named)]
        for kind, make, text in kinds:
            with self.subTest(kind):
                make(volume)
                target = self.path("target-" + kind)
                # Silent it fails at once; in a window the disk prompt asks
                # (and is cancelled), and never waits on the volume itself.
                for mode, lines in ((["/S"], 1), ([], 2)):
                    r = self.run_installer(installer, *mode, "/D=" + target, expect=5, timeout=20)
                    said = [line for line in r.stderr.splitlines() if b"Volume 2" in line]
                    self.assertEqual(len(said), lines, r.stderr)
                    for line in said:
                        self.assertIn(b"Volume 2 " + text, line)
                    self.assertFalse(os.path.exists(target))
                    r = self.run_installer(installer, *mode, "/CHECK", expect=5, timeout=20)
                    self.assertIn(b"Volume 2 " + text, r.stderr)
                if os.path.isdir(volume) and not os.path.islink(volume):
                    os.rmdir(volume)
                elif os.path.lexists(volume):
                    os.remove(volume)


# ---- Escapes ------------------------------------------------------------------------

class EscapeTest(Case):
    def test_control_characters_in_names_and_product_are_escaped(self):
        installer = self.small()
        evil = rewrite_script(installer, self.path("evil"), lambda s: s
                              .replace(b"product Sample", b"product Sample\x1b]2;owned\x07\xc2\x9b")
                              .replace(b" a.txt\n", b" a\x1b[2J.txt\n"))
        target = self.path("target")
        runs = [
            (["/S", "/D=" + target], 6),
            (["/D=" + target], 6),
            (["/S", "/LIST"], 0),
            (["/S", "/CHECK"], 6),
            (["/S", "/?"], 0),
            (["/S", "/BOGUS"], 1),
            (["/S", "/LOG=" + self.path("log.txt"), "/D=" + target], 6),
        ]
        for switches, status in runs:
            with self.subTest(switches=switches):
                r = self.run_installer(evil, *switches, expect=status)
                out = r.stdout + r.stderr
                self.assertIsNone(RAW_CONTROLS.search(out.replace(b"\n", b"")), out)
                if "/LIST" not in switches:
                    self.assertIn(b"Sample\\x1b]2;owned\\x07\\xc2\\x9b", out)
                if status == 6 or "/LIST" in switches:
                    self.assertIn(b"a\\x1b[2J.txt", out)
                self.assertFalse(os.path.exists(target))
        with open(self.path("log.txt"), "rb") as f:
            log = f.read()
        self.assertIsNone(RAW_CONTROLS.search(log.replace(b"\n", b"")), log)
        self.assertIn(b"a\\x1b[2J.txt", log)
        # JSON escapes every control (C0, DEL, C1) and reads back as the text itself.
        for command in (["info", "--json"], ["list", "--json"]):
            with self.subTest(command=command):
                r = self.run_cmd([kit.ARGS.instkit, *command, evil])
                self.assertIsNone(RAW_CONTROLS.search(r.stdout.replace(b"\n", b"")), r.stdout)
                self.assertIn(b"\\u009b", r.stdout)
                read = json.loads(r.stdout)
                self.assertEqual(read["product"], "Sample\x1b]2;owned\x07\x9b")
                if "list" in command:
                    self.assertEqual(read["files"][0]["name"], "a\x1b[2J.txt")


# ---- The window ------------------------------------------------------------------------

class WindowTest(Case):
    def test_paints_do_not_grow_with_the_files(self):
        """A few dozen paints a second, whatever the number of files: 2,000
        files install with far fewer paints than files (the screenshot at
        paint N is taken only if there are N paints)."""
        installer = self.build(source=self.many_files())
        shot = self.path("shot.bmp")
        env = dict(self.env, INSTKIT_SCREENSHOT=shot, INSTKIT_SCREENSHOT_AT="200")
        self.run_installer(installer, "/D=" + self.path("target"), env=env)
        self.assertFalse(os.path.exists(shot), "200 paints or more for 2,000 files")
        self.assertSameTree(self.many_files(), self.path("target"))

    def test_last_status_says_done_and_the_bar_is_full(self):
        installer = self.build()
        shot = self.path("end.bmp")
        env = dict(self.env, INSTKIT_SCREEN="640x480x24", INSTKIT_SCREENSHOT=shot)
        self.run_installer(installer, "/D=" + self.path("target"), env=env)
        width, height, rows = kit.read_bmp(shot)
        # The bar is half the width with a frame of 2: its track all filled.
        filled = max(row.count((0, 255, 0)) for row in rows)
        self.assertEqual(filled, width // 2 - 4, "the bar is not full at the end")
        strip = [p for row in rows[height - 16: height] for p in row[: width // 2]]
        self.assertIn((255, 255, 255), strip, "no last status line")
        # The same install cancelled ends on other words.
        env = dict(self.env, INSTKIT_SCREEN="640x480x24", INSTKIT_SCREENSHOT=self.path("cancel.bmp"),
                   INSTKIT_INPUT="close@paint=2")
        self.run_installer(installer, "/D=" + self.path("target2"), env=env, expect=2)
        other = kit.read_bmp(self.path("cancel.bmp"))[2]
        self.assertNotEqual([row[: width // 2] for row in other[height - 16:]],
                            [row[: width // 2] for row in rows[height - 16:]])

    def test_status_line_draws_each_character_in_the_fonts_set(self):
        """A UTF-8 name shows one glyph a character: '?' where the font's set
        lacks it, 0xE9 for the e acute, as a name spelled that way in the set
        shows; raw UTF-8 would draw each byte as a character of its own."""
        strips = []
        for name in ("\u4e2d\u6587 caf\u00e9.txt", "?? caf\u00e9.txt", "ab caf\u00e9.txt"):
            source = self.path("src-%d" % len(strips))
            kit.write(os.path.join(source, name), b"x" * 4000)
            installer = self.build("setup-%d" % len(strips), source=source)
            shot = self.path("shot-%d.bmp" % len(strips))
            env = dict(self.env, INSTKIT_SCREEN="640x480x24", INSTKIT_SCREENSHOT=shot,
                       INSTKIT_SCREENSHOT_AT="2")
            self.run_installer(installer, "/CHECK", env=env)  # "Checking NAME (0%)"
            width, height, rows = kit.read_bmp(shot)
            strips.append([row[: width // 2] for row in rows[height - 16:]])
        self.assertIn((255, 255, 255), [p for row in strips[0] for p in row])
        self.assertEqual(strips[0], strips[1], "the name is not drawn as 1252's '?? caf\\xe9'")
        self.assertNotEqual(strips[1], strips[2])


GROUPS = tuple((group, "end-to-end") for group in (
    SwitchTest, RunProgramTest, LogTest, InspectInsideTest, DefaultFolderTest, SpaceTest, VolumeKindTest,
    EscapeTest, WindowTest))


if __name__ == "__main__":
    sys.exit(kit.main(GROUPS))
