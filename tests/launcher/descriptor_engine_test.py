#!/usr/bin/env python3
"""An engine that uses its payload handle as the descriptor it is
(descriptor_engine.c), through installers built by instkit in one framing:
every stream of every compressor and level instkit has, the zlib strategies
and the peers' vectors appended behind the payload, the aborts and failed
writes at the first call outs, and volumes that the engine opens itself.
Each installer runs twice, the engine touching its handles directly and
then through the layer's calls; the two reports must be the same line for
line, and every whole stream must come out as it went in, the handle right
behind it.

  descriptor_engine_test.py --instkit P --launcher P --engine P --peers DIR --framing plain|zip
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

FAULTS = ["screen:0", "screen:1", "write:0", "write:1", "fail:0", "fail:1"]
STRATEGIES = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE,
              zlib.Z_FIXED]


def text(rng, size):
    words = [b"install", b"volume", b"stream", b"window", b"gradient", b"engine", b"deflate"]
    out = b""
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return out[:size]


def binary(rng, size):
    return bytes((i * 7 + i // 251 + (rng.random() < 0.05) * rng.randrange(256)) & 0xFF
                 for i in range(size))


def corpus():
    rng = random.Random(20)
    return {
        "empty": b"",
        "one": b"x",
        "hello": b"hello",
        "text-70000": text(rng, 70000),
        "text-1m": text(rng, 1 << 20),
        "binary-80000": binary(rng, 80000),
        "random-20000": rng.randbytes(20000),
        "random-300000": rng.randbytes(300000),
        "runs-90000": b"".join(bytes([i % 7]) * (i % 300) for i in range(600))[:90000],
        "exact-32768": rng.randbytes(32768),
        "exact-65536": text(rng, 65536),
        "ff-5000": b"\xff" * 5000,
    }


def frame(framing, packed, crc, name=b"x"):
    if framing == "plain":
        return packed + struct.pack("<I", crc)
    header = struct.pack("<IHHHIIIIHH", 0x04034B50, 20, 0, 8, 0, crc, len(packed), 0, len(name), 0)
    return header + name + packed


def raw_deflate(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def peers(folder):
    """(name, packed, expect, size, crc) of each vector in the manifest."""
    rows = []
    with open(os.path.join(folder, "MANIFEST.tsv")) as f:
        next(f)
        for line in f:
            name, file, _source, expect, size, crc = line.rstrip("\n").split("\t")[:6]
            with open(os.path.join(folder, file), "rb") as v:
                packed = v.read()
            if expect == "error":
                rows.append((name, packed, expect, None, 0))
            else:
                rows.append((name, packed, expect, int(size), int(crc, 16)))
    return rows


class Run:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="descriptor-engine-")
        self.failures = []
        self.streams = 0

    def fail(self, text):
        self.failures.append(text)

    def build(self, name, source, options):
        out = os.path.join(self.dir, name)
        # Each stream on its own: the engine decodes them in any order, and
        # aborts some midway.
        subprocess.run([self.args.instkit, "build", "-f", "--independent-streams",
                        "--framing", self.args.framing,
                        "--launcher", self.args.launcher, "--engine", self.args.engine, "--default-dir", os.path.join(self.dir, "t"),
                        "-o", out, source] + options, check=True, capture_output=True)
        listing = json.loads(subprocess.run([self.args.instkit, "list", "--json", out],
                                            check=True, capture_output=True).stdout)
        return out, listing

    def run_engine(self, installer, lines, mode):
        streams = os.path.join(self.dir, "streams")
        report = os.path.join(self.dir, "report-" + mode)
        with open(streams, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        tmp = os.path.join(self.dir, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("INSTKIT_")}
        env.update({"INSTKIT_DISPLAY": "headless", "TMPDIR": tmp,
                    "DESCRIPTOR_ENGINE_MODE": mode, "DESCRIPTOR_ENGINE_STREAMS": streams,
                    "DESCRIPTOR_ENGINE_REPORT": report})
        done = subprocess.run([installer, "/S"], env=env, capture_output=True, timeout=120)
        if done.returncode != 0:
            self.fail("%s (%s): exit %d: %s" % (installer, mode, done.returncode,
                                                done.stderr.decode(errors="replace")))
            return []
        with open(report) as f:
            return f.read().splitlines()

    def check(self, installer, listing, extra=()):
        """Every file of the listing (whole, then with each fault), and
        `extra` (name, start, length, expect, size, crc) appended ones."""
        volumes = listing["volumes"]
        lines = ["volume %s %d" % (installer if v["number"] == 1 else
                                   os.path.join(os.path.dirname(installer), v["file"]), v["start"])
                 for v in volumes]
        expected = {}
        for f in listing["files"]:
            key = f["name"]
            lines.append("stream %s %d %d none" % (key, f["start"], f["packed"]))
            expected[key] = (f["start"], f["packed"], "ok", f["size"], int(f["crc"], 16))
            for fault in FAULTS:
                lines.append("stream %s+%s %d %d %s" % (key, fault, f["start"], f["packed"],
                                                       fault))
        for name, start, length, expect, size, crc in extra:
            lines.append("stream %s %d %d none" % (name, start, length))
            expected[name] = (start, length, expect, size, crc)
        direct = self.run_engine(installer, lines, "descriptor")
        through = self.run_engine(installer, lines, "layer")
        if len(direct) != len(through):
            self.fail("%s: %d lines against %d through the layer" %
                      (installer, len(direct), len(through)))
        for a, b in zip(direct, through):
            if a != b:
                self.fail("%s:\n  direct: %s\n  layer:  %s" % (installer, a, b))
        for line in direct:
            name = line.split(" ", 1)[0]
            if name not in expected:
                continue
            self.streams += 1
            start, length, expect, size, crc = expected[name]
            fields = dict(item.split("=", 1) for item in line.split(" ")[1:] if "=" in item)
            if expect == "error":
                # Bad data, or stopped by the engine after its look-ahead prompts.
                if fields.get("status") != "2" and fields.get("abort") != "1":
                    self.fail("%s: %s: an error stream decoded: %s" % (installer, name, line))
                continue
            if fields.get("result") != "0" or fields.get("out") != "%d:%08x" % (size, crc):
                self.fail("%s: %s: not as it went in (%d:%08x): %s" %
                          (installer, name, size, crc, line))
            # A checksum behind the end of a volume is read from the volume
            # the reader ended in: the stream's own business, and the same
            # through the layer.
            if not any(v["start"] <= start and start + length <= v["start"] + v["size"]
                       for v in volumes):
                continue
            if (fields.get("status"), fields.get("abort")) != ("0", "0"):
                self.fail("%s: %s: status %s, abort %s: %s" %
                          (installer, name, fields.get("status"), fields.get("abort"), line))
            # A plain stream of no packed bytes leaves its checksum unread.
            behind = start + length
            if self.args.framing == "plain" and length == 4:
                behind = start
            vol, at = fields["end"].split(":")
            if volumes[int(vol) - 1]["start"] + int(at) != behind:
                self.fail("%s: %s: the handle is not right behind the stream: %s" %
                          (installer, name, line))
            before = fields["before"].split("/")[0]
            if self.args.framing == "plain" and length > 4 and before != struct.pack("<I", crc).hex():
                self.fail("%s: %s: the 4 bytes before the handle are not the checksum: %s" %
                          (installer, name, line))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--instkit", "--launcher", "--engine", "--peers", "--framing"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    run = Run(args)
    try:
        source = os.path.join(run.dir, "source")
        os.makedirs(source)
        files = corpus()
        for name, data in files.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)

        for compressor, levels in (("libdeflate", range(0, 13)), ("zlib", range(0, 10))):
            for level in levels:
                installer, listing = run.build("%s-%d" % (compressor, level), source,
                                               ["--compressor", compressor, "--level", str(level)])
                extra = []
                if compressor == "libdeflate" and level == 9:
                    # Behind the payload: zlib's strategies and the peers' vectors.
                    with open(installer, "ab") as f:
                        at = f.tell()
                        samples = [("text", files["text-70000"][:40000]),
                                   ("binary", files["binary-80000"][:30000])]
                        for sample, data in samples:
                            for level_ in range(10):
                                for strategy in STRATEGIES:
                                    stream = frame(args.framing, raw_deflate(data, level_, strategy),
                                                   zlib.crc32(data))
                                    f.write(stream)
                                    extra.append(("zlib-%s-%d-%d" % (sample, level_, strategy), at,
                                                  len(stream), "ok", len(data), zlib.crc32(data)))
                                    at += len(stream)
                        for name, packed, expect, size, crc in peers(args.peers):
                            stream = frame(args.framing, packed, crc)
                            f.write(stream)
                            extra.append((name, at, len(stream), expect, size, crc))
                            at += len(stream)
                run.check(installer, listing, extra)

        # Volumes: the engine opens each next one itself, in DiskPrompt and
        # between streams, closing the one before (its descriptor then comes
        # back for the next).
        # The first volume holds the launcher, the script and the engine.
        first = min(f["start"] for f in listing["files"])
        for size in (first + 15000, first + 80000):
            installer, listing = run.build("volumes-%d" % size, source,
                                           ["--volume-size", str(size), "--level", "6"])
            if len(listing["volumes"]) < 2:
                run.fail("volumes-%d: %d volumes" % (size, len(listing["volumes"])))
            run.check(installer, listing)
    finally:
        shutil.rmtree(run.dir, ignore_errors=True)
    for failure in run.failures[:40]:
        print(failure)
    print("%s framing: %d streams checked, %d failures" %
          (args.framing, run.streams, len(run.failures)))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
