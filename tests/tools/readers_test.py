#!/usr/bin/env python3
"""instkit's readers (info, list, verify, extract, preview) against hostile and
awkward installers, as processes. Installers that build refuses to make are
taken apart and put together again here (Payload), with the script rewritten.

  readers_test.py --instkit P --launcher P --engine P --craft P --support DIR [GROUP...]
"""
import json
import os
import random
import re
import resource
import signal
import stat
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test as base  # noqa: E402
from instkit_test import Case, write, tree  # noqa: E402

HEADER = struct.Struct("<H3h3hIIIII")  # the 34-byte payload header
SCRIPT_SIZE, SCRIPT_PACKED, ENGINE_PACKED = 7, 8, 9  # its fields by index


def pack(data):
    """A stream in the plain framing: raw Deflate, then the CRC-32."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush() + struct.pack("<I", zlib.crc32(data))


def strict_json(raw):
    """A JSON document that must be valid UTF-8 and strict JSON: no NaN, no
    duplicate keys, nothing after it."""
    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        assert len(keys) == len(set(keys)), "duplicate keys: %r" % keys
        return dict(pairs)

    def no_constant(name):
        raise ValueError("not JSON: " + name)
    return json.loads(raw.decode("utf-8", errors="strict"), object_pairs_hook=no_duplicates,
                      parse_constant=no_constant)


def exact(record, key="name"):
    """The exact bytes of a text of a JSON report."""
    twin = record.get(key + "Bytes")
    return bytes.fromhex(twin) if twin is not None else record[key].encode("utf-8")


def untimed(script):
    """A built script with its times as "-": the tests that edit it write their own."""
    return re.sub(rb"(file .* \d{4}|dir \d{4}) \d+\.\d{9} ", rb"\1 - ", script)


def rerecord(script, old, new):
    """The script with the record `old` as `new`; SHA in either stands for the
    file's recorded SHA-256, kept."""
    found = re.search(re.escape(old).replace(b"SHA", rb"([0-9a-f]{64})"), script)
    assert found, (old, script)
    new = new.replace(b"SHA", found.group(1)) if found.groups() else new
    return script[:found.start()] + new + script[found.end():]


class Payload:
    """A single-volume installer in the plain framing, taken apart: the
    launcher, the header, the script's lines, the engine's stream and each
    file's stream."""

    def __init__(self, data, offset):
        self.offset = offset
        self.fields = list(HEADER.unpack_from(data, offset))
        start = offset + HEADER.size
        packed, engine = self.fields[SCRIPT_PACKED], self.fields[ENGINE_PACKED]
        self.script = zlib.decompress(data[start:start + packed - 4], -15)
        # save() lays the streams out again: their stored digest goes.
        self.script = re.sub(rb"streams-sha256 [0-9a-f]{64}\n", b"", self.script)
        self.launcher = data[:offset]
        self.engine = data[start + packed:start + packed + engine]
        streams = data[start + packed + engine:]
        self.lines = self.script.split(b"\n")[:-1]
        self.version = int(self.lines[0].split(b" ")[1])
        self.streams = {}
        for line in self.lines:
            if line.startswith(b"file "):
                f = self.file_fields(line)
                self.streams[f[-1]] = streams[int(f[5]):int(f[5]) + int(f[2])]

    def file_fields(self, line):
        """[b"file", SIZE, PACKED, CRC, VOLUME, OFFSET, (MODE, TIME, (SHA256,)) NAME]."""
        return line.split(b" ", {1: 6, 2: 8, 3: 9}[self.version])

    def file_line(self, name):
        return next(i for i, l in enumerate(self.lines)
                    if l.startswith(b"file ") and self.file_fields(l)[-1] == name)

    def set_file(self, name, **values):
        """Changes fields of a file's record: size, packed, crc, offset (bytes)."""
        i = self.file_line(name)
        f = self.file_fields(self.lines[i])
        for key, value in values.items():
            f[{"size": 1, "packed": 2, "crc": 3, "offset": 5}[key]] = value
        self.lines[i] = b" ".join(f)

    def save(self, path, script=None, placed=None, script_size=None):
        """Writes the installer. Streams go end to end in script order,
        except those `placed` at an offset of their own (a hole before them,
        which the file system keeps sparse)."""
        placed = placed or {}
        text = script if script is not None else b"\n".join(self.lines) + b"\n"
        layout, end = [], 0
        lines = text.split(b"\n")
        for i, line in enumerate(lines):
            if not line.startswith(b"file "):
                continue
            f = self.file_fields(line)
            data = self.streams[f[-1]]
            at = placed.get(f[-1], end)
            f[2], f[5] = b"%d" % len(data), b"%d" % at
            lines[i] = b" ".join(f)
            layout.append((at, data))
            end = max(end, at + len(data))
        text = b"\n".join(lines)
        stream = pack(text)
        fields = list(self.fields)
        fields[SCRIPT_SIZE] = len(text) if script_size is None else script_size
        fields[SCRIPT_PACKED] = len(stream)
        with open(path, "wb") as f:
            f.write(self.launcher + HEADER.pack(*fields) + stream + self.engine)
            base_at = f.tell()
            for at, data in layout:
                f.seek(base_at + at)
                f.write(data)
        os.chmod(path, 0o755)


def payload_of(case, installer):
    """The installer taken apart, its header where info --json says."""
    info = json.loads(case.instkit("info", "--json", installer).stdout)
    with open(installer, "rb") as f:
        return Payload(f.read(), info["payloadOffset"])


class ReaderCase(Case):
    def small(self):
        """A small tree: a few files, one folder."""
        src = self.path("small")
        if not os.path.exists(src):
            write(os.path.join(src, "a.txt"), b"alpha\n" * 100)
            write(os.path.join(src, "b.bin"), random.Random(3).randbytes(200000))
            write(os.path.join(src, "docs", "c.txt"), b"gamma\n" * 50)
        return src

    def payload(self, installer):
        return payload_of(self, installer)


# ---- Issue: faults of the readers ---------------------------------------------

class FaultTest(ReaderCase):
    def test_streams_past_2_and_4_gib_of_one_volume(self):
        """Positions are 64-bit and every seek is checked: a stream far into a
        single volume is read where it is, not at its position modulo 2^31."""
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        for label, offset in (("past 2 GiB", 0x88000000), ("across 4 GiB", 0xFFF00000)):
            with self.subTest(label):
                big = self.path("big-" + label.split()[1])
                p.save(big, placed={b"b.bin": offset})
                self.instkit("verify", big)
                listed = {f["name"]: f for f in self.files(big)}
                self.assertGreater(listed["b.bin"]["start"], offset)
                out = self.path("out-" + label.split()[1])
                self.instkit("extract", "-q", "-C", out, big)
                self.assertSameTree(self.small(), out)
                os.remove(big)

    def test_recorded_size_is_binding(self):
        """A stream that inflates far past its recorded size is an integrity
        failure (2) that stops at the size, not a write failure once the disk
        (here: the file-size limit) is full."""
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        bomb = b"\0" * (64 << 20)
        p.streams[b"a.txt"] = pack(bomb)
        p.set_file(b"a.txt", crc=b"%08x" % zlib.crc32(bomb))
        p.save(self.path("bomb"))

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, resource.RLIM_INFINITY))
        for argv in (["extract", "-q", "-C", self.path("out"), self.path("bomb")],
                     ["verify", self.path("bomb")]):
            with self.subTest(argv[0]):
                r = self.run_cmd([base.ARGS.instkit, *argv], preexec_fn=limited)
                self.assertEqual(r.returncode, 2, r.stderr.decode())
                self.assertIn(b"error: size mismatch: a.txt: unpacks to more than the 600 bytes",
                              r.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_recorded_crc_is_binding(self):
        """A stream replaced by another whose own framing matches it: the
        script's CRC-32 decides, in extract as in verify."""
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        p.streams[b"a.txt"] = pack(b"omega\n" * 100)  # same size, its own CRC
        p.save(self.path("swapped"))
        for argv in (["extract", "-q", "-C", self.path("out"), self.path("swapped")],
                     ["verify", self.path("swapped")]):
            with self.subTest(argv[0]):
                r = self.instkit(*argv, expect=2)
                self.assertIn(b"error: CRC mismatch: a.txt: the script records %08x"
                              % zlib.crc32(b"alpha\n" * 100), r.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_failed_or_interrupted_extract_removes_what_it_made(self):
        """Nothing of a failed extract stays: not its files, not its folders;
        a folder that was there keeps what it held."""
        src = self.path("many")
        rng = random.Random(4)
        for i in range(1500):
            write(os.path.join(src, "d%02d" % (i % 30), "f%04d" % i), rng.randbytes(64))
        write(os.path.join(src, "zz", "large.bin"), rng.randbytes(3 << 20))
        installer = self.build("setup", source=src)

        def full_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
        for label in ("disk full", "interrupted"):
            with self.subTest(label):
                parent = self.path("target-" + label.split()[0])
                write(os.path.join(parent, "keep.txt"), b"mine\n")
                out = os.path.join(parent, "new", "deeper")
                argv = [base.ARGS.instkit, "extract", "--progress=always", "-C", out, installer]
                if label == "disk full":
                    r = self.run_cmd(argv, preexec_fn=full_disk)
                    status, err = r.returncode, r.stderr
                    self.assertEqual(status, 4, err.decode())
                else:
                    # stderr is a pipe nobody reads: the progress bar fills it
                    # and extract waits mid-way, where the signal finds it.
                    p = subprocess.Popen(argv, cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    wait_until_blocked(p.pid)
                    p.send_signal(signal.SIGINT)
                    _, err = p.communicate()
                    self.assertEqual(p.returncode, 130, err.decode())
                self.assertIn(b"the files and folders this extract made were removed", err)
                self.assertEqual(tree(parent), {"keep.txt": b"mine\n"})

    def test_existing_outputs_need_force(self):
        installer = self.build("setup", source=self.small())
        out = self.path("out")
        write(os.path.join(out, "a.txt"), b"old\n")
        write(self.path("bg.png"), b"old picture\n")
        cases = [
            ("extract onto a file", ["extract", "-q", "-C", out, installer], os.path.join(out, "a.txt")),
            ("preview onto a file", ["preview", "-q", "-o", self.path("bg.png"), installer],
             self.path("bg.png")),
        ]
        for label, argv, victim in cases:
            with self.subTest(label):
                r = self.instkit(*argv, expect=5)
                self.assertIn(b"error: output exists:", r.stderr)
                with open(victim, "rb") as f:
                    self.assertTrue(f.read().startswith(b"old"), "replaced without -f")
                self.instkit(argv[0], "-f", *argv[1:])
                with open(victim, "rb") as f:
                    self.assertFalse(f.read().startswith(b"old"), "not replaced with -f")
        self.assertSameTree(self.small(), out)
        write(self.path("folder-out", "a.txt", "x"), b"")
        r = self.instkit("extract", "-f", "-C", self.path("folder-out"), installer, expect=5)
        self.assertIn(b"a.txt is a folder", r.stderr)

    def test_control_characters_are_escaped(self):
        """Nothing from an installer reaches the terminal raw: not its names
        (C0 and C1 controls), not its product text, not its error lines."""
        src = self.path("odd")
        write(os.path.join(src, "csi\xc2\x9b2J.txt".encode("latin-1").decode("utf-8")), b"1\n")
        write(os.path.join(src, "plain.txt"), b"2\n")
        installer = self.build("setup", "--name", "Title\x1b]0;owned\x07 \x1b[2J", source=src)
        p = self.payload(installer)
        script = p.script.replace(b"plain.txt", b"esc\x1b[8mhidden.txt")
        p.streams[b"esc\x1b[8mhidden.txt"] = p.streams[b"plain.txt"]
        p.save(self.path("hostile"), script=script)
        outputs = []
        for argv, status in ((["list", self.path("hostile")], 0), (["list", "-s", self.path("hostile")], 0),
                             (["info", self.path("hostile")], 0),
                             (["extract", "-C", self.path("x"), self.path("hostile")], 5)):
            r = self.instkit(*argv, expect=status)
            outputs.append(r.stdout + r.stderr)
        text = b"".join(outputs)
        for raw in (b"\x1b", b"\x07", b"\xc2\x9b"):
            self.assertNotIn(raw, text)
        for shown in (b"esc\\x1b[8mhidden.txt", b"csi\\xc2\\x9b2J.txt", b"Title\\x1b]0;owned\\x07"):
            self.assertIn(shown, text)
        self.assertIn(b"error: unsafe path: \"esc\\x1b[8mhidden.txt\"", outputs[3])

    def test_volumes_must_be_regular_files(self):
        """A FIFO under an installer's or a volume's name is refused at once,
        with its name, never opened to wait on."""
        installer, _ = base.VolumeTest.three_volumes(self)
        os.remove(installer + ".2")
        os.mkfifo(installer + ".2")
        os.mkfifo(self.path("fifo-installer"))
        cases = [
            ("verify", ["verify", installer], "volume 2 (%s.2)" % installer),
            ("extract", ["extract", "-C", self.path("out"), installer], "volume 2 (%s.2)" % installer),
            ("info of a FIFO", ["info", self.path("fifo-installer")], self.path("fifo-installer")),
        ]
        for label, argv, name in cases:
            with self.subTest(label):
                r = subprocess.run([base.ARGS.instkit, *argv], cwd=self.dir, env=self.env,
                                   capture_output=True, timeout=20)
                self.assertEqual(r.returncode, 4, r.stderr.decode())
                self.assertIn(name.encode() + b" is not a regular file", r.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_messages_name_the_real_cause(self):
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        cases = []
        longer = self.path("script-longer")
        p.save(longer, script_size=len(p.script) - 1)
        cases.append(("script a byte longer than recorded", longer,
                      b"error: size mismatch: install script: unpacks to more than the"))
        p = self.payload(installer)
        p.set_file(b"a.txt", size=b"601")
        shorter = self.path("file-shorter")
        p.save(shorter)
        cases.append(("file shorter than recorded", shorter,
                      b"error: size mismatch: a.txt: unpacks to 600 bytes, 601 recorded"))
        for label, path, said in cases:
            with self.subTest(label):
                r = self.instkit("verify", path, expect=2)
                self.assertIn(said, r.stderr)
                self.assertNotIn(b"CRC mismatch", r.stderr)

    def test_extract_restores_modes_times_and_links(self):
        """The tree as the script records it: modes, times (1969, 2001,
        2038), hard links as links, symbolic links as links; never setuid."""
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        script = untimed(p.script)
        for old, new in (
                (b" 0644 - SHA a.txt\n",
                 b" 0640 978307200.000000005 SHA a.txt\nhardlink docs/a again\n"),
                (b" 0644 - SHA b.bin\n", b" 4755 - SHA b.bin\n"),
                (b"dir 0755 - docs\n", b"dir 0750 -86400.000000000 docs\n")):
            script = rerecord(script, old, new)
        script += b"symlink 2147483648.999999999 8 ../a.txt docs/to a\n"
        p.save(self.path("as-it-was"), script=script)
        out = self.path("out")
        self.instkit("extract", "-q", "-C", out, self.path("as-it-was"))
        a, again = os.stat(os.path.join(out, "a.txt")), os.stat(os.path.join(out, "docs", "a again"))
        self.assertEqual((oct(a.st_mode & 0o7777), a.st_mtime_ns), ("0o640", 978307200000000005))
        self.assertEqual((a.st_ino, a.st_nlink), (again.st_ino, 2))
        self.assertEqual(oct(os.stat(os.path.join(out, "b.bin")).st_mode & 0o7777), "0o755")
        docs = os.stat(os.path.join(out, "docs"))
        self.assertEqual((oct(docs.st_mode & 0o7777), docs.st_mtime_ns), ("0o750", -86400 * 10**9))
        link = os.path.join(out, "docs", "to a")
        self.assertEqual(os.readlink(link), "../a.txt")
        self.assertEqual(os.lstat(link).st_mtime_ns, 2147483648999999999)
        with open(link, "rb") as f:
            self.assertEqual(f.read(), b"alpha\n" * 100)

    def test_extract_gives_recorded_modes_whatever_the_umask(self):
        """Files are created with their mode where the umask keeps it, else
        privately and given it afterwards: the result is the same."""
        src = self.path("modes")
        modes = {"open": 0o755, "group": 0o640, "private": 0o600, "read only": 0o444}
        for name, mode in modes.items():
            write(os.path.join(src, name), name.encode())
            os.chmod(os.path.join(src, name), mode)
        installer = self.build("setup", source=src)
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                out = self.path("out-%o" % mask)
                r = self.run_cmd(["sh", "-c", 'umask %o && exec "$@"' % mask, "sh", base.ARGS.instkit,
                                  "extract", "-q", "-C", out, installer])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                got = {name: os.stat(os.path.join(out, name)).st_mode & 0o7777 for name in modes}
                self.assertEqual(got, modes)

    def test_build_then_extract_gives_the_tree_as_it_was(self):
        """Modes, folder modes, times in 1970, 2001 and 2038, hard links,
        links inside the tree and empty folders come back as they were."""
        src = self.path("as-it-was")
        files = {"private": 0o600, "group/shared": 0o640, "bin/tool": 0o750,
                 "bin/public": 0o755, "read only": 0o444}
        for name, mode in files.items():
            write(os.path.join(src, name), name.encode() * 10)
            os.chmod(os.path.join(src, name), mode)
        os.link(os.path.join(src, "private"), os.path.join(src, "group", "private again"))
        os.symlink("../bin/tool", os.path.join(src, "group", "tool link"))
        os.makedirs(os.path.join(src, "empty"))
        os.chmod(os.path.join(src, "group"), 0o700)
        times = {"private": 0, "group/shared": 1000000000 * 10**9 + 5, "bin/tool": 2145916800 * 10**9,
                 "group/tool link": 1000000000 * 10**9, "empty": 2145916800 * 10**9,
                 "group": 1000000000 * 10**9, "bin": 0}
        for name, ns in times.items():  # folders last: their entries are in place
            os.utime(os.path.join(src, name), ns=(ns, ns), follow_symlinks=False)
        installer = self.build("setup", source=src)
        out = self.path("out")
        self.instkit("extract", "-q", "-C", out, installer)
        self.assertEqual(snapshot(out), snapshot(src))

    def test_verify_and_extract_judge_names_as_the_installer_does(self):
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        line = next(l for l in p.lines if l.endswith(b" a.txt"))
        cases = [
            ("listed twice", p.script.replace(line, line + b"\n" + line), 2, b"is listed twice", "a.txt"),
            ("file and folder", p.script + b"dir 0755 - a.txt\n", 2, b"is both a folder and a file",
             "a.txt"),
            ("under a file", p.script + b"dir 0755 - a.txt/inner\n", 2, b"is not a folder",
             "a.txt/inner"),
            ("link out of the tree", p.script + b"symlink - 5 ../.. docs/up\n", 5,
             b"points outside the install folder", "docs/up"),
        ]
        for label, script, extract_status, reason, entry in cases:
            with self.subTest(label):
                bad = self.path("bad-" + label.replace(" ", "-"))
                p.save(bad, script=script)
                r = self.instkit("verify", bad, expect=2)
                self.assertIn(b"error: bad script: ", r.stderr)
                self.assertIn(reason, r.stderr)
                problems = strict_json(self.instkit("verify", "--json", bad, expect=2).stdout)["problems"]
                self.assertIn(entry, [p.get("entry") for p in problems])
                out = self.path("out-" + label.replace(" ", "-"))
                r = self.instkit("extract", "-C", out, bad, expect=extract_status)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(out), "extract wrote before refusing")

    def test_info_shows_what_runs_after_installing(self):
        write(self.path("small", "bin", "start"), b"#!/bin/sh\n")
        installer = self.build("setup", "--run", "bin/start", "--run-args", "--first \x1b[2J",
                               "--restart", source=self.small())
        text = self.instkit("info", installer).stdout
        self.assertIn(b"runs            bin/start\n", text)
        self.assertIn(b"run arguments   --first \\x1b[2J\n", text)
        self.assertIn(b"restart         asked for\n", text)
        info = strict_json(self.instkit("info", "--json", installer).stdout)
        self.assertEqual((info["run"], info["runArgs"], info["restart"]),
                         ("bin/start", "--first \x1b[2J", True))

    def test_info_resolves_the_default_folder_as_the_installer_does(self):
        home = self.path("home")
        os.makedirs(home)
        under = "/opt" if os.geteuid() == 0 else os.path.join(home, ".local", "opt")
        cases = [("relative", "my product", os.path.join(under, "my product")),
                 ("home", "~/apps/x", os.path.join(home, "apps", "x")),
                 ("absolute", "/srv/x", "/srv/x")]
        for label, default, folder in cases:
            with self.subTest(label):
                installer = self.build("setup-" + label, "--default-dir", default, source=self.small())
                env = dict(self.env, HOME=home)
                info = strict_json(self.run_cmd([base.ARGS.instkit, "info", "--json", installer],
                                                env=env).stdout)
                self.assertEqual((info["defaultDir"], info["target"]), (default, folder))
                text = self.run_cmd([base.ARGS.instkit, "info", installer], env=env).stdout
                self.assertIn(b"installs into   " + folder.encode() + b"\n", text)


def snapshot(root):
    """Everything beneath root that a faithful copy keeps: per name its kind,
    permission bits, modification time, contents or link target, and which
    names are hard links of each other."""
    found, inodes = {}, {}
    for here, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(here, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                what = ("folder", oct(st.st_mode & 0o7777))
            else:
                with open(path, "rb") as f:
                    what = ("file", oct(st.st_mode & 0o7777), f.read())
                inodes.setdefault(st.st_ino, []).append(rel)
            found[rel] = what + (st.st_mtime_ns,)
    links = sorted(sorted(group) for group in inodes.values() if len(group) > 1)
    return found, links


def wait_until_blocked(pid, timeout=10):
    """Until the process waits writing to a full pipe (or the time is up)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open("/proc/%d/wchan" % pid) as f:
                if "pipe_write" in f.read():
                    return
        except OSError:
            return
        time.sleep(0.01)


# ---- Issue: readers for programs and people ------------------------------------

class ReportTest(ReaderCase):
    def test_json_round_trips_names_that_are_not_utf8(self):
        src = os.fsencode(self.path("names"))
        names = [b"caf\xe9.txt", b"\xff\xfe", b"na\xc3\xafve.txt", b"quote\"mark",
                 b"ctrl\xc2\x85.txt", b"sub\xe9/inner\x80.txt", b"overlong\xc0\xaf"]
        for name in names:
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name)
        installer = os.fsencode(self.path("setup"))
        r = self.run_cmd([base.ARGS.instkit, "build", "-q", "-o", installer, src])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        listed = strict_json(self.run_cmd([base.ARGS.instkit, "list", "--json", installer]).stdout)
        self.assertEqual(listed["schema"], 2)
        self.assertEqual(sorted(exact(f) for f in listed["files"]), sorted(names))
        self.assertIn(b"sub\xe9", [exact(d) for d in listed["folders"]])
        self.assertEqual(exact(listed["volumes"][0], "file"), installer)
        info = strict_json(self.run_cmd([base.ARGS.instkit, "info", "--json", installer]).stdout)
        self.assertEqual(exact(info, "installer"), installer)
        # A damaged stream's name comes back in verify's problems too.
        victim = next(f for f in listed["files"] if exact(f) == b"caf\xe9.txt")
        with open(installer, "r+b") as f:
            f.seek(victim["start"] + victim["packed"] - 4)
            f.write(b"\0\0\0\0")
        r = self.run_cmd([base.ARGS.instkit, "verify", "--json", installer])
        self.assertEqual(r.returncode, 2)
        verified = strict_json(r.stdout)
        self.assertEqual([exact(p, "stream") for p in verified["problems"]], [b"caf\xe9.txt"])

    def test_list_gives_modes_times_and_links(self):
        installer = self.build("setup", source=self.small())
        p = self.payload(installer)
        script = untimed(p.script)
        for old, new in ((b" 0644 - SHA a.txt\n",
                          b" 0600 978307200.000000005 SHA a.txt\nhardlink docs/a again\n"),
                         (b"dir 0755 - docs\n", b"dir 0700 -86400.000000000 docs\n")):
            script = rerecord(script, old, new)
        script += b"symlink 2147483648.999999999 5 a.txt docs/to\xe9\n"
        p.save(self.path("linked"), script=script)
        listed = strict_json(self.instkit("list", "--json", self.path("linked")).stdout)
        a = next(f for f in listed["files"] if f["name"] == "a.txt")
        self.assertEqual((a["mode"], a["mtime"], a["hardLinks"]),
                         ("0600", {"seconds": 978307200, "nanoseconds": 5}, [{"name": "docs/a again"}]))
        self.assertEqual(listed["folders"], [{"name": "docs", "mode": "0700",
                                              "mtime": {"seconds": -86400, "nanoseconds": 0}}])
        link, = listed["symlinks"]
        self.assertEqual((exact(link), link["target"], link["mtime"]["seconds"]),
                         (b"docs/to\xe9", "a.txt", 2147483648))
        text = self.instkit("list", self.path("linked")).stdout
        self.assertIn(b"docs/a again (the same file as a.txt)\n", text)
        self.assertIn(b"docs/to\\xe9 -> a.txt\n", text)

    def test_errors_are_json_documents_with_json(self):
        write(self.path("text"), b"not an installer\n")
        cases = [
            ("not an installer", ["info", "--json", self.path("text")], 3, "not an installer"),
            ("usage", ["list", "--json", "--bogus", self.path("text")], 1, "usage"),
            ("missing", ["verify", "--json", self.path("nothing")], 4, "I/O"),
        ]
        for label, argv, status, error_class in cases:
            with self.subTest(label):
                r = self.instkit(*argv, expect=status)
                doc = strict_json(r.stdout)
                self.assertEqual((doc["ok"], doc["error"]["class"], doc["error"]["status"]),
                                 (False, error_class, status))
                self.assertIn(b"error: " + error_class.encode(), r.stderr)

    def test_options_that_do_nothing_are_refused(self):
        installer = self.build("setup", source=self.small())
        for argv in (["info", "-q", installer], ["list", "--progress=always", installer],
                     ["preview", "--progress=never", installer]):
            with self.subTest(" ".join(argv[:2])):
                r = self.instkit(*argv, expect=1)
                self.assertIn(b"error: usage: unknown option", r.stderr)

    def test_a_missing_volume_is_one_line(self):
        write(self.path("seed", "x"), b"x")
        self.instkit("build", "-q", "-o", self.path("probe"), self.path("seed"))
        rng = random.Random(6)
        for i in range(10):
            write(self.path("parts", "p%d.bin" % i), rng.randbytes(30000))
        installer = self.build("setup", "--volume-size",
                               str(os.path.getsize(self.path("probe")) + 50000),
                               source=self.path("parts"))
        self.assertGreater(len([f for f in self.files(installer) if f["volume"] == 2]), 3)
        os.remove(installer + ".2")
        r = self.instkit("verify", installer, expect=4)
        errors = [line for line in r.stderr.splitlines() if b"error:" in line]
        self.assertEqual(len(errors), 1, r.stderr.decode())
        self.assertIn(b"error: missing volume: volume 2 (%s.2) is missing" % installer.encode(), errors[0])



# ---- A name taken between the check and the rename -----------------------------

class ExtractRaceTest(ReaderCase):
    def test_a_name_taken_after_the_check_is_not_replaced(self):
        """extract without -f checks the names first; a file that someone
        makes after that check (the fault library plants it just before the
        Nth rename, with and without the host's rename that never replaces)
        is left as it is: refused as a taken name (5), nothing of the extract
        left, the folder as it was but for that file."""
        src = self.path("src")
        for name in ("a.txt", "b.txt", "docs/c.txt", "new/d.txt"):
            write(os.path.join(src, name), name.encode() * 20)
        installer = self.build("setup", source=src)
        old = {"keep.txt": b"mine\n", "docs": None, "docs/mine.txt": b"mine too\n"}
        for fallback in (False, True):
            # a.txt, b.txt and docs/c.txt are renamed one by one, the new
            # folder in whole (after the failed renameat2, by a plain rename).
            renames = 5 if fallback else 4
            for position in range(1, renames + 2):
                with self.subTest(position=position, fallback=fallback):
                    out = self.path("out-%d-%d" % (fallback, position))
                    for name, data in old.items():
                        if data is not None:
                            write(os.path.join(out, name), data)
                    env = dict(self.env, LD_PRELOAD=os.environ["COMMIT_FAULTS"],
                               ASAN_OPTIONS="verify_asan_link_order=0",
                               COMMIT_PLANT_RENAME=str(position))
                    if fallback:
                        env["COMMIT_NO_RENAME2"] = "1"
                    r = self.run_cmd([base.ARGS.instkit, "extract", "-q", "-C", out, installer],
                                     env=env)
                    if position > renames:  # nothing planted: every name goes in
                        self.assertEqual(r.returncode, 0, r.stderr.decode())
                        self.assertEqual(tree(out), dict(tree(src), **old))
                        continue
                    self.assertEqual(r.returncode, 5, r.stderr.decode())
                    planted = [n for n, data in tree(out).items() if data == b"planted\n"]
                    self.assertEqual(len(planted), 1, "the planted file was replaced")
                    self.assertIn(b"error: output exists: %s exists in %s; -f replaces it"
                                  % (planted[0].encode(), out.encode()), r.stderr)
                    self.assertEqual(tree(out), dict(old, **{planted[0]: b"planted\n"}))


if __name__ == "__main__":
    sys.exit(base.main(((FaultTest, "end-to-end"), (ReportTest, "end-to-end"),
                        (ExtractRaceTest, "end-to-end"))))
