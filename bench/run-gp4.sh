#!/usr/bin/env bash
# Builds the LIF_GP4 benchmark in build-bench/ and prints its table.
#   bench/run-gp4.sh [seconds per measurement]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON -DKELVRA_TESTS=OFF >/dev/null
cmake --build build-bench --target gp4_bench -j 6 >/dev/null
exec build-bench/bench/gp4_bench "$@"
