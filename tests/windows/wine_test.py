#!/usr/bin/env python3
"""Windows installers made by `instkit build --target`, run under Wine.

Every run gets a prefix of its own (a copy of one booted once for the whole
suite) and a display of its own (Xvfb through tests/support/with-xvfb): a
Wine command without a display spoils the prefix for the windowed runs after
it. Message boxes are answered through INSTKIT_MSGBOX, so no run waits for a
person. Exits 77 when Wine, Xvfb or this build's Windows launcher is missing.
"""
import argparse
import json
import os
import random
import re
import resource as host_limits
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from xml.etree import ElementTree

ARGS = None
WORK = None  # the suite's folder: the booted prefix, the installers
BOOTED = None  # the prefix every run copies
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
RUN_TIMEOUT = 120


def wine_env(prefix, extra=None):
    env = dict(os.environ, WINEPREFIX=prefix, **WINE_ENV)
    for name in [n for n in env if n.startswith("INSTKIT_")]:
        del env[name]
    env.update(extra or {})
    return env


# Wine's own processes of a prefix (its desktop, its services) outlive the
# program they served; left running when the display goes, they write "X
# connection to :N broken" into the run's output. Every process of the prefix
# (a program the installer started too) ends while the display is still there.
UNDER_DISPLAY = 'status=0; "$@" || status=$?; wineserver -w; exit $status'


def with_xvfb(command, env, timeout=RUN_TIMEOUT):
    support = os.path.join(ARGS.support, "with-xvfb")
    return subprocess.run([support, "sh", "-c", UNDER_DISPLAY, "sh"] + command, env=env,
                          capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def boot_prefix(prefix):
    # Wine's own window manager off: without one on the display, maximised
    # windows would keep their first size.
    script = ("wineboot -i && wine reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f"
              " && wineserver -w")
    result = with_xvfb(["sh", "-c", script], wine_env(prefix))
    if result.returncode != 0:
        sys.exit("wine_test: cannot boot a Wine prefix:\n" + result.stderr)


def default_booted():
    """A prefix as `wineboot -i` alone leaves it, Wine's window manager on
    (booted once, for the tests that want it)."""
    prefix = os.path.join(WORK, "default-booted")
    if not os.path.isdir(prefix):
        result = with_xvfb(["sh", "-c", "wineboot -i && wineserver -w"], wine_env(prefix))
        if result.returncode != 0:
            raise AssertionError("cannot boot a default Wine prefix:\n" + result.stderr)
    return prefix


def fresh_prefix(name, booted=None):
    """A copy of the booted prefix: files linked, the registry copied (Wine
    rewrites its registry files; everything else a run writes is new)."""
    booted = booted or BOOTED
    prefix = os.path.join(WORK, "prefix-" + name)
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-al", booted, prefix], check=True)
    for reg in ("system.reg", "user.reg", "userdef.reg"):
        os.unlink(os.path.join(prefix, reg))
        shutil.copy2(os.path.join(booted, reg), os.path.join(prefix, reg))
    return prefix


def drive_c(prefix, *parts):
    return os.path.join(prefix, "drive_c", *parts)


def temp_folder(prefix):
    users = drive_c(prefix, "users")
    return [os.path.join(users, u, "Temp") for u in os.listdir(users)
            if os.path.isdir(os.path.join(users, u, "Temp"))][0]


def tree(root, manifest=False):
    """Relative path -> bytes of every file beneath root (the manifest an
    install writes only when asked)."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name in (".instkit-manifest", "uninstall.exe") and folder == root and not manifest:
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def instkit(*args, check=True):
    result = subprocess.run([ARGS.instkit] + list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("instkit %s: %d\n%s" % (" ".join(args), result.returncode,
                                                     result.stderr))
    return result


class Run:
    def __init__(self, returncode, stderr, prefix, stdout=""):
        self.returncode = returncode
        self.stderr = stderr.replace("\r\n", "\n")  # msvcrt's line ends
        self.stdout = stdout.replace("\r\n", "\n")
        self.prefix = prefix


def prefix_processes(prefix, wine_only=False):
    """(pid, command line) of the Linux processes run for `prefix`; with
    wine_only, those of Wine itself (its server and Windows processes)."""
    found = []
    for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in environ and (
                not wine_only or "wineserver" in command or re.match(r"\S*\\", command)
                or command.startswith("/usr/lib/wine/")):
            found.append((int(pid), command))
    return found


def end_process(pid):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass  # ended meanwhile


def own_processes(prefix):
    """The Windows processes of `prefix` that are not Wine's own services
    (an installer, an uninstaller's copy)."""
    return [pid for pid, command in prefix_processes(prefix, wine_only=True)
            if re.match(r"\S*\\", command) and "\\windows\\" not in command.lower()]


class WineCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=WORK, prefix=self.id().split(".")[-1] + "-")
        self.prefixes = []

    def tearDown(self):
        for prefix in self.prefixes:
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix), capture_output=True)
            shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def build(self, source, *options, name="setup.exe"):
        out = os.path.join(self.dir, name)
        instkit("build", "-q", "-f", "--target", ARGS.target, "-o", out, *options, source)
        return out

    def new_prefix(self, booted=None):
        prefix = fresh_prefix(os.path.basename(self.dir), booted)
        self.prefixes.append(prefix)
        return prefix

    def volume_step(self, margin=16384):
        """A volume size `margin` bytes larger than the first volume's fixed
        part (launcher, header, script and engine), whatever they weigh."""
        probe = os.path.join(self.dir, "probe-source")
        os.makedirs(probe, exist_ok=True)
        with open(os.path.join(probe, "x"), "wb") as f:
            f.write(b"x")
        return os.path.getsize(self.build(probe, name="probe.exe")) + margin

    def run_installer(self, installer, *switches, display=True, env=None, empty_temp=True,
                      prepare=None, booted=None, prefix=None, timeout=RUN_TIMEOUT):
        """prepare(prefix), when given, runs on the fresh prefix first; `prefix`
        runs in one already made."""
        prefix = prefix or self.new_prefix(booted)
        if prepare:
            prepare(prefix)
        command = ["wine", installer] + list(switches)
        if display:
            result = with_xvfb(command, wine_env(prefix, env), timeout)
        else:
            environment = wine_env(prefix, env)
            environment.pop("DISPLAY", None)
            environment.pop("WAYLAND_DISPLAY", None)
            result = subprocess.run(command, env=environment, capture_output=True, text=True,
                                    timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        run = Run(result.returncode, result.stderr, prefix, result.stdout)
        if empty_temp:
            # The engine's temporary file and the private folder are gone.
            self.assertEqual(os.listdir(temp_folder(prefix)), [], run.stderr)
        return run

    def sample_source(self):
        """The sample program with a large file, so that the window gets many paints."""
        source = os.path.join(self.dir, "source")
        shutil.copytree(ARGS.sample, source)
        state = 12345
        data = bytearray()
        for _ in range(1 << 18):  # 1 MiB that Deflate cannot shrink
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            data += struct.pack("<I", state)
        with open(os.path.join(source, "bin", "data.bin"), "wb") as f:
            f.write(data)
        return source


class InstallTest(WineCase):
    def test_silent_install_is_byte_exact_in_a_folder_with_spaces(self):
        installer = self.build(ARGS.sample)
        run = self.run_installer(installer, "/S", r"/D=C:\Program Files\Sample App")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Program Files", "Sample App")),
                         tree(ARGS.sample))

    def test_an_install_leaves_its_manifest_uninstaller_and_registry_entry(self):
        installer = self.build(ARGS.sample, "--name", "Sample Product", "--version", "1.2",
                               "--publisher", "Sample Maker")
        run = self.run_installer(installer, "/S", r"/D=C:\Program Files\Sample App")
        self.assertEqual(run.returncode, 0, run.stderr)
        folder = drive_c(run.prefix, "Program Files", "Sample App")
        files = tree(folder, manifest=True)
        self.assertIn(b"id sample-product\nversion 1.2\n", files[".instkit-manifest"])
        self.assertTrue(files["uninstall.exe"].startswith(b"MZ"))
        # The tools read the uninstaller as what its manifest holds.
        uninstaller = os.path.join(folder, "uninstall.exe")
        info = json.loads(instkit("info", "--json", uninstaller).stdout)
        self.assertEqual((info["kind"], info["system"], info["id"], info["version"]),
                         ("uninstaller", ARGS.target, "sample-product", "1.2"))
        self.assertEqual(info["files"], len(tree(folder)))
        instkit("verify", "-q", uninstaller)
        key = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\sample-product"
        # The installer's own view of the registry: a 32-bit one's is the 32-bit view.
        view = "/reg:64" if ARGS.target == "windows-x64" else "/reg:32"
        found = [with_xvfb(["wine", "reg", "query", hive + "\\" + key, view], wine_env(run.prefix))
                 for hive in ("HKCU", "HKLM")]
        listing = "".join(r.stdout for r in found if r.returncode == 0)
        for value in ("DisplayName    REG_SZ    Sample Product", "DisplayVersion    REG_SZ    1.2",
                      "Publisher    REG_SZ    Sample Maker",
                      r"InstallLocation    REG_SZ    C:\Program Files\Sample App",
                      r'QuietUninstallString    REG_SZ    "C:\Program Files\Sample App\uninstall.exe" /S',
                      "NoModify    REG_DWORD    0x1", "NoRepair    REG_DWORD    0x1",
                      "EstimatedSize    REG_DWORD", "DisplayIcon", "UninstallString"):
            self.assertIn(value, listing)

    def test_a_folder_outside_ascii_installs_and_uninstalls(self):
        # The folder comes in the ANSI code page (1252 here) and is UTF-8 in
        # the engine: the tree, its registry entry and the uninstaller's copy
        # that finishes all name the same folder.
        installer = self.build(ARGS.sample, "--name", "Sample Product")
        prefix = self.new_prefix()
        run = self.run_installer(installer, "/S", "/D=C:\\\u00c9t\u00e9 caf\u00e9", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(os.listdir(drive_c(prefix)).count("\u00c9t\u00e9 caf\u00e9"), 1)
        self.assertEqual(tree(drive_c(prefix, "\u00c9t\u00e9 caf\u00e9")), tree(ARGS.sample))
        view = "/reg:64" if ARGS.target == "windows-x64" else "/reg:32"
        key = r"\Software\Microsoft\Windows\CurrentVersion\Uninstall\sample-product"
        # reg writes in the console's OEM code page, 437 in this prefix.
        found = "".join(subprocess.run(
            [os.path.join(ARGS.support, "with-xvfb"), "wine", "reg", "query", hive + key, view],
            env=wine_env(prefix), capture_output=True, timeout=RUN_TIMEOUT).stdout.decode("cp437")
            for hive in ("HKCU", "HKLM"))
        self.assertIn("InstallLocation    REG_SZ    C:\\\u00c9t\u00e9 caf\u00e9", found)
        run = self.run_installer("C:\\\u00c9t\u00e9 caf\u00e9\\uninstall.exe", "/S", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(drive_c(prefix, "\u00c9t\u00e9 caf\u00e9")))

    def test_info_names_the_target_and_verify_passes(self):
        installer = self.build(ARGS.sample)
        self.assertIn("system          " + ARGS.target, instkit("info", installer).stdout)
        instkit("verify", installer)
        self.assertIn("docs/release notes/1.0.txt", instkit("list", "-s", installer).stdout)
        out = os.path.join(self.dir, "out")
        instkit("extract", "-q", "-C", out, installer)
        self.assertEqual(tree(out), tree(ARGS.sample))

    def test_signed_installer_still_installs_and_verifies(self):
        installer = self.build(ARGS.sample)
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "2", "-subj", "/CN=instkit test signer"],
                       check=True, capture_output=True)
        signed = os.path.join(self.dir, "signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Sample",
                        "-in", installer, "-out", signed], check=True, capture_output=True)
        self.assertGreater(os.path.getsize(signed), os.path.getsize(installer))
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                  capture_output=True, text=True)
        self.assertIn("Signature verification: ok", verified.stdout + verified.stderr)
        self.assertIn("signature       none\n", instkit("info", installer).stdout)
        info = instkit("info", signed).stdout
        self.assertIn("signature       Authenticode, SHA-256, the file's digest matches", info)
        self.assertIn("osslsigncode verify", info)  # whose job the chain is
        self.assertIn("signature: Authenticode", instkit("verify", signed).stdout)
        # A changed byte of the launcher, signed data outside every stream,
        # and bytes behind the signature: each is told, and verify fails.
        with open(signed, "rb") as f:
            data = f.read()
        stub = data.index(b"This program")
        for what, bad, said in [
                ("a changed byte", data[:stub] + b"t" + data[stub + 1:], "changed after signing"),
                ("bytes behind it", data + b"\0" * 8, "8 bytes follow the certificate table")]:
            with self.subTest(what):
                path = os.path.join(self.dir, "bad.exe")
                with open(path, "wb") as f:
                    f.write(bad)
                result = instkit("verify", path, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("bad signature: Authenticode signature: ", result.stderr)
                self.assertIn(said, result.stderr)
                self.assertIn("damaged", instkit("info", path).stdout)
        run = self.run_installer(signed, "/S", r"/D=C:\Signed App")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Signed App")), tree(ARGS.sample))

    def test_a_large_file_is_hashed_on_a_thread_and_installed_whole(self):
        # 9 MiB: past the size from which the engine hashes and writes on a
        # thread of its own (the system's threads on Windows).
        source = os.path.join(self.dir, "large")
        os.makedirs(source)
        with open(os.path.join(source, "large.bin"), "wb") as f:
            f.write(os.urandom(9 << 20))
        run = self.run_installer(self.build(source), "/S", r"/D=C:\Large")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Large")), tree(source))

    def test_three_volumes_and_a_missing_one(self):
        source = self.sample_source()
        # The 1 MiB file spans three volumes or more.
        installer = self.build(source, "--volume-size", str(self.volume_step()))
        self.assertTrue(os.path.exists(installer + ".3"))
        run = self.run_installer(installer, "/S", r"/D=C:\Volumes")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Volumes")), tree(source))
        os.unlink(installer + ".3")
        run = self.run_installer(installer, "/S", r"/D=C:\Volumes")
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn("Volume 3 is missing", run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "Volumes")))

    def test_chained_streams_across_volumes_and_a_damaged_one(self):
        # Small files alike in their words, each packed against the ones
        # before it; the first volume ends inside the chain.
        source = os.path.join(self.dir, "similar")
        words = [b"install", b"volume", b"stream", b"window", b"chain", b"engine", b"folder"]
        state = 25
        for i in range(200):
            text = []
            for _ in range(100 + i % 150):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                text.append(words[state % len(words)])
            os.makedirs(os.path.join(source, "d%d" % (i % 5)), exist_ok=True)
            with open(os.path.join(source, "d%d" % (i % 5), "f%03d.txt" % i), "wb") as f:
                f.write(b" ".join(text))
        whole = self.build(source, name="whole.exe")
        files = json.loads(instkit("list", "--json", whole).stdout)["files"]
        streams = sum(f["packed"] for f in files)
        installer = self.build(source, "--volume-size", str(files[0]["start"] + streams // 2))
        self.assertTrue(os.path.exists(installer + ".2"))
        out = os.path.join(self.dir, "script")
        instkit("extract", "-q", "--script", "-C", out, installer)
        with open(os.path.join(out, "install-script.txt"), "rb") as f:
            self.assertGreater(f.read().count(b"\nchained\n"), 150)
        run = self.run_installer(installer, "/S", r"/D=C:\Chained")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Chained")), tree(source))
        run = self.run_installer(installer, "/S", "/CHECK")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("200 files checked, all whole", run.stdout)
        victim = files[100]
        with open(whole, "r+b") as f:
            f.seek(victim["start"] + victim["packed"] // 2)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x55]))
        run = self.run_installer(whole, "/S", "/CHECK")
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertEqual(run.stderr.count(victim["name"]), 1, run.stderr)
        self.assertIn("checked 101 of 200 files, 1 bad; 99 after a bad one in its chain", run.stdout)

    def test_a_large_file_is_hashed_beside_its_extraction(self):
        """A file of 9 MiB, hashed and written by the engine's worker thread:
        it installs byte for byte, and the same file with other bytes of the
        same CRC-32 is refused with result 3, nothing installed."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
        from trust_test import crc_neutral
        source = os.path.join(self.dir, "large-source")
        os.makedirs(source)
        data = random.Random(9).randbytes(9 << 20)
        with open(os.path.join(source, "large.bin"), "wb") as f:
            f.write(data)
        installer = self.build(source, "--level", "0")
        run = self.run_installer(installer, "/S", r"/D=C:\Large")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Large")), tree(source))
        with open(installer, "rb") as f:
            whole = f.read()
        at = whole.find(data[5 << 20:(5 << 20) + 4096])
        self.assertGreater(at, 0)
        self.assertEqual(whole.find(data[5 << 20:(5 << 20) + 4096], at + 1), -1)
        forged = crc_neutral(data, range((5 << 20) + 10, (5 << 20) + 20), (5 << 20) + 100)
        with open(installer, "wb") as f:
            f.write(whole[:at] + forged[5 << 20:(5 << 20) + 4096] + whole[at + 4096:])
        run = self.run_installer(installer, "/S", r"/D=C:\Large")
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("large.bin", run.stderr)
        self.assertIn("SHA-256", run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "Large")))

    def test_a_volume_forged_to_the_same_crcs_is_refused(self):
        """Volume 2's file changed to other bytes of the same size and CRC-32
        (stored data, so its stream keeps its length and CRC too): the
        installer checks each file's SHA-256 as it writes it, fails with
        result 3 naming the file, and installs nothing."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
        from trust_test import crc_neutral
        source = os.path.join(self.dir, "forged-source")
        os.makedirs(source)
        state = 99
        for i in range(12):
            data = bytearray()
            for _ in range(15000):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                data += struct.pack("<I", state)
            with open(os.path.join(source, "part%d.bin" % i), "wb") as f:
                f.write(data)
        # Volumes a little larger than the first one's fixed part, whatever
        # the launcher and engine weigh.
        installer = self.build(source, "--level", "0", "--volume-size",
                               str(self.volume_step(300000)))
        with open(installer + ".2", "rb") as f:
            volume = f.read()
        for i in range(12):
            with open(os.path.join(source, "part%d.bin" % i), "rb") as f:
                original = f.read()
            at = volume.find(original[:40000])
            if at >= 0:
                break
        self.assertGreaterEqual(at, 0, "no file's bytes lie whole in volume 2")
        forged = crc_neutral(original, range(100, 116), 2000)
        with open(installer + ".2", "wb") as f:
            f.write(volume[:at] + forged[:40000] + volume[at + 40000:])
        run = self.run_installer(installer, "/S", r"/D=C:\Forged")
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("part%d.bin" % i, run.stderr)
        self.assertIn("SHA-256", run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "Forged")))


def version_strings(block):
    """The fixed part's file version and type, and the texts, of a
    VS_VERSIONINFO block."""
    fixed = block.index(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", block, fixed + 8)
    file_type = struct.unpack_from("<I", block, fixed + 36)[0]
    texts = {}
    at = block.index("StringFileInfo".encode("utf-16-le"))
    while True:
        at = block.find(b"\x01\x00", at)  # a text entry's type, behind its lengths
        if at < 0:
            break
        length, value_length = struct.unpack_from("<HH", block, at - 4)
        key_end = block.find(b"\0\0", at + 2)
        key_end += (key_end - at) % 2
        key = block[at + 2: key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if value_length and key.isalpha():
            texts[key] = block[value_at: value_at + 2 * (value_length - 1)].decode("utf-16-le")
        at = key_end + 2
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), file_type, texts


def resource(path, kind):
    return subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, path],
                          capture_output=True, check=True).stdout


def engine_of(installer, out):
    """The engine DLL that the installer carries: stream 2, plain framing."""
    with open(installer, "rb") as f:
        data = f.read()
    offset = json.loads(instkit("info", "--json", installer).stdout)["payloadOffset"]
    script, engine = struct.unpack_from("<II", data, offset + 18)
    start = offset + 34 + script
    with open(out, "wb") as f:
        f.write(zlib.decompress(data[start: start + engine - 4], -15))
    return out


def pe_checksum(data):
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    total = 0
    for i in range(0, len(data), 2):
        if at <= i < at + 4:
            continue
        total += data[i] | (data[i + 1] << 8 if i + 1 < len(data) else 0)
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(data), struct.unpack_from("<I", data, at)[0]


class CitizenTest(WineCase):
    """What Windows reads of an installer before running it."""

    def test_version_resource_manifest_and_checksum(self):
        texts = {"ProductName": "Sample \u00c4pp", "FileVersion": "1.2.3-beta",
                 "ProductVersion": "1.2.3-beta", "CompanyName": "Sample Maker",
                 "FileDescription": "A sample product"}
        installer = self.build(ARGS.sample, "--name", texts["ProductName"], "--version",
                               "1.2.3-beta", "--publisher", texts["CompanyName"],
                               "--description", texts["FileDescription"])
        engine = engine_of(installer, os.path.join(self.dir, "engine.dll"))
        for path, file_type in ((installer, 1), (engine, 2)):  # VFT_APP, VFT_DLL
            with self.subTest(os.path.basename(path)):
                self.assertEqual(version_strings(resource(path, 16)),
                                 ((1, 2, 3, 0), file_type, texts))
                with open(path, "rb") as f:
                    computed, stored = pe_checksum(f.read())
                self.assertEqual(stored, computed)
        manifest = ElementTree.fromstring(resource(installer, 24))
        text = resource(installer, 24).decode()
        level = manifest.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")
        for part in ("PerMonitorV2", "<longPathAware", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                     "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"):
            self.assertIn(part, text)
        # Asked for, the level is the administrator's, and the manifest still parses.
        elevated = self.build(ARGS.sample, "--require-administrator", name="admin.exe")
        level = ElementTree.fromstring(resource(elevated, 24)).find(
            ".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "requireAdministrator")
        # Without --version the numbers are 0 and the version texts are left out.
        plain = version_strings(resource(self.build(ARGS.sample, name="plain.exe"), 16))
        self.assertEqual(plain[0], (0, 0, 0, 0))
        self.assertEqual(sorted(plain[2]), ["ProductName"])


# What a planted library or program does when it is loaded or started: it
# adds its own full path as a line to C:\loaded.txt.
PLANT_SOURCE = r"""
#include <windows.h>
extern IMAGE_DOS_HEADER __ImageBase;
static void Mark(void) {
    char path[MAX_PATH + 2];
    DWORD n = GetModuleFileNameA((HMODULE)&__ImageBase, path, MAX_PATH), written;
    HANDLE log = CreateFileA("C:\\loaded.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             NULL, OPEN_ALWAYS, 0, NULL);
    path[n++] = '\n';
    WriteFile(log, path, n, &written, NULL);
    CloseHandle(log);
}
#ifdef PLANT_DLL
BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {
    (void)h; (void)r;
    if (why == DLL_PROCESS_ATTACH) Mark();
    return TRUE;
}
#else
int main(void) { Mark(); return 0; }
#endif
"""

# The DLLs that Windows takes from its system folder whatever lies beside a
# program (its KnownDLLs): what the launcher and the engine may import
# (shell32 for the Start menu's folder).
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll",
              "shell32.dll"}
# DLLs the system loads by name into a program after it starts (the theme
# when a window is made, and others), and that are no KnownDLLs: a copy
# beside the installer or in the current folder is what a search would find.
# (Wine's own user32 imports version.dll and imm32.dll, and takes them by
# search before any code of the program runs; Windows' does not.)
LOADED_BY_NAME = ["uxtheme.dll", "dwmapi.dll", "winmm.dll", "cryptbase.dll", "profapi.dll",
                  "userenv.dll", "bcrypt.dll", "dbghelp.dll", "wintrust.dll", "crypt32.dll",
                  "cfgmgr32.dll", "powrprof.dll", "comctl32.dll"]


def imports(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True,
                         text=True, check=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in out.splitlines()
            if "DLL Name:" in line}


class SearchTest(WineCase):
    """Nothing is loaded or started by search."""

    def compile_plants(self):
        compiler = {"windows-x64": "x86_64-w64-mingw32-gcc",
                    "windows-x86": "i686-w64-mingw32-gcc"}[ARGS.target]
        if shutil.which(compiler) is None or shutil.which("x86_64-w64-mingw32-objdump") is None:
            self.skipTest("no %s to build the planted files" % compiler)
        source = os.path.join(self.dir, "plant.c")
        with open(source, "w") as f:
            f.write(PLANT_SOURCE)
        dll, exe = os.path.join(self.dir, "plant.dll"), os.path.join(self.dir, "plant.exe")
        subprocess.run([compiler, "-O1", "-shared", "-DPLANT_DLL", source, "-o", dll], check=True)
        subprocess.run([compiler, "-O1", source, "-o", exe], check=True)
        return dll, exe

    def test_planted_libraries_and_programs_are_not_taken(self):
        dll, exe = self.compile_plants()
        engine = engine_of(self.build(ARGS.sample, name="probe.exe"),
                           os.path.join(self.dir, "engine.dll"))
        imported = imports(ARGS.launcher) | imports(engine)
        self.assertLessEqual(imported, KNOWN_DLLS)
        source = os.path.join(self.dir, "source")
        shutil.copytree(ARGS.sample, source)
        os.makedirs(os.path.join(source, "tools"))
        shutil.copy(exe, os.path.join(source, "tools", "start.exe"))
        current = os.path.join(self.dir, "current")  # the folder the installer runs in
        os.makedirs(os.path.join(current, "tools"))
        for folder in (self.dir, current):
            for name in sorted(imported) + LOADED_BY_NAME:
                shutil.copy(dll, os.path.join(folder, name))
            for name in ("start.exe", os.path.join("tools", "start.exe")):
                if os.path.isdir(os.path.dirname(os.path.join(folder, name))):
                    shutil.copy(exe, os.path.join(folder, name))
        # Native DLLs first, as Windows has no others; the KnownDLLs keep
        # Wine's own, which has no KnownDLLs to take them from.
        native = ",".join(n[:-4] for n in LOADED_BY_NAME)
        env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d;%s=n,b" % native}
        for how, options in (("waited for", ["--run-args", "x"]), ("started", [])):
            with self.subTest(how):
                installer = self.build(source, "--run", "tools/start.exe", *options,
                                       name="setup-%d.exe" % len(options))
                prefix_run = self.run_in(current, installer, r"/D=C:\Runs", env)
                log = drive_c(prefix_run.prefix, "loaded.txt")
                for _ in range(100):  # WinExec does not wait
                    if os.path.exists(log):
                        break
                    time.sleep(0.1)
                with open(log) as f:
                    self.assertEqual(f.read().splitlines(), [r"C:\Runs\tools\start.exe"],
                                     prefix_run.stderr)

    def run_in(self, folder, installer, target, env):
        """A windowed install (the theme library is loaded then) from `folder`."""
        prefix = fresh_prefix(os.path.basename(self.dir))
        self.prefixes.append(prefix)
        support = os.path.abspath(os.path.join(ARGS.support, "with-xvfb"))
        result = subprocess.run([support, "wine", installer, target], env=wine_env(prefix, env),
                                cwd=folder, capture_output=True, text=True, timeout=RUN_TIMEOUT,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        return Run(result.returncode, result.stderr, prefix)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def leftovers(root):
    """Names beneath root that only an install under way has: temporaries,
    replaced files waiting, the journal."""
    return [os.path.join(folder, name) for folder, dirs, files in os.walk(root)
            for name in dirs + files
            if name.endswith((".part", ".old")) or name == ".instkit-journal"]


class CommitTest(WineCase):
    """The commit on Windows: all or nothing, replacing what the target
    holds, and finished or undone by the next installer when it was killed."""

    def damaged(self, name):
        """An installer that fails on its data (result 3) after opening the
        target, and so shows what the recovery alone left there."""
        source = os.path.join(self.dir, name + "-source")
        write(os.path.join(source, "d00", "f0000.txt"), bytes(range(256)) * 64)
        # The same product as the installs before it, which it upgrades.
        installer = self.build(source, "--name", "setup", name=name + ".exe")
        with open(installer, "r+b") as f:  # inside the file's stream
            f.seek(-6, os.SEEK_END)
            byte = f.read(1)
            f.seek(-6, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0xFF]))
        return installer

    def test_killed_install_then_the_next_ends_old_or_new(self):
        """A 2,000-file install killed (the process, or the whole Wine
        session) at random times and at random points of its commit: the next
        installer into the target says what it found, and the target is the
        old tree or the new one, with no temporary left."""
        rng = random.Random(19)
        source = os.path.join(self.dir, "source")
        for i in range(2000):
            write(os.path.join(source, "d%02d" % (i % 20), "f%04d.txt" % i), b"new %d\n" % i)
        installer = self.build(source)
        failing = self.damaged("failing")
        old_root = os.path.join(self.dir, "old")
        for i in range(0, 2000, 2):  # every other file exists in an older version
            write(os.path.join(old_root, "d%02d" % (i % 20), "f%04d.txt" % i), b"old %d\n" % i)
        write(os.path.join(old_root, "mine.txt"), b"mine\n")
        old = tree(old_root)
        prefix = self.new_prefix()
        target = drive_c(prefix, "Target")
        shutil.copytree(old_root, target)
        started = time.monotonic()
        run = self.run_installer(installer, "/S", r"/D=C:\Target", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        duration = time.monotonic() - started
        new = tree(target)
        self.assertNotEqual(new, old)
        journal = os.path.join(target, ".instkit-journal")
        # Killed when the journal marks the commit, and some time after;
        # and at random times of the whole run.
        points = [("commit", 0.0)] + [("commit", rng.uniform(0.0, 0.4)) for _ in range(4)]
        points += [("start", rng.uniform(0.2, duration)) for _ in range(3)]
        outcomes = {}
        for number, (mark, delay) in enumerate(points):
            how = "process" if number % 2 else "session"
            with self.subTest(mark=mark, delay=delay, kill=how):
                shutil.rmtree(target)
                shutil.copytree(old_root, target)
                env = wine_env(prefix)
                process = subprocess.Popen(
                    [os.path.join(ARGS.support, "with-xvfb"), "wine", installer, "/S",
                     r"/D=C:\Target"], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if mark == "commit":
                    while process.poll() is None and not self.journal_says(journal, "commit"):
                        time.sleep(0.005)
                time.sleep(delay)
                self.kill(prefix, installer, how)
                process.wait(timeout=RUN_TIMEOUT)
                run = self.run_installer(failing, "/S", r"/D=C:\Target", prefix=prefix,
                                         empty_temp=False)
                self.assertEqual(run.returncode, 3, run.stderr)
                after = tree(target)
                self.assertEqual(leftovers(target), [])
                self.assertTrue(after == old or after == new,
                                "neither old nor new after the recovery: %d entries differ "
                                "from new" % len(set(after.items()) ^ set(new.items())))
                # The commit: 1,000 replaced files, 10 new folders, and what
                # the product's life adds (manifest, uninstaller).
                if "its commit of" in run.stderr:
                    done = ("is now finished" if after == new
                            else "is undone, the folder is as it was")
                    self.assertRegex(run.stderr, r"an installation into this folder by process "
                                     r"\d+ was cut short: its commit of 10\d\d entries " + done)
                said = re.search(r"cut short: its (?:commit of \d+ entries is (now finished|"
                                 r"undone)|(temporary files))", run.stderr)
                outcome = ("new" if after == new else "old",
                           (said.group(1) or said.group(2)) if said else "nothing to recover")
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
                run = self.run_installer(installer, "/S", r"/D=C:\Target", prefix=prefix,
                                         empty_temp=False)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(tree(target), new)
                self.assertEqual(leftovers(target), [])
        print("killed runs (tree after the recovery, what it did): %s" % ", ".join(
            "%s/%s: %d" % (tree_, what, n) for (tree_, what), n in sorted(outcomes.items())),
            file=sys.stderr)

    @staticmethod
    def journal_says(journal, mark):
        try:
            with open(journal, "rb") as f:
                return ("\n%s\n" % mark).encode() in f.read()
        except OSError:
            return False

    @staticmethod
    def kill(prefix, installer, how):
        """Ends the installer at once: its Windows process alone (as
        TerminateProcess would; not the display's wrapper, which ends with
        it), or the whole Wine session, waited for until none of its
        processes is left: `wineserver -k` returns before they are gone, and
        the next run must not meet them."""
        if how == "session":
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix), capture_output=True)
            deadline = time.monotonic() + RUN_TIMEOUT
            while prefix_processes(prefix, wine_only=True) and time.monotonic() < deadline:
                time.sleep(0.05)
            return
        name = os.path.basename(installer)
        for pid, command in prefix_processes(prefix):
            if name in command and "with-xvfb" not in command:
                end_process(pid)
        # What it started (the copy that finishes an uninstall) ends by
        # itself at once; killed inside its CreateProcess, though, it can
        # leave a child that Wine never lets run, and the session would never
        # end. Whatever of it is still there after a while goes with the
        # session.
        deadline = time.monotonic() + 20
        while own_processes(prefix) and time.monotonic() < deadline:
            time.sleep(0.1)
        if own_processes(prefix):
            CommitTest.kill(prefix, installer, "session")

    def test_read_only_file_is_replaced(self):
        """A read-only file in the target is replaced like any other; the new
        file keeps its own attributes and nothing is left beside it."""
        source = os.path.join(self.dir, "source")
        write(os.path.join(source, "a.txt"), b"new a\n")
        write(os.path.join(source, "docs", "b.txt"), b"new b\n")
        installer = self.build(source)
        prefix = self.new_prefix()
        target = drive_c(prefix, "ReadOnly")
        write(os.path.join(target, "a.txt"), b"old a\n")
        write(os.path.join(target, "docs", "b.txt"), b"old b\n")
        for name in ("a.txt", os.path.join("docs", "b.txt")):
            os.chmod(os.path.join(target, name), 0o444)  # Wine: FILE_ATTRIBUTE_READONLY
        run = self.run_installer(installer, "/S", r"/D=C:\ReadOnly", prefix=prefix)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(target), tree(source))
        self.assertEqual(leftovers(target), [])
        for name in ("a.txt", os.path.join("docs", "b.txt")):
            self.assertTrue(os.stat(os.path.join(target, name)).st_mode & 0o200, name)


@unittest.skipUnless(os.environ.get("WINE_TEST_MANY_FILES"), "a slow test: wine_*_many_files")
class ManyFilesTest(WineCase):
    def test_100000_files_in_time_linear_with_1000(self):
        """Handles stay bounded (a file's is closed once it is written and
        flushed) and the time grows with the files: 100,000 take at most 120
        times what 1,000 take. Wine's server holds a descriptor of the host's
        for each open handle: under a limit of 2,048 the 100,000 still go in."""
        seconds = {}
        limits = host_limits.getrlimit(host_limits.RLIMIT_NOFILE)
        host_limits.setrlimit(host_limits.RLIMIT_NOFILE, (min(2048, limits[1]), limits[1]))
        self.addCleanup(host_limits.setrlimit, host_limits.RLIMIT_NOFILE, limits)
        for count in (1000, 100000):
            source = os.path.join(self.dir, "source-%d" % count)
            for i in range(count):
                write(os.path.join(source, "d%03d" % (i % 100), "f%06d.txt" % i), b"%d\n" % i)
            installer = self.build(source, name="setup-%d.exe" % count)
            prefix = self.new_prefix()
            started = time.monotonic()
            # Each file is flushed once it is closed: minutes under load.
            run = self.run_installer(installer, "/S", r"/D=C:\Many", prefix=prefix, timeout=600)
            seconds[count] = time.monotonic() - started
            self.assertEqual(run.returncode, 0, run.stderr)
            # The tree's files, besides the install's own record and uninstaller.
            files = sum(len(f) for _, _, f in os.walk(drive_c(prefix, "Many")))
            self.assertEqual(files, count + 2)
            self.assertTrue(os.path.exists(drive_c(prefix, "Many", ".instkit-manifest")))
            shutil.rmtree(source)
        print("1,000 files: %.1f s, 100,000 files: %.1f s (%.0fx)" % (
            seconds[1000], seconds[100000], seconds[100000] / seconds[1000]), file=sys.stderr)
        self.assertLessEqual(seconds[100000], 120 * seconds[1000])


class SizeTest(WineCase):
    def test_an_installer_of_one_byte_stays_small(self):
        # 125 KB now (x64 and x86; 2 KB of them the uninstaller's copy that
        # removes its file, 4 KB the Start-menu shortcuts): kept from growing
        # past 128 KB.
        source = os.path.join(self.dir, "one")
        os.makedirs(source)
        with open(os.path.join(source, "a.txt"), "wb") as f:
            f.write(b"x")
        installer = self.build(source)
        self.assertLessEqual(os.path.getsize(installer), 128 * 1024)
        run = self.run_installer(installer, "/S", r"/D=C:\One")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "One")), {"a.txt": b"x"})


class StatusTest(WineCase):
    """Each exit status of the engine and of the launcher, from a real cause."""

    def test_usage_error_is_1(self):
        run = self.run_installer(self.build(ARGS.sample), "/S", "/BOGUS")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("unknown switch", run.stderr)

    def test_silent_switch_after_the_folder_is_refused_without_a_box(self):
        # No INSTKIT_MSGBOX answer: a box would wait for a person until the
        # run's time-out.
        run = self.run_installer(self.build(ARGS.sample), r"/D=C:\Late", "/S")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn('"/S" works only as the first switch', run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "Late")))

    def test_close_command_cancels_with_2(self):
        # The window's close button at the second paint; the engine's report
        # is a message box, answered by the setting.
        installer = self.build(self.sample_source())
        run = self.run_installer(installer, r"/D=C:\Cancelled",
                                 env={"INSTKIT_INPUT": "close@paint=2", "INSTKIT_MSGBOX": "ok"})
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("Installation cancelled", run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Cancelled")) if os.path.exists(
            drive_c(run.prefix, "Cancelled")) else {}, {})

    def test_damaged_file_stream_is_3(self):
        installer = self.build(ARGS.sample)
        with open(installer, "r+b") as f:  # inside the last file's stream
            f.seek(-6, os.SEEK_END)
            byte = f.read(1)
            f.seek(-6, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0xFF]))
        run = self.run_installer(installer, "/S", r"/D=C:\Damaged")
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "Damaged")))

    def test_restart_is_reported_and_refused_or_7_with_norestart(self):
        installer = self.build(ARGS.sample, "--restart")
        run = self.run_installer(installer, "/S", r"/D=C:\Restart")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("ExitWindows: restart of Windows requested (code 0x42); not done on this "
                      "host", run.stderr)
        run = self.run_installer(installer, "/S", "/NORESTART", r"/D=C:\Restart")
        self.assertEqual(run.returncode, 7, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Restart")), tree(ARGS.sample))

    def test_corrupt_media_is_10(self):
        installer = self.build(ARGS.sample)
        info = json.loads(instkit("info", "--json", installer).stdout)
        offset, needed = info["payloadOffset"], info["filesOffset"]
        with open(installer, "r+b") as f:
            f.truncate(offset + 34 + 40)  # inside the script or the engine stream
        run = self.run_installer(installer, "/S", env={"INSTKIT_MSGBOX": "ok"})
        self.assertEqual(run.returncode, 10, run.stderr)
        message = run.stderr.find("Install: Corrupt installation media detected.")
        self.assertNotEqual(message, -1, run.stderr)
        cause = run.stderr.find("payload: the script and engine need %d bytes, the file has %d"
                                % (needed, offset + 34 + 40))
        self.assertTrue(0 <= cause < message, run.stderr)

    def test_header_cut_short_is_11_and_said(self):
        installer = self.build(ARGS.sample)
        offset = json.loads(instkit("info", "--json", installer).stdout)["payloadOffset"]
        with open(installer, "r+b") as f:
            f.truncate(offset + 10)  # the flags and some colours: both streams empty
        run = self.run_installer(installer, "/S", env={"INSTKIT_MSGBOX": "ok"})
        self.assertEqual(run.returncode, 11, run.stderr)
        message = run.stderr.find("Install: System DLLs corrupt or missing.")
        self.assertNotEqual(message, -1, run.stderr)
        cause = run.stderr.find("payload: the header at offset %d needs %d bytes, the file has %d"
                                % (offset, offset + 34, offset + 10))
        self.assertTrue(0 <= cause < message, run.stderr)

    def test_engine_that_does_not_load_is_11(self):
        installer = self.build(ARGS.sample, "--engine", os.path.join(ARGS.sample, "README.txt"))
        run = self.run_installer(installer, "/S", env={"INSTKIT_MSGBOX": "ok"})
        self.assertEqual(run.returncode, 11, run.stderr)
        self.assertIn("Install: System DLLs corrupt or missing.", run.stderr)

    def test_no_display_is_12(self):
        run = self.run_installer(self.build(ARGS.sample), "/S", r"/D=C:\NoDisplay",
                                 display=False)
        self.assertEqual(run.returncode, 12, run.stderr)
        self.assertFalse(os.path.exists(drive_c(run.prefix, "NoDisplay")))


class LeftBehindTest(WineCase):
    """What killed or hostile runs leave in the prefix: private folders of
    processes that are gone, a log name that is no file of its own."""

    def test_private_folders_of_killed_runs_go(self):
        # Wine numbers its processes in fours from 0x20: 0xFFF0 is none.
        old = time.time() - 1000
        cases = [  # name, record, age, kept
            ("instkit-65520-0", b"65520 1\n", old, False),
            ("instkit-65520-1", b"65520 1\n", time.time(), True),
            ("instkit-65520-2", None, old, True),
        ]

        def plant(prefix):
            for name, record, when, _ in cases:
                folder = os.path.join(temp_folder(prefix), name)
                os.makedirs(folder)
                with open(os.path.join(folder, "PNQ1A2B.TMP"), "wb") as f:
                    f.write(b"an engine")
                if record:
                    with open(os.path.join(folder, ".owner"), "wb") as f:
                        f.write(record)
                    os.utime(os.path.join(folder, ".owner"), (when, when))

        run = self.run_installer(self.build(ARGS.sample), "/S", r"/D=C:\Stale", empty_temp=False,
                                 prepare=plant)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.listdir(temp_folder(run.prefix))),
                         [name for name, _, _, kept in cases if kept])

    def test_a_planted_journal_is_not_obeyed(self):
        """A journal in the target whose names leave it, or one that is a
        second name of another file: result 4, nothing changed."""
        cases = [
            ("names outside", b"instkit-journal 1 5\nrename \tnope\t../victim.txt\t\t5\ncommit\n"
             b"rollback\n", "no name of an entry in its folder"),
            ("a hard link", None, "it has 2 names (hard links)"),
        ]
        for label, text, said in cases:
            with self.subTest(label):
                def plant(prefix):
                    os.makedirs(drive_c(prefix, "Target"))
                    with open(drive_c(prefix, "victim.txt"), "wb") as f:
                        f.write(b"victim")
                    journal = drive_c(prefix, "Target", ".instkit-journal")
                    if text:
                        with open(journal, "wb") as f:
                            f.write(text)
                    else:
                        os.link(drive_c(prefix, "victim.txt"), journal)

                run = self.run_installer(self.build(ARGS.sample), "/S", r"/D=C:\Target",
                                         prepare=plant)
                self.assertEqual(run.returncode, 4, run.stderr)
                self.assertIn("is not obeyed: ", run.stderr)
                self.assertIn(said, run.stderr)
                with open(drive_c(run.prefix, "victim.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"victim")
                self.assertEqual(os.listdir(drive_c(run.prefix, "Target")), [".instkit-journal"])

    def test_a_log_name_with_another_name_too_is_refused(self):
        def plant(prefix):
            precious = drive_c(prefix, "precious.txt")
            with open(precious, "wb") as f:
                f.write(b"precious")
            os.link(precious, drive_c(prefix, "install.log"))

        run = self.run_installer(self.build(ARGS.sample), "/S", r"/LOG=C:\install.log",
                                 r"/D=C:\Logged", prepare=plant)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("it has 2 names (hard links)", run.stderr)
        with open(drive_c(run.prefix, "precious.txt"), "rb") as f:
            self.assertEqual(f.read(), b"precious")


class HostWordsTest(WineCase):
    """Windows' own folders and words, in the installer and in instkit's view of it."""

    def test_log_help_and_folders_are_windows_ones(self):
        installer = self.build(ARGS.sample, "--name", "My App")
        run = self.run_installer(installer, "/S", "/LOG", r"/D=C:\Target", empty_temp=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        said = [line for line in run.stderr.splitlines() if "writing the log to" in line]
        self.assertEqual(len(said), 1, run.stderr)
        self.assertRegex(said[0], r"writing the log to C:\\users\\[^\\]+\\Temp\\install-\w{6}\.log$")
        logs = os.listdir(temp_folder(run.prefix))
        self.assertEqual(len(logs), 1, logs)
        self.assertTrue(logs[0].startswith("install-") and logs[0].endswith(".log"), logs)
        run = self.run_installer(installer, "/S", "/?")
        self.assertEqual(run.returncode, 0, run.stderr)
        # The installer named as the user typed it, not by its whole path.
        self.assertTrue(run.stdout.startswith("usage: %s [/S]" % os.path.basename(installer)),
                        run.stdout[:200])
        for said in ("%TEMP%", r'"/D=C:\Program Files\My App"', r"%LOCALAPPDATA%\Programs",
                     r"\Programs\My App"):
            self.assertIn(said, run.stdout)
        for linux in ("$TMPDIR", "/tmp", "/opt", "$HOME"):
            self.assertNotIn(linux, run.stdout)
        # instkit judges and shows the folder by the installer's system, not its own.
        info = instkit("info", installer).stdout
        self.assertIn("installs into   %LOCALAPPDATA%\\Programs\\My App\n", info)
        build = subprocess.run([ARGS.instkit, "build", "-f", "--target", ARGS.target, "-o",
                                os.path.join(self.dir, "c.exe"), "--default-dir", r"C:\MyProduct",
                                ARGS.sample], capture_output=True, text=True)
        self.assertEqual((build.returncode, build.stderr), (0, ""))
        self.assertIn("installs into   C:\\MyProduct\n", instkit("info", os.path.join(self.dir, "c.exe")).stdout)


class LinksTest(WineCase):
    def test_links_are_refused_at_build_time_or_installed_as_copies(self):
        source = os.path.join(self.dir, "linked")
        os.makedirs(source)
        with open(os.path.join(source, "a.txt"), "wb") as f:
            f.write(b"a\n")
        os.link(os.path.join(source, "a.txt"), os.path.join(source, "hard.txt"))
        os.symlink("a.txt", os.path.join(source, "soft.txt"))
        refused = instkit("build", "-q", "--target", ARGS.target, "-o",
                          os.path.join(self.dir, "no.exe"), source, check=False)
        self.assertEqual(refused.returncode, 5, refused.stderr)
        self.assertIn("2 entries cannot go in", refused.stderr)
        installer = self.build(source, "--links-as-copies")
        run = self.run_installer(installer, "/S", r"/D=C:\Linked")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(drive_c(run.prefix, "Linked")),
                         {"a.txt": b"a\n", "hard.txt": b"a\n", "soft.txt": b"a\n"})


class HostileTest(WineCase):
    """Names that would leave the folder or mean something else to Windows:
    result 6, nothing installed, nothing written outside."""

    CASES = [
        (["../outside.txt"], "a parent folder"),
        (["C:/outside.txt"], "a drive"),
        (["ok.txt", "notes.txt:hidden"], "an alternate data stream"),
        (["CON"], "a device"),
        (["docs/aux.txt"], "a device with an extension"),
        (["lpt9.log"], "a numbered device"),
        (["COM0"], "device 0"),
        (["docs/LPT0.txt"], "device 0 with an extension"),
        (["COM\u00b9"], "a device with a superscript digit"),
        (["lpt\u00b2.txt"], "a device with a superscript digit and an extension"),
        (["CONOUT$"], "the console's output"),
        (["trailing."], "a trailing dot"),
        (["trailing "], "a trailing space"),
        (["a\\b.txt"], "a backslash"),
        (["Same.txt", "SAME.TXT"], "names that differ only by case"),
    ]

    def test_hostile_names_are_6(self):
        for names, what in self.CASES:
            with self.subTest(what):
                installer = os.path.join(self.dir, "hostile.exe")
                subprocess.run([ARGS.craft, installer, ARGS.launcher, ARGS.engine] + names,
                               check=True)
                run = self.run_installer(installer, "/S", r"/D=C:\Target\inside")
                self.assertEqual(run.returncode, 6, what + ": " + run.stderr)
                # verify judges the names as the installer's own system does.
                self.assertEqual(instkit("verify", installer, check=False).returncode, 2, what)
                self.assertFalse(os.path.exists(drive_c(run.prefix, "Target")), what)
                self.assertFalse(os.path.exists(drive_c(run.prefix, "outside.txt")), what)

    # Reparse points (junctions, symbolic links) inside the target are not
    # tested here: Wine shows a host's symbolic link as a plain folder and
    # makes none of its own, so only real Windows has them to refuse.


class WindowTest(WineCase):
    def test_window_shows_gradient_bar_and_text(self):
        installer = self.build(self.sample_source())
        shot = os.path.join(self.dir, "shot.bmp")
        run = self.run_installer(installer, r"/D=C:\Windowed",
                                 env={"INSTKIT_SCREENSHOT": shot, "INSTKIT_SCREENSHOT_AT": "2"})
        self.assertEqual(run.returncode, 0, run.stderr)
        width, height, pixel = read_bmp(shot)
        self.assertEqual(width, 1024)  # maximised on the 1024x768 screen
        self.assertGradient(width, height, pixel, [width - 2])
        # The bar (the second paint is the first of the install): half the
        # width, centred, a white frame, then the fill (green) or the track.
        bar_height = max(12, height // 24)
        left, top = (width - width // 2) // 2, (height - bar_height) // 2
        middle = top + bar_height // 2
        self.assertEqual(pixel(left, middle), (255, 255, 255))
        self.assertIn(pixel(left + 3, middle), ((0, 255, 0), (0, 0, 0)))
        self.assertEqual(pixel(left + width // 2 - 3, middle), (0, 0, 0))  # not yet full
        # The status text: white on black at the bottom left.
        strip = [pixel(x, y) for x in range(0, 120) for y in range(height - 12, height)]
        self.assertIn((255, 255, 255), strip)
        self.assertIn((0, 0, 0), strip)
        self.assertTrue(all(r == g == b for r, g, b in strip), "grey levels only")

    def test_status_line_draws_each_name_through_the_wide_calls(self):
        # Wine's code page here is 1252, which has none of these but the
        # Latin-1 letters: through the ANSI calls the first two names would
        # both show as "?? caf\xe9" and the first would show as the third (its
        # UTF-8 bytes drawn one by one in 1252).
        names = ("\u4e2d\u6587 caf\u00e9.txt", "\u0416\u0436 caf\u00e9.txt",
                 "\u00e4\u00b8\u00ad\u00e6\u2013\u2021 caf\u00c3\u00a9.txt")
        strips = []
        for index, name in enumerate(names):
            source = os.path.join(self.dir, "source-%d" % index)
            os.makedirs(source)
            with open(os.path.join(source, name), "wb") as f:
                f.write(b"x" * 4000)
            installer = self.build(source, name="setup-%d.exe" % index)
            shot = os.path.join(self.dir, "shot-%d.bmp" % index)
            run = self.run_installer(installer, "/CHECK", env={
                "INSTKIT_SCREENSHOT": shot, "INSTKIT_SCREENSHOT_AT": "2", "LANG": "en_US.UTF-8"})
            self.assertEqual(run.returncode, 0, run.stderr)
            width, height, pixel = read_bmp(shot)
            strips.append([pixel(x, y) for y in range(height - 20, height)
                           for x in range(width // 2)])
        for strip in strips:
            self.assertIn((255, 255, 255), strip)
        self.assertNotEqual(strips[0], strips[1])
        self.assertNotEqual(strips[0], strips[2])

    def test_message_boxes_get_their_text_through_the_wide_calls(self):
        """The engine's box (a name of the script, the product in its caption)
        and the launcher's, as the system's box shows them: Wine's trace of
        the text each control is given, in UTF-16."""
        name = "\u4e2d\u6587 caf\u00e9.txt"
        source = os.path.join(self.dir, "source")
        os.makedirs(source)
        with open(os.path.join(source, name), "wb") as f:
            f.write(b"x")
        engine_box = self.build(source, "--name", "\u00c9t\u00e9 \u4e2d")
        launcher_box = self.build(ARGS.sample, "--engine", os.path.join(ARGS.sample, "README.txt"),
                                  name="bad-engine.exe")
        folder = lambda prefix: os.makedirs(drive_c(prefix, "T", name))
        cases = [
            (engine_box, folder, ['L"conflict in the target folder: \\"\\4e2d\\6587 caf\\00e9.txt',
                                  'L"\\00c9t\\00e9 \\4e2d"']),
            (launcher_box, None, ['L"System DLLs corrupt or missing."', 'L"Install"']),
        ]
        for installer, prepare, texts in cases:
            with self.subTest(installer=os.path.basename(installer)):
                prefix = self.new_prefix()
                if prepare:
                    prepare(prefix)
                env = wine_env(prefix, {"WINEDEBUG": "trace+win"})
                support = os.path.join(ARGS.support, "with-xvfb")
                process = subprocess.Popen([support, "wine", installer, r"/D=C:\T"], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE)
                seen, done = [], threading.Event()

                def read():
                    for line in process.stderr:
                        if b"set_window_text" in line:
                            seen.append(line.decode("utf-8", "replace"))
                            if all(any(t in s for s in seen) for t in texts):
                                done.set()
                    done.set()

                reader = threading.Thread(target=read)
                reader.start()
                try:
                    done.wait(RUN_TIMEOUT)  # the box stays up until the prefix ends
                finally:
                    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
                    process.wait(timeout=RUN_TIMEOUT)
                    reader.join()
                for text in texts:
                    self.assertTrue(any(text in line for line in seen), (text, seen))

    def test_default_prefix_fills_the_work_area_and_paints_every_band(self):
        # Wine's window manager on and none on the display: the window must
        # not fall back to its first size, and a size change must repaint
        # every band (a band of the old height stayed where the bar was).
        installer = self.build(self.sample_source())
        for at in ("2", "3", None):
            with self.subTest(paint=at or "exit"):
                shot = os.path.join(self.dir, "shot-%s.bmp" % at)
                env = {"INSTKIT_SCREENSHOT": shot}
                if at:
                    env["INSTKIT_SCREENSHOT_AT"] = at
                run = self.run_installer(installer, r"/D=C:\Managed", env=env,
                                         booted=default_booted())
                self.assertEqual(run.returncode, 0, run.stderr)
                width, height, pixel = read_bmp(shot)
                self.assertEqual(width, 1024)
                self.assertGreater(height, 768 - 40)  # the caption and no more
                # Through the bar's rows and on both sides of it.
                self.assertGradient(width, height, pixel, [2, width // 8, width - 2])

    def assertGradient(self, width, height, pixel, columns):
        """Every row of each column is its band's colour: blue 255 down to 0
        (the status line's rows at the bottom left aside)."""
        for x in columns:
            for y in range(height - (20 if x < width // 2 else 0)):
                band = next(i for i in range(96) if y < (i + 1) * height // 96)
                blue = max(0, 255 + int(-255 * band / 95))
                self.assertEqual(pixel(x, y), (0, 0, blue), "column %d, row %d" % (x, y))

    def test_temporary_folder_is_private(self):
        # An engine that does not load leaves its box up, unanswered: while it
        # is, the launcher's private folder holds the engine's file.
        installer = self.build(ARGS.sample, "--engine", os.path.join(ARGS.sample, "README.txt"))
        prefix = fresh_prefix("private")
        self.prefixes.append(prefix)
        support = os.path.join(ARGS.support, "with-xvfb")
        process = subprocess.Popen([support, "wine", installer, "/S"], env=wine_env(prefix),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            folder = None
            # However long Wine takes to start on a loaded machine (ctest's
            # timeout bounds it), until the folder holds a file or Wine ends.
            while process.poll() is None:
                found = [f for f in os.listdir(temp_folder(prefix)) if f.startswith("instkit-")]
                if found and any(n.startswith("PNQ") for n in
                                 os.listdir(os.path.join(temp_folder(prefix), found[0]))):
                    folder = os.path.join(temp_folder(prefix), found[0])
                    break
                time.sleep(0.1)
            self.assertIsNotNone(folder, "no private folder appeared")
            # The engine's file, and the record of the folder's maker.
            self.assertTrue(all(n.startswith("PNQ") or n == ".owner" for n in os.listdir(folder)))
            # Wine turns the folder's owner-only access list into host rights
            # that leave nobody else in (its group bits follow the owner's).
            self.assertEqual(os.stat(folder).st_mode & 0o007, 0, oct(os.stat(folder).st_mode))
        finally:
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix), capture_output=True)
            process.wait(timeout=RUN_TIMEOUT)


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack("<ii", data[18:26])
    offset = struct.unpack("<I", data[10:14])[0]
    stride = (width * 3 + 3) & ~3

    def pixel(x, y):
        at = offset + (height - 1 - y) * stride + 3 * x
        return (data[at + 2], data[at + 1], data[at])
    return width, height, pixel


def main():
    global ARGS, WORK, BOOTED
    parser = argparse.ArgumentParser()
    for name in ("instkit", "target", "launcher", "engine", "craft", "sample", "support"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    for program in ("wine", "wineserver", "Xvfb", "osslsigncode", "openssl", "wrestool"):
        if shutil.which(program) is None:
            print("wine_test: %s is not installed; skipping" % program)
            return 77
    if not os.path.isfile(ARGS.launcher) or not os.path.isfile(ARGS.engine):
        print("wine_test: this build made no %s launcher; skipping" % ARGS.target)
        return 77
    WORK = tempfile.mkdtemp(prefix="wine-test-")
    try:
        BOOTED = os.path.join(WORK, "booted")
        boot_prefix(BOOTED)
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env(BOOTED), capture_output=True)
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
