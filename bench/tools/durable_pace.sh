#!/usr/bin/env bash
# What durable commits cost (not in ctest): silent installs of 20,000 small
# files and of one 1 GiB file by this build's instkit, against the same
# installs by an instkit whose commits do not flush (OLD_INSTKIT), and
# against tar -xzf followed by sync. Usage:
#   bench/tools/durable_pace.sh BUILD_DIR OLD_INSTKIT
# ROUNDS rounds (default 3), the three runs of a round one after the other,
# into fresh folders of the same file system (TMPDIR's), so that the load of
# the machine falls on all three alike. Prints each one's best and median
# wall time and the ratios of the medians.
set -euo pipefail
build=$(cd "$1" && pwd)
old=$2
rounds=${ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/durable-pace.XXXXXX")
trap 'rm -rf "$work"' EXIT
export INSTKIT_DISPLAY=headless
instkit=$build/tools/instkit

. "$(dirname "$0")/pace_timing.sh"
untar() { tar -C "$1" -xzf "$2" && sync; }

python3 - "$work/small" "$work/large" <<'PY'
import os, random, sys
small, large = sys.argv[1], sys.argv[2]
for i in range(20000):
    d = os.path.join(small, "d%04d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("file %d\n" % i * (1 + i % 7))
os.makedirs(large)
rng = random.Random(1)
words = [bytes(rng.randrange(256) for _ in range(rng.randrange(3, 12))) for _ in range(4096)]
block = b"".join(rng.choice(words) for _ in range(1 << 17))[: 1 << 20]
with open(os.path.join(large, "one.bin"), "wb") as f:
    for i in range(1024):  # 1 GiB: a MiB of words, varied each time
        f.write(block[i:] + block[:i])
PY
for tree in small large; do
  "$instkit" build -q -f --default-dir /opt/pace -o "$work/new-$tree" "$work/$tree"
  "$old" build -q -f --default-dir /opt/pace -o "$work/old-$tree" "$work/$tree"
  tar -C "$work/$tree" -czf "$work/$tree.tar.gz" .
  rm -rf "${work:?}/$tree"
  news=() olds=() tars=()
  for _ in $(seq "$rounds"); do
    sync
    rm -rf "$work/out" && mkdir "$work/out"
    olds+=("$(seconds "$work/old-$tree" /S "/D=$work/out")")
    rm -rf "$work/out" && mkdir "$work/out" && sync
    news+=("$(seconds "$work/new-$tree" /S "/D=$work/out")")
    rm -rf "$work/out" && mkdir "$work/out" && sync
    tars+=("$(seconds untar "$work/out" "$work/$tree.tar.gz")")
  done
  read -r nb nm <<<"$(stats "${news[@]}")"
  read -r ob om <<<"$(stats "${olds[@]}")"
  read -r tb tm <<<"$(stats "${tars[@]}")"
  echo "$tree, best/median of $rounds: durable install ${nb}s/${nm}s, install without flushes" \
    "${ob}s/${om}s, tar -xzf + sync ${tb}s/${tm}s; durable/without $(ratio "$nm" "$om")," \
    "durable/tar+sync $(ratio "$nm" "$tm"), without/tar+sync $(ratio "$om" "$tm")"
  rm -rf "$work/out" "$work"/*-"$tree" "$work/$tree.tar.gz"
done
