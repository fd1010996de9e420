#!/usr/bin/env bash
# Measures the HH f-I curves and first spike times of docs/gnl.md, with Brian2 and the
# figure (a few minutes): installs what is missing, builds kelvra, runs tools/gnl-fi.py.
#   tools/gnl-fi.sh [figure file]      default docs/gnl-fi.png
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh python
cmake -S . -B build >/dev/null
cmake --build build --target kelvra -j 6 >/dev/null
exec /usr/bin/python3 tools/gnl-fi.py --brian --plot "${1:-docs/gnl-fi.png}" build/src/kelvra
