#!/usr/bin/env bash
# runtime_needs.sh GLIBC_FLOOR FILE...: each FILE (the carried launcher and
# engine) needs no library but the C runtime's (no libstdc++, no libgcc_s),
# and no glibc symbol version newer than GLIBC_FLOOR.
set -euo pipefail
floor=$1
shift
status=0
for file in "$@"; do
  needed=$(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    case $library in
      libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | ld-linux*.so.*) ;;
      *)
        echo "$file needs $library" >&2
        status=1
        ;;
    esac
  done
  newest=$(readelf -VW "$file" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -V | tail -n 1)
  if [ -z "$newest" ]; then
    echo "$file: no glibc symbol versions found" >&2
    status=1
  elif [ "$(printf '%s\n%s\n' "$floor" "$newest" | sort -V | tail -n 1)" != "$floor" ]; then
    echo "$file needs glibc $newest, newer than $floor:" >&2
    objdump -T "$file" | grep "GLIBC_$newest" >&2
    status=1
  fi
  echo "$file: needs ${needed//$'\n'/ }; glibc $newest"
done
exit $status
