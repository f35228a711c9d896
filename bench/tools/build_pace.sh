#!/bin/sh
# instkit build against tar | pigz -9 on the same tree, interleaved, with the
# ratio of wall times, the output sizes and instkit's peak memory.
#   bench/tools/build_pace.sh INSTKIT TREE [RUNS [BUILD OPTIONS...]]
# Give --exclude (or --follow-outside-links) for links that leave TREE.
set -eu
instkit=$1 tree=$2 runs=${3:-3}
shift 3 2>/dev/null || shift $#
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
parent=$(dirname "$tree") base=$(basename "$tree")
best_ours= best_peer=
i=0
while [ $i -lt "$runs" ]; do
    rm -f "$work/setup"
    /usr/bin/time -f "%e %M" -o "$work/ours" "$instkit" build -q -o "$work/setup" \
        "$@" "$tree" 2>/dev/null
    /usr/bin/time -f "%e" -o "$work/peer" sh -c \
        "tar -cf - -C '$parent' '$base' | pigz -9 > '$work/peer.tgz'"
    read -r ours memory < "$work/ours"
    read -r peer < "$work/peer"
    echo "run $i: instkit $ours s ($memory KB peak), tar | pigz -9 $peer s"
    best_ours=$(echo "${best_ours:-$ours} $ours" | awk '{print ($1 < $2) ? $1 : $2}')
    best_peer=$(echo "${best_peer:-$peer} $peer" | awk '{print ($1 < $2) ? $1 : $2}')
    i=$((i + 1))
done
size=$(stat -c %s "$work/setup") peer_size=$(stat -c %s "$work/peer.tgz")
echo "best: instkit $best_ours s, tar | pigz -9 $best_peer s, ratio" \
    "$(echo "$best_ours $best_peer" | awk '{printf "%.2f", $1 / $2}')x;" \
    "sizes $size / $peer_size bytes ($(echo "$size $peer_size" | awk '{printf "%.3f", $1 / $2}')x)"
