#!/usr/bin/env bash
# small_installer.sh INSTKIT LIMIT LTO_FILE: an installer of one 1-byte file,
# made with the launcher and engine instkit carries, installs that file and is
# at most LIMIT bytes. The size is judged only where LTO_FILE (written by the
# carried build) says they were optimised at link time; elsewhere (clang
# without llvm-ar) the test ends as skipped once the file is installed.
set -euo pipefail
instkit=$1
limit=$2
lto=$(cat "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/tmp"
printf x >"$work/source/one"
"$instkit" build -q -o "$work/setup" "$work/source"
size=$(stat -c %s "$work/setup")
echo "an installer of one 1-byte file: $size bytes (at most $limit)"
TMPDIR=$work/tmp INSTKIT_DISPLAY=headless "$work/setup" /S "/D=$work/target" </dev/null
[ "$(cat "$work/target/one")" = x ] || { echo "the file was not installed" >&2; exit 1; }
case $lto in
  1 | ON | TRUE | YES) ;;
  *)
    echo "built without link-time optimisation: the size is not judged"
    exit 77
    ;;
esac
[ "$size" -le "$limit" ] || { echo "larger than $limit bytes" >&2; exit 1; }
