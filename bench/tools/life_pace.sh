#!/usr/bin/env bash
# An upgrade and an uninstall of many small files against a fresh install of
# them (not in ctest). Usage: bench/tools/life_pace.sh BUILD_DIR [COUNT]
#
# Version 1 is COUNT small files in folders of 100; version 2 keeps nine in
# ten of them (changed), drops the tenth and adds as many new ones. Each of
# ROUNDS rounds (default 5) runs, into fresh folders one after the other so
# that the machine's load falls on all alike: a fresh install of version 2;
# version 1 then an upgrade to version 2 (the upgrade timed); version 2 then
# its uninstaller (the uninstall timed). Prints each one's best and median
# wall time and their ratios to the fresh install's.
set -euo pipefail
build=$(cd "$1" && pwd)
count=${2:-20000}
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work INSTKIT_DISPLAY=headless
instkit=$build/tools/instkit

. "$(dirname "$0")/pace_timing.sh"

python3 - "$work" "$count" <<'PY'
import os, sys
work, n = sys.argv[1], int(sys.argv[2])
for version in (1, 2):
    for i in range(n):
        if (version == 1 and i % 10 == 9) or (version == 2 and i % 10 == 0):
            continue  # dropped by version 2, or new in it
        folder = os.path.join(work, "v%d" % version, "d%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
            f.write("file %d of version %d\n" % (i, version) * 8)
PY
"$instkit" build -q -o "$work/setup-1" --name Pace --version 1 "$work/v1"
"$instkit" build -q -o "$work/setup-2" --name Pace --version 2 "$work/v2"

fresh=() upgrade=() uninstall=()
for round in $(seq "$rounds"); do
  fresh+=("$(seconds "$work/setup-2" /S "/D=$work/fresh-$round")")
  "$work/setup-1" /S "/D=$work/up-$round" >/dev/null
  upgrade+=("$(seconds "$work/setup-2" /S "/D=$work/up-$round")")
  "$work/setup-2" /S "/D=$work/un-$round" >/dev/null
  uninstall+=("$(seconds "$work/un-$round/uninstall" /S)")
  [ ! -e "$work/un-$round" ] || { echo "the uninstall left $work/un-$round" >&2; exit 1; }
  rm -rf "$work/fresh-$round" "$work/up-$round"
done
read -r fb fm <<<"$(stats "${fresh[@]}")"
read -r ub um <<<"$(stats "${upgrade[@]}")"
read -r xb xm <<<"$(stats "${uninstall[@]}")"
echo "$count files, $rounds rounds: best / median seconds, and their ratio to a fresh install"
echo "fresh install  $fb / $fm"
echo "upgrade        $ub / $um  ($(ratio "$ub" "$fb")x / $(ratio "$um" "$fm")x)"
echo "uninstall      $xb / $xm  ($(ratio "$xb" "$fb")x / $(ratio "$xm" "$fm")x)"
