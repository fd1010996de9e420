#!/usr/bin/env bash
# The classical LIF step on a shared machine: runs bench/peers' network with -t = cores
# while busy loops keep half of the cores busy, several times for each binary, the
# binaries in turn (A B A B ...), and prints the median, minimum and maximum loop seconds.
#   bench/loaded.sh [binary ...]          (default: build-bench/src/kelvra)
# Environment: LOADED_RUNS (7), LOADED_THREADS (nproc), LOADED_BUSY (nproc / 2 busy loops;
# 0 for an idle machine), LOADED_NEURONS (10000), LOADED_MS (simulated ms, 200),
# LOADED_NMODEL (LIF).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
runs=${LOADED_RUNS:-7}
threads=${LOADED_THREADS:-$cores}
busy=${LOADED_BUSY:-$((cores / 2))}
neurons=${LOADED_NEURONS:-10000}
ms=${LOADED_MS:-200}
binaries=("$@")
if [ ${#binaries[@]} -eq 0 ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON -DKELVRA_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" --target kelvra -j 4 >/dev/null
  binaries=("$root/build-bench/src/kelvra")
fi
work=$(mktemp -d)
loops=()
stop() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
/usr/bin/python3 "$root/bench/peers/peers.py" conf "$neurons" "$work" "$ms"
for ((i = 0; i < busy; ++i)); do
  sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores, $busy busy loops, -t $threads, $neurons neurons, $ms ms, $runs runs each"
for ((r = 0; r < runs; ++r)); do
  for ((b = 0; b < ${#binaries[@]}; ++b)); do
    # The loop's wall seconds from the run summary, scaled to one simulated second.
    (cd "$work" && "${binaries[$b]}" -nmodel "${LOADED_NMODEL:-LIF}" -t "$threads" -logsummary 2>&1) |
      sed -n 's/.*run summary: [0-9]* steps, \([0-9.eE+-]*\) s wall.*/\1/p' |
      awk -v ms="$ms" -v b="$b" '{ printf "%d %.4f\n", b, $1 * 1000 / ms }' >>"$work/times"
  done
done
echo "binary                                    median    min    max  (loop s per simulated s)"
for ((b = 0; b < ${#binaries[@]}; ++b)); do
  awk -v b="$b" '$1 == b { print $2 }' "$work/times" | sort -g |
    awk -v name="${binaries[$b]}" '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-40s %7.3f %6.3f %6.3f\n", substr(name, length(name) > 40 ? length(name) - 39 : 1), m, v[1], v[NR] }'
done
