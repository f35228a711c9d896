#!/usr/bin/env bash
# Memory and speed of an installer and of instkit verify on a 1 GiB file
# (not in ctest). Usage: bench/tools/measure-install.sh BUILD_DIR [WORK_DIR]
#
# Prints the installer's maximum resident set size for a small and for a
# 1 GiB install (flat memory: the two should be close), and the output rate
# of instkit verify, to compare with the extractor's own benchmark
# (BUILD_DIR/bench/extract/extract_bench) run in the same session.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
instkit=$build/tools/instkit
mkdir -p "$work/big" "$work/small" "$work/tmp"
export TMPDIR=$work/tmp INSTKIT_DISPLAY=headless

if [ ! -s "$work/big/one-gib.txt" ]; then
  # Random bytes as base64 text: compressible to about three quarters, so
  # that decoding does real work.
  # (805306368 random bytes give exactly 1 GiB of base64 with no line breaks.)
  head -c 805306368 /dev/urandom | base64 -w 0 >"$work/big/one-gib.txt"
fi
echo "small file" >"$work/small/a.txt"

"$instkit" build -q -f --level 1 -o "$work/big-setup" "$work/big"
"$instkit" build -q -f --level 1 -o "$work/small-setup" "$work/small"

rss() { # max RSS in KiB of a command
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
rm -rf "$work/t-small" "$work/t-big"
small=$(rss "$work/small-setup" /S /D="$work/t-small")
start=$(date +%s.%N)
big=$(rss "$work/big-setup" /S /D="$work/t-big")
end=$(date +%s.%N)
cmp -s "$work/big/one-gib.txt" "$work/t-big/one-gib.txt" && same=identical || same=DIFFERENT
echo "installer max RSS: small install ${small} KiB, 1 GiB install ${big} KiB ($same)"
echo "1 GiB install: $(echo "$end - $start" | bc) s"

start=$(date +%s.%N)
"$instkit" verify -q "$work/big-setup"
end=$(date +%s.%N)
seconds=$(echo "$end - $start" | bc)
echo "instkit verify: $seconds s, $(echo "1024 / $seconds" | bc) MiB/s of output"
echo "verify max RSS: $(rss "$instkit" verify -q "$work/big-setup") KiB"
