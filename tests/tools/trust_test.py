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
        installer = self.build("setup", "--level", "0", "--volume-size", "150000", source=src)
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


GROUPS = ((ForgedVolumeTest, "end-to-end"),)

if __name__ == "__main__":
    sys.exit(base.main(GROUPS))
