#!/usr/bin/env bash
# small_installer.sh INSTKIT LIMIT: an installer of one 1-byte file, made with
# the launcher and engine instkit carries, is at most LIMIT bytes and installs
# that file.
set -euo pipefail
instkit=$1
limit=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/tmp"
printf x >"$work/source/one"
"$instkit" build -q -o "$work/setup" "$work/source"
size=$(stat -c %s "$work/setup")
echo "an installer of one 1-byte file: $size bytes (at most $limit)"
TMPDIR=$work/tmp INSTKIT_DISPLAY=headless "$work/setup" /S "/D=$work/target" </dev/null
[ "$(cat "$work/target/one")" = x ] || { echo "the file was not installed" >&2; exit 1; }
[ "$size" -le "$limit" ] || { echo "larger than $limit bytes" >&2; exit 1; }
