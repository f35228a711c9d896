# Timing helpers of the pace benchmarks (sourced by install_pace.sh,
# life_pace.sh and durable_pace.sh).
seconds() { # wall time of a command, in seconds
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null
  e=$(date +%s.%N)
  echo "$s $e" | awk '{printf "%.4f", $2 - $1}'
}
stats() { # best and median of the times given
  printf '%s\n' "$@" | sort -g | awk '{t[NR] = $1} END {printf "%s %s", t[1], t[int((NR + 1) / 2)]}'
}
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'; }
