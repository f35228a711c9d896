#!/usr/bin/env python3
"""instkit verify's output rate against zlib inflating the same streams.

  verify_speed.py INSTKIT INSTALLER [INSTALLER...]

For each installer (plain framing, one volume): the time of `instkit verify`
(the product's extractor, every stream, CRC-32 included) and of zlib
inflating and checksumming the same file streams, as MB/s of output and as a
ratio; to hold against bench/extract's ExtractStream/zlib ratio of the same
session. Not in ctest.
"""
import json
import subprocess
import sys
import time
import zlib


def main():
    instkit = sys.argv[1]
    for installer in sys.argv[2:]:
        files = json.loads(subprocess.run([instkit, "list", "--json", installer], check=True,
                                          capture_output=True).stdout)["files"]
        output = sum(f["size"] for f in files)
        start = time.perf_counter()
        subprocess.run([instkit, "verify", "-q", installer], check=True)
        verify = time.perf_counter() - start
        with open(installer, "rb") as f:
            data = f.read()
        start = time.perf_counter()
        for f in files:
            d = zlib.decompressobj(-15)
            crc = 0
            stream = memoryview(data)[f["start"]: f["start"] + f["packed"] - 4]
            for i in range(0, len(stream), 1 << 20):
                piece = d.decompress(stream[i: i + (1 << 20)])
                crc = zlib.crc32(piece, crc)
            crc = zlib.crc32(d.flush(), crc)
            assert "%08x" % crc == f["crc"], f["name"]
        inflate = time.perf_counter() - start
        print("%s: %.1f MB of files; instkit verify %.1f MB/s (whole run), zlib %.1f MB/s, "
              "verify/zlib %.2f" % (installer, output / 1e6, output / 1e6 / verify,
                                   output / 1e6 / inflate, inflate / verify))


if __name__ == "__main__":
    main()
