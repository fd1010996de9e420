#!/usr/bin/env bash
# Builds kelvra and runs a bundled example network in build/example-run/<example>/.
#   tools/run-example.sh                 the LIF_GP4 decision network (examples/gp4_decision)
#   tools/run-example.sh lif_balanced    another folder of examples/, with its own options
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
example=${1:-gp4_decision}
[ -d "examples/$example" ] || { echo "no example named '$example' in examples/" >&2; exit 1; }
cmake -S . -B build >/dev/null
cmake --build build --target kelvra -j "$(nproc 2>/dev/null || echo 2)"
run=build/example-run/$example
rm -rf "$run"
mkdir -p "$run"
cp -r "examples/$example"/. "$run"/
cd "$run"
options=()
[ -f options ] && read -r -a options < options
../../src/kelvra "${options[@]}"
echo
echo "Output of the run in $PWD:"
ls -1
