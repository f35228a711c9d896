#!/usr/bin/env python3
"""Install time under Wine: instkit's Windows installer of a tree against
others of the same tree, in interleaved rounds, each in a fresh prefix.

  tests/support/with-xvfb python3 bench/tools/wine_pace.py \\
      --instkit build/tools/instkit --target windows-x64 --files 15000 --nsis

The peers, any of: --nsis (makensis, its default compressor, the same tree),
--other LAUNCHER,ENGINE (another build of the launcher and engine, e.g. main's
before a change). Trees: --files N small files (5 to 40 words, folders of
100) or --big MB (one file of words). Prints the best and the median of each
and their ratios to instkit's. Needs a display (run it under with-xvfb).
"""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
WORDS = ("alpha beta gamma delta install folder window status line file tree "
         "copy byte volume journal commit target name path drive").split()


def env_of(prefix):
    return dict(os.environ, WINEPREFIX=prefix, **WINE_ENV)


def small_tree(root, count):
    rng = random.Random(1)
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 40))) + "\n"
        with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
            f.write(text)


def big_tree(root, megabytes):
    rng = random.Random(1)
    os.makedirs(root)
    block = bytearray()
    while len(block) < 4 << 20:  # repeats beyond Deflate's 32 KB window
        block += (" ".join(rng.choice(WORDS) for _ in range(12)) + "\n").encode()
    with open(os.path.join(root, "big.dat"), "wb") as f:
        for _ in range(megabytes // 4):
            f.write(block[:4 << 20])


def same_tree(source, installed):
    """Every file of the source there, byte for byte (the product's own
    files beside them aside)."""
    for folder, _, names in os.walk(source):
        for name in names:
            path = os.path.join(folder, name)
            there = os.path.join(installed, os.path.relpath(path, source))
            if not os.path.isfile(there) or not filecmp.cmp(path, there, shallow=False):
                return False
    return True


def nsis_installer(source, out):
    script = os.path.join(os.path.dirname(out), "bench.nsi")
    with open(script, "w") as f:
        f.write('Unicode true\nName "Bench"\nOutFile "%s"\nInstallDir "C:\\Bench"\n'
                'RequestExecutionLevel user\nSilentInstall silent\n'
                'Section\nSetOutPath "$INSTDIR"\nFile /r "%s/*"\nSectionEnd\n' % (out, source))
    subprocess.run(["makensis", "-V1", script], check=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--instkit", required=True)
    parser.add_argument("--target", default="windows-x64")
    parser.add_argument("--launcher")
    parser.add_argument("--engine")
    parser.add_argument("--files", type=int)
    parser.add_argument("--big", type=int, metavar="MB")
    parser.add_argument("--nsis", action="store_true")
    parser.add_argument("--other", metavar="LAUNCHER,ENGINE")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default=os.environ.get("TMPDIR", "/tmp"))
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("wine_pace: no display: run it under tests/support/with-xvfb")
    work = tempfile.mkdtemp(prefix="wine-pace-", dir=args.work)
    try:
        source = os.path.join(work, "source")
        if args.big:
            big_tree(source, args.big)
        else:
            small_tree(source, args.files or 15000)

        def ours(name, launcher, engine):
            out = os.path.join(work, name)
            options = ["--launcher", launcher, "--engine", engine] if launcher else []
            subprocess.run([args.instkit, "build", "-q", "-f", "--target", args.target,
                            *options, "-o", out, source], check=True)
            return out

        installers = {"instkit": ours("ours.exe", args.launcher, args.engine)}
        if args.other:
            launcher, engine = args.other.split(",")
            installers["other"] = ours("other.exe", launcher, engine)
        if args.nsis:
            installers["nsis"] = nsis_installer(source, os.path.join(work, "nsis.exe"))
        for name, path in installers.items():
            print("%-8s %12d bytes" % (name, os.path.getsize(path)), file=sys.stderr)

        booted = os.path.join(work, "booted")
        subprocess.run(["sh", "-c", "wineboot -i && wine reg add 'HKCU\\Software\\Wine\\X11 "
                        "Driver' /v Managed /d N /f >/dev/null && wineserver -w"],
                       env=env_of(booted), check=True, capture_output=True)
        seconds = {name: [] for name in installers}
        for round in range(args.rounds):
            for name, path in installers.items():
                prefix = os.path.join(work, "prefix")
                shutil.rmtree(prefix, ignore_errors=True)
                # Files linked, the registry copied: Wine rewrites it.
                subprocess.run(["cp", "-al", booted, prefix], check=True)
                for reg in ("system.reg", "user.reg", "userdef.reg"):
                    os.unlink(os.path.join(prefix, reg))
                    shutil.copy2(os.path.join(booted, reg), os.path.join(prefix, reg))
                env = env_of(prefix)
                # The prefix's own processes started first: not the installer's time.
                subprocess.run(["wine", "cmd", "/c", "exit"], env=env, check=True,
                               capture_output=True)
                started = time.monotonic()
                run = subprocess.run(["wine", path, "/S", "/D=C:\\Bench"], env=env,
                                     capture_output=True, text=True)
                seconds[name].append(time.monotonic() - started)
                if run.returncode != 0:
                    sys.exit("wine_pace: %s: exit %d\n%s" % (name, run.returncode, run.stderr))
                if round == 0 and not same_tree(source, os.path.join(prefix, "drive_c", "Bench")):
                    sys.exit("wine_pace: %s: the installed tree is not the source's" % name)
                subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
                subprocess.run(["wineserver", "-w"], env=env, capture_output=True)
        best0 = min(seconds["instkit"])
        median0 = statistics.median(seconds["instkit"])
        for name, values in seconds.items():
            best, median = min(values), statistics.median(values)
            print("%-8s best %7.2f s (%.2fx)  median %7.2f s (%.2fx)" %
                  (name, best, best / best0, median, median / median0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
