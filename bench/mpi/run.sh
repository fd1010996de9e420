#!/usr/bin/env bash
# The 1 000 000-neuron benchmark network (bench/peers) over P = 1, 2, 4 processes with
# 8/P threads each: seconds outside the loop (start, build, summary log), loop seconds per
# simulated second, exchange time per step and peak memory per process. Needs the MPI build (build-mpi, -DKELVRA_MPI=ON).
#   bash bench/mpi/run.sh [neurons] [ms]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/build-mpi/src/kelvra
n=${1:-1000000}
ms=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -c "import sys; sys.path.insert(0, '$root/bench/peers'); import peers; peers.write_kelvra_files($n, '$work', $ms, 7)"
cd "$work"
printf '%-4s %-8s %-10s %-14s %-16s %s\n' P threads setup_s loop_s_per_s exchange_us/step peak_MB/process
for p in 1 2 4; do
  t=$((8 / p))
  mpirun --allow-run-as-root --oversubscribe --bind-to none -np $p bash -c \
    "exec /usr/bin/time -f '%M %e' -o mem.\$OMPI_COMM_WORLD_RANK $bin -nmodel LIF -t $t -udfsed 7 -logsummary" >out.$p 2>err.$p
  peak=$(cut -d' ' -f1 mem.* | sort -n | tail -1)
  elapsed=$(cut -d' ' -f2 mem.* | sort -n | tail -1); rm -f mem.*
  wall=$(grep -o 'run summary: [0-9]* steps, [0-9.]* s wall' out.$p | grep -o '[0-9.]* s wall' | grep -o '[0-9.]*')
  build=$(awk -v e="$elapsed" -v w="$wall" 'BEGIN { printf "%.1f", e - w }')
  loop=$(awk -v w="$wall" -v ms="$ms" 'BEGIN { printf "%.1f", w / (ms / 1000) }')
  ex=$(grep -o 'exchange [0-9.]* us per step' out.$p | grep -o '[0-9.]*' | head -1 || echo '?')
  printf '%-4s %-8s %-10s %-14s %-16s %s\n' $p $t "$build" "$loop" "$ex" $((peak / 1024))
done
