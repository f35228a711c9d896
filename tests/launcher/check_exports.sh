#!/bin/sh
# The launcher's dynamic symbol table holds the platform's WINAPI functions
# and nothing else of ours. What the toolchain adds on its own (linker
# symbols, the sanitizer runtime's hooks, instantiations of the standard
# library, whose headers make them visible) is let through.
#
#   check_exports.sh LAUNCHER windows.h
set -eu
launcher=$1
header=$2

winapi=$(sed -n 's/^WINAPI[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$winapi" ] || { echo "no WINAPI functions found in $header"; exit 1; }

status=0
exported=$(nm -D --defined-only "$launcher" | awk '{print $3}' | sort -u)
for symbol in $exported; do
    if printf '%s\n' "$winapi" | grep -qx -- "$symbol"; then continue; fi
    case $symbol in
    _start|_edata|_end|__bss_start|_IO_stdin_used|_init|_fini|__data_start|data_start|__dso_handle) continue ;;
    __start_*|__stop_*) continue ;; # the linker's bounds of named sections (resources)
    __asan*|__ubsan*|__sanitizer*|__lsan*|__odr_asan*) continue ;;
    esac
    demangled=$(printf '%s\n' "$symbol" | c++filt)
    case $demangled in
    std::*|"typeinfo for std::"*|"typeinfo name for std::"*|"vtable for std::"*|__gnu_cxx::*|"void std::"*|"char* std::"*) continue ;;
    esac
    echo "exported but not a platform function: $symbol ($demangled)"
    status=1
done

missing=0
for name in $winapi; do
    printf '%s\n' "$exported" | grep -qx -- "$name" || { echo "platform function not exported: $name"; missing=1; }
done
if [ $status -eq 0 ] && [ $missing -eq 0 ]; then
    echo "exports: the $(printf '%s\n' "$winapi" | wc -l) platform functions and nothing of ours"
fi
exit $((status | missing))
