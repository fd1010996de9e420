#!/usr/bin/env bash
# Runs the HH network of gnl_bench in Brian2 (installs python3-brian when missing).
#   bench/run-gnl-brian.sh [simulated ms] [threads...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh python
exec /usr/bin/python3 bench/gnl_brian.py "$@"
