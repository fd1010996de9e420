#!/usr/bin/env bash
# Builds Kelvra with its tests and runs the whole suite.
#   tools/run-tests.sh                       plain build in build/
#   KELVRA_SANITIZE=address,undefined tools/run-tests.sh   sanitizer build in build-address,undefined/
#   KELVRA_TEST_FILTER=REGEX tools/run-tests.sh            only the ctest names matching REGEX
#   KELVRA_JOBS=N tools/run-tests.sh                       build and test with N jobs (default: up to 8)
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=${KELVRA_SANITIZE:-}
dir=build${sanitize:+-$sanitize}
# At most 8 jobs unless KELVRA_JOBS says otherwise: the machine may be shared.
jobs=${KELVRA_JOBS:-$(nproc 2>/dev/null | awk '{print ($1 > 8) ? 8 : $1}')}
jobs=${jobs:-2}
# The benchmarks are built too, so that they keep compiling.
cmake -S . -B "$dir" -DKELVRA_TESTS=ON -DKELVRA_BENCH=ON -DKELVRA_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$jobs"
# A test that hangs fails after five minutes instead of stalling the run.
args=(--output-on-failure -j "$jobs" --timeout 300)
[ -n "${KELVRA_TEST_FILTER:-}" ] && args+=(-R "$KELVRA_TEST_FILTER")
ctest --test-dir "$dir" "${args[@]}"
