#!/usr/bin/env bash
# Runs a fixed set of seeded networks (the examples and every e2e fixture with a
# configuration and a protocol) under both models, several option sets and 1, 3 and 8
# threads, and keeps every file each run leaves, except standard output (it holds
# wall-clock times). Two snapshots of two builds compare with `diff -r`: a change that
# must not alter any output shows no difference.
#   tools/output-snapshot.sh BINARY OUTDIR
set -euo pipefail
bin=$(realpath "$1")
out=$2
# Small networks split over every thread of the option set, as in the tests.
export KELVRA_MIN_SHARE=${KELVRA_MIN_SHARE:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")

# One line per option set: a name, then the options.
variants=(
  "gp4_t1 -udfsed 5 -t 1"
  "gp4_t3 -udfsed 5 -t 3 -s accurate"
  "gp4_t8_rough -udfsed 5 -t 8 -s rough -rp 2"
  "lif_t1 -nmodel LIF -udfsed 5 -t 1"
  "lif_t3 -nmodel LIF -udfsed 5 -t 3 -rp 2"
  "lif_plastic_t1 -nmodel LIF -STP -LTP -udfsed 5 -t 1"
  "lif_plastic_t8 -nmodel LIF -STP -LTP -udfsed 5 -t 8 -rp 2"
  "lif_literal_t1 -nmodel LIF -literal -udfsed 5 -t 1"
  "lif_literal_t3 -nmodel LIF -literal -STP -LTP -udfsed 5 -t 3 -rp 2"
  "gnl_hh_ev_t1 -nmodel HH -udfsed 5 -t 1"
  "gnl_hh_ev_t3 -nmodel HH -STP -LTP -udfsed 5 -t 3 -rp 2"
  "gnl_gnl_ev_t1 -nmodel GNL -s rough -udfsed 5 -t 1"
  "gnl_gnl_ev_t8 -nmodel GNL -STP -LTP -s moderate -udfsed 5 -t 8 -rp 2"
  "gnl_hh_literal_t1 -nmodel HH -literal -udfsed 5 -t 1"
  "gnl_hh_literal_t3 -nmodel HH -literal -STP -LTP -udfsed 5 -t 3 -rp 2"
  "gnl_gnl_literal_t1 -nmodel GNL -literal -s rough -udfsed 5 -t 1"
  "gnl_gnl_literal_t8 -nmodel GNL -literal -STP -LTP -s moderate -udfsed 5 -t 8 -rp 2"
)

run_case() {  # run_case NAME FOLDER CONF PRO
  local name=$1 dir=$2 conf=$3 pro=$4
  for v in "${variants[@]}"; do
    # SNAPSHOT_ONLY=REGEX keeps the option sets whose name matches.
    [ -n "${SNAPSHOT_ONLY:-}" ] && ! [[ ${v%% *} =~ $SNAPSHOT_ONLY ]] && continue
    read -r -a words <<<"$v"
    local tag=${words[0]}
    # A NoLimit event makes a classical LIF run endless.
    [ "$name" = gp4_nolimit ] && [[ $tag == lif* ]] && continue
    # The general model's option sets run its own networks only.
    [[ $tag == gnl_* ]] && [[ $name != gnl_* ]] && continue
    local work="$out/$name/$tag"
    mkdir -p "$work"
    cp -r "$dir"/. "$work"/
    (cd "$work" && timeout 600 "$bin" -conf "$conf" -pro "$pro" "${words[@]:1}" >/dev/null 2>stderr.txt
     echo "status $?" >>stderr.txt) || true
    # Drop the inputs and test scripts again, keep what the run wrote.
    (cd "$dir" && find . -type f) | while read -r f; do rm -f "$work/$f"; done
  done
}

for d in "$root"/examples/*/ "$root"/tests/e2e/*/; do
  name=$(basename "$d")
  [ -f "$d/network.conf" ] && [ -f "$d/network.pro" ] || continue
  # The interrupt case runs until a signal; it has no fixed output.
  [ "$name" = interrupt_threads ] && continue
  run_case "$name" "$d" network.conf network.pro
done
echo "snapshot in $out"
