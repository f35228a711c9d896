#!/usr/bin/env python3
"""Streams packed against the window the streams before them leave (chains),
as processes: every reader decodes them in order, and the option that turns
them off.

  chain_test.py --instkit P --launcher P --engine P --craft P --support DIR [TEST...]
"""
import json
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instkit_test  # noqa: E402  (the fixtures)
from instkit_test import Case, write  # noqa: E402

WORDS = [b"install", b"volume", b"stream", b"window", b"chain", b"engine", b"folder",
         b"launcher", b"script", b"target", b"product", b"upgrade", b"verify", b"extract"]


def make_similar_files(root, count, seed=25):
    """Small files alike in their words but not in their order: each packs
    smaller against the ones before it. Beside them an empty file, one of
    exactly 32 KB and one of 70,000 bytes, which leave the window in its
    other states."""
    rng = random.Random(seed)
    for i in range(count):
        words = [rng.choice(WORDS) for _ in range(rng.randrange(50, 400))]
        write(os.path.join(root, "d%d" % (i % 7), "f%03d.txt" % i), b" ".join(words) + b"\n")
    write(os.path.join(root, "d3", "empty"), b"")
    write(os.path.join(root, "d3", "exact"), b" ".join(rng.choice(WORDS) for _ in range(5000))[:32768])
    write(os.path.join(root, "d4", "longer"), b" ".join(rng.choice(WORDS) for _ in range(12000))[:70000])


class ChainCase(Case):
    def chain_source(self):
        src = self.path("similar")
        if not os.path.exists(src):
            make_similar_files(src, 300)
        return src

    def script(self, installer):
        out = self.path("script-of-" + os.path.basename(installer))
        self.instkit("extract", "-q", "--script", "-C", out, installer)
        with open(os.path.join(out, "install-script.txt"), "rb") as f:
            return f.read()

    def stripped(self):
        """The launcher and engine stripped, so that a first volume is small."""
        launcher, engine = self.path("launcher"), self.path("engine.so")
        if not os.path.exists(launcher):
            subprocess.run(["strip", "--strip-debug", "-o", launcher, instkit_test.ARGS.launcher], check=True)
            subprocess.run(["strip", "--strip-debug", "-o", engine, instkit_test.ARGS.engine], check=True)
        return ["--launcher", launcher, "--engine", engine]


class ChainTest(ChainCase):
    def test_chained_streams_install_and_read_whole_in_volumes(self):
        src = self.chain_source()
        programs = self.stripped()
        for framing in ("plain", "zip"):
            with self.subTest(framing=framing):
                # The first volume ends a third of the way into the chain.
                whole = self.build("whole-" + framing, "--framing", framing, *programs, source=src)
                first = self.files(whole)[0]["start"]
                installer = self.build("setup-" + framing, "--framing", framing, *programs,
                                       "--volume-size", str(first + (os.path.getsize(whole) - first) // 3),
                                       source=src)
                self.assertTrue(os.path.exists(installer + ".2"))
                script = self.script(installer)
                self.assertGreater(script.count(b"\nchained\n"), 250)
                self.instkit("verify", installer)
                self.instkit("extract", "-q", "-C", self.path("x-" + framing), installer)
                self.assertSameTree(src, self.path("x-" + framing))
                self.assertEqual(len(self.files(installer)), 303)
                r = self.run_cmd([installer, "/S", "/CHECK"])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertIn(b"303 files checked, all whole", r.stdout)
                self.install(installer, self.path("t-" + framing), "/S")
                self.assertSameTree(src, self.path("t-" + framing))
                # A volume moved away: the disk switch finds it in /VOLDIR=.
                moved = self.path("moved-" + framing)
                os.makedirs(moved)
                shutil.move(installer + ".2", moved)
                self.install(installer, self.path("t2-" + framing), "/S", "/VOLDIR=" + moved)
                self.assertSameTree(src, self.path("t2-" + framing))
                # Upgraded with a file changed by the user: it is kept, the
                # new version goes beside it, and every stream still decodes.
                changed = os.path.join(self.path("t-" + framing), "d1", "f001.txt")
                write(changed, b"the user's own\n")
                self.install(installer, self.path("t-" + framing), "/S", "/VOLDIR=" + moved)
                with open(changed, "rb") as f:
                    self.assertEqual(f.read(), b"the user's own\n")
                with open(changed + ".new", "rb") as f, open(os.path.join(src, "d1", "f001.txt"), "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_same_bytes_at_any_jobs_and_the_option_turns_it_off(self):
        src = self.chain_source()
        one = self.build("j1/setup", "-j", "1", source=src)
        many = self.build("j8/setup", "-j", "8", source=src)
        with open(one, "rb") as f, open(many, "rb") as g:
            self.assertTrue(f.read() == g.read(), "bytes differ between -j 1 and -j 8")
        alone = self.build("alone/setup", "--independent-streams", source=src)
        self.assertNotIn(b"chained", self.script(alone))
        chained = lambda installer: json.loads(self.instkit("info", "--json", installer).stdout)["chained"]
        self.assertEqual((chained(alone), chained(one)), (0, 302))
        packed = lambda installer: sum(f["packed"] for f in self.files(installer))
        self.assertLess(packed(one), packed(alone) * 0.8)
        self.install(alone, self.path("t"), "/S")
        self.assertSameTree(src, self.path("t"))

    def test_a_damaged_stream_mid_chain_is_reported(self):
        src = self.chain_source()
        installer = self.build(source=src)
        files = self.files(installer)
        victim = files[150]
        damaged = self.path("damaged")
        shutil.copy(installer, damaged)
        with open(damaged, "r+b") as f:
            f.seek(victim["start"] + victim["packed"] // 2)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x55]))
        # Named once; the files after it in its chain are not blamed.
        r = self.instkit("verify", damaged, expect=2)
        self.assertEqual(r.stderr.count(victim["name"].encode()), 1, r.stderr)
        self.assertEqual(r.stderr.count(b"error:"), 1, r.stderr)
        self.assertRegex(r.stdout, rb"1 problems, \d+ streams not checked")
        r = self.run_cmd([damaged, "/S", "/CHECK"])
        self.assertEqual(r.returncode, 3, r.stderr.decode())
        self.assertEqual(r.stderr.count(victim["name"].encode()), 1, r.stderr)
        self.assertRegex(r.stdout, rb"checked 151 of 303 files, 1 bad; 152 after a bad one in its chain")
        r = self.run_cmd([damaged, "/S", "/D=" + self.path("t")])
        self.assertEqual(r.returncode, 3, r.stderr.decode())
        self.assertIn(victim["name"].encode(), r.stderr)
        self.assertFalse(os.path.exists(self.path("t", victim["name"])))
        r = self.instkit("extract", "-C", self.path("x"), damaged, expect=2)
        self.assertIn(victim["name"].encode(), r.stderr)


class XvfbChainTest(ChainCase):
    def test_windowed_install_of_chained_streams(self):
        src = self.chain_source()
        installer = self.build(source=src)
        env = dict(self.env)
        env.pop("INSTKIT_DISPLAY")
        r = self.run_cmd([os.path.join(instkit_test.ARGS.support, "with-xvfb"), installer,
                          "/D=" + self.path("target")], env=env)
        if r.returncode == 77:
            raise unittest.SkipTest("Xvfb is not installed")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertSameTree(src, self.path("target"))


GROUPS = ((ChainTest, "end-to-end"), (XvfbChainTest, "end-to-end,xvfb"))


if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
