#!/usr/bin/env bash
# Installs and extracts of many small files against tar -xzf of the same
# files (not in ctest). Usage: bench/tools/install_pace.sh BUILD_DIR [COUNTS...]
#
# For each count (default 1000 20000): a tree of that many small files in
# folders of 100, built into an installer and into a .tar.gz. Then ROUNDS
# rounds (default 5; the environment variable ROUNDS chooses), each running a
# silent install, an instkit extract and a tar -xzf into fresh folders, one
# after the other, so that the machine's load falls on all three alike.
# Prints each one's best and median wall time, the ratios of both against
# tar, and each count's install time over the first count's.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
counts=("$@")
[ $# -eq 0 ] && counts=(1000 20000)
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work INSTKIT_DISPLAY=headless
instkit=$build/tools/instkit

. "$(dirname "$0")/pace_timing.sh"

first=
for n in "${counts[@]}"; do
  src=$work/src-$n
  python3 - "$src" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%04d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("file %d\n" % i * (1 + i % 7))
PY
  "$instkit" build -q -f --default-dir /opt/pace -o "$work/setup-$n" "$src"
  tar -C "$src" -czf "$work/files-$n.tar.gz" .
  installs=() extracts=() tars=()
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out" && mkdir "$work/out"
    installs+=("$(seconds "$work/setup-$n" /S "/D=$work/out")")
    rm -rf "$work/out"
    extracts+=("$(seconds "$instkit" extract -q -C "$work/out" "$work/setup-$n")")
    rm -rf "$work/out" && mkdir "$work/out"
    tars+=("$(seconds tar -C "$work/out" -xzf "$work/files-$n.tar.gz")")
  done
  read -r ib im <<<"$(stats "${installs[@]}")"
  read -r eb em <<<"$(stats "${extracts[@]}")"
  read -r tb tm <<<"$(stats "${tars[@]}")"
  first=${first:-$im}
  echo "$n files, best/median of $rounds: install ${ib}s/${im}s, extract ${eb}s/${em}s," \
    "tar -xzf ${tb}s/${tm}s; install/tar $(ratio "$ib" "$tb")/$(ratio "$im" "$tm")," \
    "extract/tar $(ratio "$eb" "$tb")/$(ratio "$em" "$tm");" \
    "install over the first count $(echo "$im $first" | awk '{printf "%.1f", $1 / $2}')x"
  rm -rf "$src" "$work/out"
done
