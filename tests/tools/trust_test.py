#!/usr/bin/env python3
"""What an installer can be trusted for, as processes: each file's SHA-256
pins its bytes (a volume forged to the same sizes and CRC-32s is refused),
signatures that minisign and instkit check each other, reproducible bytes
with SOURCE_DATE_EPOCH, and installers that start where TMPDIR is noexec.

  trust_test.py --instkit P --launcher P --engine P --craft P --support DIR [GROUP...]
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test as base  # noqa: E402
from instkit_test import Case, write, tree  # noqa: E402


def crc_neutral(data, changed, free):
    """`data` with the bytes at `changed` flipped and four bytes at `free`
    set so that its CRC-32 stays the same. The CRC of same-length messages is
    affine: crc(a ^ d) = crc(a) ^ crc(d) ^ crc(zeros), so d is solved for over
    GF(2) from the 32 free bits."""
    n = len(data)
    zero = zlib.crc32(bytes(n))

    def effect(delta):  # what XOR-ing delta into any message does to its CRC
        return zlib.crc32(bytes(delta)) ^ zero

    delta = bytearray(n)
    for i in changed:
        delta[i] = 0x5A
    want = effect(delta)
    # Rows: (effect of one free bit, that bit as a mask over the 32), reduced.
    rows = []
    for bit in range(32):
        one = bytearray(n)
        one[free + bit // 8] = 1 << (bit % 8)
        rows.append([effect(one), 1 << bit])
    solution, pivots = 0, []
    for row in rows:
        for value, mask, top in pivots:
            if row[0] & top:
                row[0] ^= value
                row[1] ^= mask
        if row[0]:
            top = 1 << (row[0].bit_length() - 1)
            pivots.append((row[0], row[1], top))
    for value, mask, top in pivots:
        if want & top:
            want ^= value
            solution ^= mask
    assert want == 0, "the free bits cannot cancel the change"
    for bit in range(32):
        if solution >> bit & 1:
            delta[free + bit // 8] ^= 1 << (bit % 8)
    forged = bytes(a ^ b for a, b in zip(data, delta))
    assert zlib.crc32(forged) == zlib.crc32(data) and forged != data
    return forged


class ForgedVolumeTest(Case):
    def test_volume_forged_to_the_same_sizes_and_crcs_is_refused(self):
        """Volume 2 replaced by one of the same size whose file keeps its size
        and CRC-32 (stored data, so the stream's own CRC and length stay too):
        the installer, /CHECK, verify and extract all refuse it, naming the
        file, and nothing is installed."""
        rng = random.Random(23)
        src = self.path("src")
        for i in range(4):
            write(os.path.join(src, "part%d.bin" % i), rng.randbytes(60000))
        installer = self.build("setup", "--level", "0", "--volume-size", "200000", source=src)
        self.instkit("verify", "-q", installer)
        volume = installer + ".2"
        with open(volume, "rb") as f:
            data = f.read()
        listed = json.loads(self.instkit("list", "--json", installer).stdout)["files"]
        for f in listed:
            with open(os.path.join(src, f["name"]), "rb") as g:
                original = g.read()
            self.assertEqual(f["sha256"], hashlib.sha256(original).hexdigest())
        victim = next(f for f in listed
                      if data.find(open(os.path.join(src, f["name"]), "rb").read()[:40000]) >= 0)
        with open(os.path.join(src, victim["name"]), "rb") as g:
            original = g.read()
        forged = crc_neutral(original, range(100, 116), 2000)
        at = data.find(original[:40000])
        forged_volume = data[:at] + forged[:40000] + data[at + 40000:]
        self.assertEqual(len(forged_volume), len(data))
        with open(volume, "wb") as f:
            f.write(forged_volume)

        said = victim["name"].encode()
        r = self.instkit("verify", installer, expect=2)
        self.assertIn(b"SHA-256 mismatch", r.stderr)
        self.assertIn(said, r.stderr)
        self.assertNotIn(b"CRC mismatch", r.stderr)
        r = self.instkit("extract", "-q", "-C", self.path("out"), installer, expect=2)
        self.assertIn(b"SHA-256 mismatch", r.stderr)
        self.assertFalse(os.path.exists(self.path("out", victim["name"])))
        r = self.run_cmd([installer, "/S", "/CHECK"])
        self.assertEqual(r.returncode, 3, r.stderr.decode())
        self.assertIn(said, r.stderr)
        target = self.path("target")
        r = self.install(installer, target, "/S", expect=3)
        self.assertIn(said, r.stderr)
        self.assertIn(b"SHA-256", r.stderr)
        self.assertEqual(tree(target) if os.path.exists(target) else {}, {})
        self.assertNoLeftovers()


class ListedHashTest(Case):
    def test_list_sha256_is_what_sha256sum_checks_an_install_with(self):
        """Every file and hard link, in sha256sum's own form: the install
        passes `sha256sum -c`, and a changed file fails it."""
        src = self.source()
        os.link(os.path.join(src, "bin", "program"), os.path.join(src, "bin", "same program"))
        setup = self.build("setup", source=src)
        sums = self.instkit("list", "--sha256", setup).stdout
        self.assertIn(b"  bin/same program\n", sums)
        target = self.path("target")
        self.install(setup, target, "/S")
        write(self.path("sums"), sums)
        r = subprocess.run(["sha256sum", "--strict", "-c", self.path("sums")], cwd=target,
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.count(b": OK\n"), len(sums.splitlines()))
        with open(os.path.join(target, "bin", "program"), "ab") as f:
            f.write(b"changed")
        r = subprocess.run(["sha256sum", "-c", self.path("sums")], cwd=target, capture_output=True)
        self.assertNotEqual(r.returncode, 0)


class SignatureTest(Case):
    """Signatures that minisign and instkit each check of the other."""

    def setUp(self):
        super().setUp()
        if shutil.which("minisign") is None:
            self.skipTest("minisign is not installed")
        self.env.pop("INSTKIT_KEY_PASSWORD", None)

    def keys(self, name, password=None):
        """A minisign key pair made by minisign itself; its public key file,
        secret key file and key id (as the public key's comment shows it)."""
        pub, sec = self.path(name + ".pub"), self.path(name + ".key")
        argv = ["minisign", "-G", "-p", pub, "-s", sec] + ([] if password else ["-W"])
        subprocess.run(argv, input=(password + "\n") * 2 if password else None, text=True,
                       check=True, capture_output=True, env=self.env)
        with open(pub) as f:
            key_id = f.readline().split()[-1]
        return pub, sec, key_id

    def installer(self, framing="plain"):
        rng = random.Random(5)
        src = self.path("src")
        if not os.path.exists(src):
            write(os.path.join(src, "random.bin"), rng.randbytes(300000))
            write(os.path.join(src, "text.txt"), b"".join(b"line %d\n" % i for i in range(30000)))
            write(os.path.join(src, "small.txt"), b"small\n")
        return self.build("setup-" + framing, "--framing", framing, "--volume-size", "160K",
                          source=src)

    def test_minisign_and_instkit_check_each_other(self):
        pub, sec, key_id = self.keys("plain")
        setup = self.installer()
        self.instkit("sign", "--key", sec, setup)
        self.run_ok(["minisign", "-V", "-p", pub, "-m", setup])
        r = self.instkit("verify", "--key", pub, setup)
        self.assertIn(b"signed by key " + key_id.encode(), r.stdout)
        # minisign's own signature, checked by instkit; the key given as itself.
        self.run_ok(["minisign", "-S", "-s", sec, "-m", setup, "-t", "made by minisign"])
        with open(pub) as f:
            key_line = f.read().split("\n")[1]
        r = self.instkit("verify", "--json", "--key", key_line, setup)
        facts = json.loads(r.stdout)["minisign"]
        self.assertEqual((facts["keyId"], facts["trustedComment"]), (key_id, "made by minisign"))
        # build --sign does both at once.
        signed = self.build("signed", "--sign", sec, source=self.path("src"))
        self.run_ok(["minisign", "-V", "-p", pub, "-m", signed])
        self.instkit("verify", "-q", "--key", pub, signed)

    def test_an_encrypted_key_takes_its_password_from_a_file_or_the_environment(self):
        pub, sec, key_id = self.keys("locked", password="correct horse")
        setup = self.installer()
        write(self.path("password"), b"correct horse\n")
        self.instkit("sign", "--key", sec, "--password-file", self.path("password"), setup)
        self.run_ok(["minisign", "-V", "-p", pub, "-m", setup])
        env = dict(self.env, INSTKIT_KEY_PASSWORD="wrong horse")
        r = self.run_cmd([base.ARGS.instkit, "sign", "-f", "--key", sec, setup], env=env)
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assertIn(b"wrong password", r.stderr)
        self.run_ok(["minisign", "-V", "-p", pub, "-m", setup])  # the good one stays
        # No password at all, and no terminal: said, not waited for.
        r = self.run_cmd([base.ARGS.instkit, "sign", "-f", "--key", sec, setup],
                         start_new_session=True)
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assertIn(b"--password-file", r.stderr)

    def test_a_changed_byte_anywhere_in_any_volume_fails(self):
        """Both framings: the first and last byte of every volume, random
        bytes, and the last byte of every file stream (a Deflate stream's
        padding bits decode the same) each fail verify --key."""
        pub, sec, key_id = self.keys("plain")
        for framing in ("plain", "zip"):
            setup = self.installer(framing)
            self.instkit("sign", "--key", sec, setup)
            volumes = [setup] + sorted(p for p in (setup + ".2", setup + ".3", setup + ".4")
                                       if os.path.exists(p))
            self.assertGreaterEqual(len(volumes), 3)
            files = json.loads(self.instkit("list", "--json", setup).stdout)["files"]
            ends = [f["start"] + f["packed"] - 1 for f in files]
            starts = json.loads(self.instkit("info", "--json", setup).stdout)["volumes"]
            rng = random.Random(framing)
            for v, path in enumerate(volumes):
                size = os.path.getsize(path)
                first = starts[v]["start"]
                positions = {0, size - 1} | {rng.randrange(size) for _ in range(6)}
                positions |= {e - first for e in ends if first <= e < first + size}
                for at in sorted(positions):
                    with self.subTest(framing=framing, volume=v + 1, byte=at):
                        with open(path, "r+b") as f:
                            f.seek(at)
                            old = f.read(1)
                            f.seek(at)
                            f.write(bytes([old[0] ^ 0x80]))
                        r = self.run_cmd([base.ARGS.instkit, "verify", "-q", "--key", pub, setup])
                        with open(path, "r+b") as f:
                            f.seek(at)
                            f.write(old)
                        self.assertEqual(r.returncode, 2, r.stderr.decode())
            self.instkit("verify", "-q", "--key", pub, setup)

    def test_refusals_name_their_cause(self):
        pub, sec, key_id = self.keys("plain")
        other_pub, other_sec, other_id = self.keys("other")
        setup = self.installer()
        self.instkit("sign", "--key", sec, setup)
        r = self.instkit("verify", "--key", other_pub, setup, expect=2)
        self.assertIn(("made by key %s, not by key %s" % (key_id, other_id)).encode(), r.stderr)
        with open(setup + ".minisig") as f:
            lines = f.read().split("\n")
        lines[2] += " (changed)"
        write(setup + ".minisig", "\n".join(lines).encode())
        r = self.instkit("verify", "--key", pub, setup, expect=2)
        self.assertIn(b"trusted comment was changed", r.stderr)
        self.run_ok(["minisign", "-S", "-l", "-s", sec, "-m", setup])
        r = self.instkit("verify", "--key", pub, setup, expect=2)
        self.assertIn(b"legacy signature", r.stderr)
        os.unlink(setup + ".minisig")
        r = self.instkit("verify", "--key", pub, setup, expect=4)
        self.assertIn(b"setup-plain.minisig", r.stderr)
        r = self.instkit("sign", "--key", sec, setup)
        r = self.instkit("sign", "--key", sec, setup, expect=5)
        r = self.instkit("verify", "--key", sec, setup, expect=1)
        self.assertIn(b"not a minisign public key", r.stderr)

    def run_ok(self, argv):
        r = self.run_cmd(argv)
        self.assertEqual(r.returncode, 0, "%s: %s" % (argv, (r.stdout + r.stderr).decode()))
        return r


class SourceDateTest(Case):
    def test_two_checkouts_at_other_times_give_the_same_bytes(self):
        """Two copies of a tree whose times differ after SOURCE_DATE_EPOCH
        give the same installer with it (times later than it become it,
        earlier ones stay) and other bytes without it."""
        epoch = 1700000000
        copies = []
        for n, later in ((1, epoch + 10), (2, epoch + 999999)):
            src = self.path("checkout%d" % n)
            write(os.path.join(src, "bin", "tool"), b"tool\n")
            write(os.path.join(src, "old.txt"), b"older than the epoch\n")
            os.symlink("old.txt", os.path.join(src, "link"))
            for name in ("bin/tool", "bin", "."):
                os.utime(os.path.join(src, name), (later, later + n * 0.25))
            os.utime(os.path.join(src, "link"), (later, later), follow_symlinks=False)
            os.utime(os.path.join(src, "old.txt"), (epoch - 86400, epoch - 86400.5))
            copies.append(src)
        env = dict(self.env, SOURCE_DATE_EPOCH=str(epoch))
        built = []
        for n, src in enumerate(copies):
            out = self.path("out%d" % n, "setup")
            os.makedirs(os.path.dirname(out))
            r = self.run_cmd([base.ARGS.instkit, "build", "-q", "-o", out, src], env=env)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            with open(out, "rb") as f:
                built.append(f.read())
        self.assertEqual(built[0], built[1])
        listed = json.loads(self.instkit("list", "--json", self.path("out0", "setup")).stdout)
        times = {e["name"]: e["mtime"] for e in listed["files"] + listed["folders"] + listed["symlinks"]}
        self.assertEqual(times["bin/tool"], {"seconds": epoch, "nanoseconds": 0})
        self.assertEqual(times["bin"], {"seconds": epoch, "nanoseconds": 0})
        self.assertEqual(times["link"], {"seconds": epoch, "nanoseconds": 0})
        self.assertEqual(times["old.txt"], {"seconds": epoch - 86401, "nanoseconds": 500000000})
        # Without it the times are the files' own, so the copies differ.
        plain = [self.build("plain%d/setup" % n, source=src) for n, src in enumerate(copies)]
        with open(plain[0], "rb") as a, open(plain[1], "rb") as b:
            self.assertNotEqual(a.read(), b.read())
        r = self.run_cmd([base.ARGS.instkit, "build", "-q", "-o", self.path("bad"), copies[0]],
                         env=dict(self.env, SOURCE_DATE_EPOCH="tomorrow"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"SOURCE_DATE_EPOCH", r.stderr)


# In a private mount namespace: a tmpfs that does not allow execution on $1,
# then the command after it with TMPDIR there; what is left in it is listed in
# $1.left (outside the tmpfs) before the namespace goes.
IN_NOEXEC_TMPDIR = """
mount --make-rprivate / && mount -t tmpfs -o noexec,size=64m tmpfs "$1" || exit 77
dir=$1; shift
TMPDIR=$dir "$@"; status=$?
ls -A "$dir" > "$dir.left"
exit $status
"""


class NoexecTest(Case):
    def test_installs_with_a_noexec_tmpdir(self):
        """The engine's temporary file cannot be mapped for execution there:
        it is loaded from a sealed copy, the install succeeds, and the
        temporary folder is gone afterwards as always."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("mounting a noexec tmpfs needs root and unshare")
        setup = self.build("setup")
        tmp = self.path("noexec")
        os.makedirs(tmp)
        target = self.path("target")
        r = self.run_cmd(["unshare", "-m", "sh", "-c", IN_NOEXEC_TMPDIR, "sh", tmp,
                          setup, "/S", "/D=" + target])
        # unshare itself fails where the mounts cannot be made private (a
        # chroot whose root is no mount point of its own).
        if r.returncode == 77 or (r.returncode != 0 and r.stderr.startswith(b"unshare: ")):
            self.skipTest("no private mount namespace here: " + r.stderr.decode())
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn(b"LoadLibrary", r.stderr)
        self.assertSameTree(self.source(), target)
        with open(tmp + ".left") as f:
            self.assertEqual(f.read(), "", "left in the noexec TMPDIR")


GROUPS = ((ForgedVolumeTest, "end-to-end"), (ListedHashTest, "end-to-end"),
          (SignatureTest, "end-to-end"),
          (SourceDateTest, "end-to-end"), (NoexecTest, "end-to-end"))

if __name__ == "__main__":
    sys.exit(base.main(GROUPS))
