#!/usr/bin/env python3
"""An upgrade and an uninstall of many small files against a fresh install of
them, under Wine (not in ctest).
Usage: bench/tools/wine_life_pace.py BUILD_DIR TARGET [COUNT] (TARGET windows-x64
or windows-x86; COUNT 20000 unless given; ROUNDS rounds, default 3).

Version 1 is COUNT small files in folders of 100; version 2 changes eight in
ten of them, keeps one in ten as it was, drops the tenth and adds as many new
ones, so both have COUNT files. Each round, in one prefix: a fresh install of
version 1, the upgrade to version 2, and version 2's uninstaller (each run's
wall time with Wine's start and end). Prints the medians and bests and the
upgrade's and the uninstall's ratios to the fresh install.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "windows"))
import wine_test  # noqa: E402  (its prefixes and display)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    build, target = os.path.abspath(sys.argv[1]), sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    rounds = int(os.environ.get("ROUNDS", "3"))
    wine_test.ARGS = type("Args", (), {})()
    wine_test.ARGS.support = os.path.join(here, "..", "..", "tests", "support")
    instkit = os.path.join(build, "tools", "instkit")
    work = tempfile.mkdtemp(prefix="wine-life-pace-")
    wine_test.WORK = work
    wine_test.BOOTED = os.path.join(work, "booted")
    wine_test.boot_prefix(wine_test.BOOTED)
    prefix = wine_test.fresh_prefix("pace")
    env = wine_test.wine_env(prefix)
    try:
        v1, v2 = os.path.join(work, "v1"), os.path.join(work, "v2")
        for i in range(count):
            folder = "d%03d" % (i // 100)
            write(os.path.join(v1, folder, "f%05d" % i), b"v1 %d\n" % i * 20)
            if i % 10 == 9:
                write(os.path.join(v2, folder, "g%05d" % i), b"v2 %d\n" % i * 20)
            else:
                write(os.path.join(v2, folder, "f%05d" % i),
                      b"v1 %d\n" % i * 20 if i % 10 == 0 else b"v2 %d\n" % i * 20)
        setups = []
        for version, source in (("1", v1), ("2", v2)):
            setups.append(os.path.join(work, "setup-%s.exe" % version))
            subprocess.run([instkit, "build", "-q", "-f", "--target", target, "-o", setups[-1],
                            "--name", "Pace", "--version", version, source], check=True)

        def timed(*command):
            started = time.monotonic()
            result = wine_test.with_xvfb(["wine"] + list(command), env, timeout=3600)
            if result.returncode != 0:
                sys.exit("%s: %d\n%s" % (command[0], result.returncode, result.stderr))
            return time.monotonic() - started

        times = {"install": [], "upgrade": [], "uninstall": []}
        for _ in range(rounds):
            times["install"].append(timed(setups[0], "/S", r"/D=C:\Pace"))
            times["upgrade"].append(timed(setups[1], "/S", r"/D=C:\Pace"))
            times["uninstall"].append(timed(r"C:\Pace\uninstall.exe", "/S"))
            if os.path.exists(wine_test.drive_c(prefix, "Pace")):
                sys.exit("the uninstall left the folder")
        median = {k: statistics.median(v) for k, v in times.items()}
        best = {k: min(v) for k, v in times.items()}
        print("%s, %d files, %d rounds" % (target, count, rounds))
        for kind in ("install", "upgrade", "uninstall"):
            print("%-10s median %7.2f s (%.2fx)   best %7.2f s (%.2fx)" % (
                kind, median[kind], median[kind] / median["install"], best[kind],
                best[kind] / best["install"]))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
