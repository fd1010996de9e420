#!/usr/bin/env bash
# COBAHH in Kelvra's general model (event-driven and -literal) and in Brian2's C++
# standalone mode; prints one table with loop times, rates and CVs of ISI. Selection by
# environment (see cobahh.py), e.g. a quick run:
#   COBAHH_MS=200 COBAHH_SEEDS=1 bash bench/peers/run-cobahh.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/install-deps.sh python
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON -DKELVRA_TESTS=OFF >/dev/null
cmake --build build-bench --target kelvra -j 8 >/dev/null
exec /usr/bin/python3 bench/peers/cobahh.py table
