#!/usr/bin/env bash
# Installs of many small files against tar -xzf of the same files (not in
# ctest). Usage: bench/tools/install_pace.sh BUILD_DIR [COUNTS...]
#
# For each count (default 1000 20000): a tree of that many small files in
# folders of 100, built into an installer and into a .tar.gz; then, in
# interleaved runs, a silent install and a tar -xzf into fresh folders. Prints
# the best wall time of each and their ratio, and each count's install time
# over the first count's.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
counts=("${@:-1000 20000}")
[ $# -eq 0 ] && counts=(1000 20000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work INSTKIT_DISPLAY=headless
best() { # best wall time in seconds of 3 runs of: prepare; command
  local b=
  for _ in 1 2 3; do
    rm -rf "$work/out"
    mkdir "$work/out"
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-999999}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
  done
  echo "$b"
}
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
  "$build/tools/instkit" build -q -f -o "$work/setup-$n" "$src"
  tar -C "$src" -czf "$work/files-$n.tar.gz" .
  install=$(best "$work/setup-$n" /S "/D=$work/out")
  tarx=$(best tar -C "$work/out" -xzf "$work/files-$n.tar.gz")
  first=${first:-$install}
  echo "$n files: install ${install}s, tar -xzf ${tarx}s, ratio $(echo "$install $tarx" | awk '{printf "%.2f", $1/$2}'), install over the first count $(echo "$install $first" | awk '{printf "%.1f", $1/$2}')x"
  rm -rf "$src"
done
