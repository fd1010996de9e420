#!/usr/bin/env bash
# Compares the memory estimate (standard output, also of -check) with the peak resident
# memory of real runs, for every model and every kind of projection: each receptor, one
# target per source (a record per synapse) and many (rows of targets), onto the source's
# own population and onto another. Run after changing how a model stores its network,
# and adjust the bytes per neuron and per synapse in src/core/MemoryEstimate.cpp when the
# two drift apart. Ends with status 1 when a network of 30 MiB or more is estimated more
# than 10 % off its peak.
#   tools/memory-check.sh [path/to/kelvra] [model options ...]
set -euo pipefail
kelvra=$(realpath "${1:-build/src/kelvra}")
shift || true
# Peak resident memory of a finished command, KiB: GNU time when installed, otherwise
# Python's getrusage (whose child starts as a copy of Python, about 10 MiB more at most).
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
receptors() {  # every receptor a projection may target
  for r in AMPA GABA NMDA GAP Ach GluCl; do
    printf 'Receptor: %s\nTau=2 RevPot=0 FreqExt=%s MeanExtEff=2.1\nEndReceptor\n' "$r" "$([ "$r" = AMPA ] && echo 800 || echo 0)"
  done
}
write_net() {  # N CONNECTIVITY RECEPTOR TARGET(self|other)
  local target=E
  [ "$4" = other ] && target=F
  {
    printf 'NeuralPopulation: E\nN=%s\nC=0.5 Taum=20 RestPot=-70 ResetPot=-55 Threshold=-50 RefactoryPeriod=2\n' "$1"
    receptors
    [ "$2" != 0 ] && printf 'TargetPopulation: %s\nConnectivity=%s TargetReceptor=%s MeanEff=0.01\nEndTargetPopulation\n' "$target" "$2" "$3"
    printf 'EndNeuralPopulation\n'
    if [ "$4" = other ]; then
      printf 'NeuralPopulation: F\nN=%s\nC=0.5 Taum=20 RestPot=-70 ResetPot=-55 Threshold=-50 RefactoryPeriod=2\n' "$1"
      receptors
      printf 'EndNeuralPopulation\n'
    fi
  } > net.conf
  cat > net.pro <<END
EventTime 2 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=800 EndEvent
OutControl
FileName: r.dat Type: FiringRate FiringRateWindow: 10 PrintStep: 10 population: AllPopulation EndOutputFile
EndOutControl
END
}
# The networks: neurons only; for each receptor, rows of 1000 targets and one target per
# source onto the own population; rows and single targets onto another population.
nets=("200000 0 AMPA self")
for r in AMPA GABA NMDA GAP Ach GluCl; do nets+=("10000 0.1 $r self" "400000 0.000001 $r self"); done
nets+=("10000 0.1 AMPA other" "400000 0.000001 NMDA other")
if [ $# -gt 0 ]; then models=("$*"); else
  models=("-nmodel LIF_GP" "-nmodel LIF" "-nmodel LIF -literal" "-nmodel GNL" "-nmodel HH -LTP" "-nmodel GNL -t 16")
fi
bad=0
printf '%-22s %-26s %12s %12s %7s\n' options network estimate "peak (MiB)" ratio
for options in "${models[@]}"; do
  for net in "${nets[@]}"; do
    # LIF_GP4 joins a gap junction's populations neuron by neuron in every step: a large
    # population with gaps takes minutes for the few steps here.
    case "$options $net" in *LIF_GP*400000*GAP*) continue ;; esac
    # shellcheck disable=SC2086
    write_net $net
    # shellcheck disable=SC2086
    estimate=$("$kelvra" -conf net.conf -pro net.pro -check $options 2>/dev/null |
      sed -n 's/^memory estimate: about \([^:]*\):.*/\1/p')
    # shellcheck disable=SC2086
    peak=$(peak_kib "$kelvra" -conf net.conf -pro net.pro -logsummary $options)
    awk -v o="$options" -v n="$net" -v e="$estimate" -v p="$peak" 'BEGIN {
      split(e, a, " "); f = a[2] == "GiB" ? 1024 : a[2] == "MiB" ? 1 : a[2] == "KiB" ? 1 / 1024 : 1 / 1048576
      mib = a[1] * f; peak = p / 1024; ratio = mib / peak
      off = peak >= 30 && (ratio < 0.9 || ratio > 1.1)
      printf "%-22s %-26s %12s %12.1f %7.2f%s\n", o, n, e, peak, ratio, off ? "  off" : ""
      exit off }' || bad=1
  done
done
exit "$bad"
