#!/usr/bin/env bash
# Kelvra's classical LIF model against Brian2's C++ standalone mode on one benchmark
# network; prints one table. Sizes, thread counts and simulated time are chosen by
# environment (see bench/README.md), e.g. a quick run:
#   PEERS_SIZES=10000 PEERS_THREADS="1 8" PEERS_MS=100 bash bench/peers/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
# Brian2 and numpy come from Debian's packages, for Debian's own interpreter (another
# python3 may come first on PATH).
python=/usr/bin/python3
if ! "$python" -c "import brian2, numpy" >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: Brian2 is missing; install python3-brian (as root: apt-get install -y python3-brian)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-brian python3-numpy g++ make >/dev/null
fi
command -v /usr/bin/time >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON -DKELVRA_TESTS=OFF >/dev/null
cmake --build build-bench --target kelvra -j 8 >/dev/null
exec "$python" bench/peers/peers.py table
