#!/usr/bin/env bash
# instkit against tar and gzip/pigz on trees of this system's own files, in
# one run (not in ctest). Usage:
#   bench/tools/trees_bench.sh BUILD_DIR [WORK_DIR]
#
# Trees (copied into WORK_DIR/trees once, symbolic links left out):
#   doc      /usr/share/doc
#   include  /usr/include
#   python   /usr/lib/python3.11 (or the newest /usr/lib/python3.*)
#   llvm     /usr/lib/llvm-14 (or the newest /usr/lib/llvm-*), large binaries
#   small-N  N files of at most 8 KB taken from /usr, for N = 1000, 20000, 100000
#            (repeated into further folders when /usr has fewer)
# Set TREES="doc small-1000" to run some of them.
#
# For each tree, wall-clock seconds of
#   build     instkit build --level 9   | tar -cf - | pigz -9   | tar -cf - | gzip -9
#   install   the installer /S /D=DIR   | tar -xzf (gzip's output)
#   extract   instkit extract -C DIR    | tar -xzf
#   verify    instkit verify            | gzip -t
# and each ratio instkit / peer (above 1: instkit is slower), with the sizes.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/instkit-trees-bench}
instkit=$build/tools/instkit
for tool in tar gzip pigz; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install $tool)" >&2; exit 1; }
done
[ -x "$instkit" ] || { echo "no $instkit: build first" >&2; exit 1; }
mkdir -p "$work/trees" "$work/out" "$work/tmp"
export TMPDIR=$work/tmp INSTKIT_DISPLAY=headless

newest() { ls -d "$@" 2>/dev/null | sort -V | tail -1; }

# A copy of a folder's readable regular files.
copy_tree() { # SOURCE DEST
  mkdir -p "$2"
  (cd "$1" && find . -type f -readable -print0 | tar --null -T - -cf -) | tar -C "$2" -xf -
}

# N small files of /usr, in folders of at most 1000 files each.
small_tree() { # N DEST
  local n=$1 dest=$2 list=$work/small-files.txt
  [ -s "$list" ] || find /usr -xdev -type f -readable -size -8k 2>/dev/null | sort >"$list"
  mkdir -p "$dest"
  local made=0 round=0
  while [ "$made" -lt "$n" ]; do
    while IFS= read -r file && [ "$made" -lt "$n" ]; do
      local folder=$dest/r$round/d$((made / 1000))
      [ -d "$folder" ] || mkdir -p "$folder"
      # Names an installer takes: letters, digits, '.', '_', '-'.
      local name
      name=$(basename "$file" | tr -c 'A-Za-z0-9._\n-' '_')
      cp "$file" "$folder/$made-$name" 2>/dev/null && made=$((made + 1))
    done <"$list"
    round=$((round + 1))
  done
}

make_tree() { # NAME
  local dest=$work/trees/$1
  [ -d "$dest" ] && return
  case $1 in
  doc) copy_tree /usr/share/doc "$dest" ;;
  include) copy_tree /usr/include "$dest" ;;
  python) copy_tree "$(newest /usr/lib/python3.*)" "$dest" ;;
  llvm) copy_tree "$(newest /usr/lib/llvm-*)" "$dest" ;;
  small-*) small_tree "${1#small-}" "$dest" ;;
  *) echo "no tree $1" >&2; exit 1 ;;
  esac
}

seconds() { # COMMAND...: its wall-clock seconds, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
fresh() { rm -rf "$1" && mkdir -p "$1"; }

tar_pigz() { tar -C "$1" -cf - . | pigz -9 >"$2"; }
tar_gzip() { tar -C "$1" -cf - . | gzip -9 >"$2"; }

echo "$("$instkit" --version 2>&1 | head -1); $(pigz --version 2>&1); $(gzip --version | head -1); $(nproc) cores"
# What every installer carries whatever its files: the launcher and the engine.
mkdir -p "$work/one-file" && echo x >"$work/one-file/x"
"$instkit" build -q -f -o "$work/out/one-file-setup" "$work/one-file"
echo "an installer of one 2-byte file: $(stat -c %s "$work/out/one-file-setup") bytes"
printf '%-12s %8s %7s | %-34s | %-24s | %-24s | %-22s\n' tree files MiB \
  "build s: instkit pigz gzip (ratios)" "install s: /S tar (ratio)" \
  "extract s: instkit tar" "verify s: instkit gzip-t"
for name in ${TREES:-doc include python llvm small-1000 small-20000 small-100000}; do
  make_tree "$name"
  tree=$work/trees/$name
  files=$(find "$tree" -type f | wc -l)
  mib=$(du -sm "$tree" | cut -f1)
  setup=$work/out/$name-setup tgz=$work/out/$name.tar.gz pgz=$work/out/$name-pigz.tar.gz

  b_ik=$(seconds "$instkit" build -q -f --level 9 -o "$setup" "$tree")
  b_pz=$(seconds tar_pigz "$tree" "$pgz")
  b_gz=$(seconds tar_gzip "$tree" "$tgz")

  fresh "$work/out/t"
  i_ik=$(seconds "$setup" /S /D="$work/out/t/installed")
  fresh "$work/out/t"
  i_tar=$(seconds tar -C "$work/out/t" -xzf "$tgz")
  fresh "$work/out/t"
  e_ik=$(seconds "$instkit" extract -q -C "$work/out/t/extracted" "$setup")
  fresh "$work/out/t"
  e_tar=$(seconds tar -C "$work/out/t" -xzf "$tgz")
  rm -rf "$work/out/t"

  v_ik=$(seconds "$instkit" verify -q "$setup")
  v_gz=$(seconds gzip -t "$tgz")

  printf '%-12s %8d %7d | %5.2f %5.2f %5.2f (%5s %5s) | %5.2f %5.2f (%5s)    | %5.2f %5.2f (%5s)    | %5.2f %5.2f (%5s)\n' \
    "$name" "$files" "$mib" "$b_ik" "$b_pz" "$b_gz" "$(ratio "$b_ik" "$b_pz")" \
    "$(ratio "$b_ik" "$b_gz")" "$i_ik" "$i_tar" "$(ratio "$i_ik" "$i_tar")" \
    "$e_ik" "$e_tar" "$(ratio "$e_ik" "$e_tar")" "$v_ik" "$v_gz" "$(ratio "$v_ik" "$v_gz")"
  printf '%-12s sizes: installer %s bytes, tar|pigz -9 %s, tar|gzip -9 %s\n' "" \
    "$(stat -c %s "$setup"* | paste -sd+ | bc)" "$(stat -c %s "$pgz")" "$(stat -c %s "$tgz")"
done
