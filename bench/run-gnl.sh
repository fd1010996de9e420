#!/usr/bin/env bash
# Builds the general-model benchmark in build-bench/ and prints its table.
#   bench/run-gnl.sh [simulated ms] [neurons]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON -DKELVRA_TESTS=OFF >/dev/null
cmake --build build-bench --target gnl_bench -j 6 >/dev/null
exec build-bench/bench/gnl_bench "$@"
