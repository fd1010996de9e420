#!/usr/bin/env bash
# Installs what is missing, builds kelvra, runs a bundled example network in
# build/example-run/<example>/ and draws its figures there.
#   tools/run-example.sh                 the LIF_GP4 decision network (examples/gp4_decision)
#   tools/run-example.sh lif_balanced    another folder of examples/, with its own options
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-gp4_decision}
[ -d "examples/$example" ] || { echo "no example named '$example' in examples/ (there are: $(ls examples | tr '\n' ' '))" >&2; exit 1; }
bash tools/install-deps.sh --run
# The simulator alone: the tests are built when GoogleTest is there, and are not needed here.
cmake -S . -B build >/dev/null
cmake --build build --target kelvra -j "$(nproc 2>/dev/null | awk '{print ($1 > 8) ? 8 : $1}')"
run=build/example-run/$example
rm -rf "$run"
mkdir -p "$run"
cp -r "examples/$example"/. "$run"/
cd "$run"
options=()
[ -f options ] && read -r -a options < options
../../src/kelvra "${options[@]}"
echo
# One figure per output file, and one sheet with all of them.
figures=()
for f in Spikes.dat FRate.dat MemPot.dat; do
  [ -s "$f" ] && figures+=("$(../../../tools/kelvra-plot "$f" -o "${f%.dat}.png")")
done
../../../tools/kelvra-plot . -o summary.png >/dev/null
echo "Output of the run in $PWD:"
ls -1
echo
echo "Open summary.png first: every output of the run on one sheet (${figures[*]} hold one each)."
echo "examples/$example/README.md says what to look for in them."
