#!/bin/sh
# An installer with a real window on an Xvfb server: the X screen must show
# the blue-to-black gradient, band by band.
#
#   xvfb_gradient_test.sh MAKE_TEST_INSTALLER LAUNCHER ENGINE SUPPORT_DIR
# Exits 77 (skipped) where Xvfb is missing.
set -u
maker=$1 launcher=$2 engine=$3 support=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-xvfb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

# Under the sanitizers: the project's suppressions for SDL2 and X11, and the
# blocks that the UBSan runtime itself keeps on the real-window path.
cat "$support/../lsan.supp" > "$work/lsan.supp" 2>/dev/null
echo "leak:libubsan" >> "$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp"

# Window mode 0 without caption: a maximised popup, its client area the
# whole 1024 x 768 screen.
"$maker" "$launcher" "$engine" "$work/setup" 0 0 0 255 0 0 -255 || exit 1
chmod 700 "$work/setup"
XVFB_SCREEN=1024x768x24 TMPDIR="$work/tmp" TEST_ENGINE_SCREENSHOT="$work/screen.ppm" \
    TEST_ENGINE_SCREENSHOT_TOOL="$support/x-screenshot" TEST_ENGINE_REPORT="$work/report" \
    "$support/with-xvfb" "$work/setup"
status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || { echo "installer exited with $status"; exit 1; }

python3 - "$work/screen.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maxval, each followed by whitespace.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
width, height = int(fields[1]), int(fields[2])
assert fields[0] == b"P6" and (width, height) == (1024, 768), fields

def band_blue(band):
    # start 255, delta -255, in the 16-bit arithmetic of the painting
    return 255 + int(-255 * band / 95)

failures = 0
# 768 rows: band 0 is rows -1..7, band i rows 8i..8i+7.
for row in (0, 7, 8, 16, 383, 384, 759, 760, 767):
    for x in (0, 511, 1023):
        at = pos + 3 * (row * width + x)
        got = tuple(data[at:at + 3])
        want = (0, 0, band_blue(row // 8))
        if got != want:
            print(f"row {row} x {x}: {got}, expected {want}")
            failures += 1
sys.exit(1 if failures else 0)
PY
