#!/usr/bin/env bash
# Compares the memory estimate (standard output) with the peak resident memory of real runs,
# for every model on a few network sizes. Run after changing how a model
# stores its network, and adjust the bytes per neuron and per synapse in
# src/core/MemoryEstimate.cpp when the two drift apart.
#   tools/memory-check.sh [path/to/kelvra]
set -euo pipefail
kelvra=$(realpath "${1:-build/src/kelvra}")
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
write_net() {  # N CONNECTIVITY: one population projecting onto itself through AMPA and NMDA
  cat > net.conf <<END
NeuralPopulation: E
N=$1
C=0.5 Taum=20 RestPot=-70 ResetPot=-55 Threshold=-50 RefactoryPeriod=2
Receptor: AMPA
Tau=2 RevPot=0 FreqExt=800 MeanExtEff=2.1
EndReceptor
Receptor: NMDA
Tau=100 RevPot=0 FreqExt=0 MeanExtEff=2.1
EndReceptor
TargetPopulation: E
Connectivity=$2 TargetReceptor=AMPA MeanEff=0.01
EndTargetPopulation
TargetPopulation: E
Connectivity=$2 TargetReceptor=NMDA MeanEff=0.01
EndTargetPopulation
EndNeuralPopulation
END
  cat > net.pro <<END
EventTime 2 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=800 EndEvent
OutControl
FileName: r.dat Type: FiringRate FiringRateWindow: 10 PrintStep: 10 population: AllPopulation EndOutputFile
EndOutControl
END
}
printf '%-22s %-18s %12s %12s %7s\n' options network estimate "peak (MiB)" ratio
for options in "-nmodel LIF_GP" "-nmodel LIF" "-nmodel LIF -literal" "-nmodel GNL" "-nmodel HH -LTP" "-nmodel GNL -t 16"; do
  for net in "200000 0" "1000000 0" "5000 0.1" "10000 0.2" "400000 0.000001"; do
    # shellcheck disable=SC2086
    write_net $net
    # shellcheck disable=SC2086
    peak=$(peak_kib "$kelvra" -conf net.conf -pro net.pro -logsummary $options)
    # shellcheck disable=SC2086
    estimate=$("$kelvra" -conf net.conf -pro net.pro -check $options 2>/dev/null |
      sed -n 's/^memory estimate: about \([^:]*\):.*/\1/p')
    awk -v o="$options" -v n="$net" -v e="$estimate" -v p="$peak" 'BEGIN {
      split(e, a, " "); f = a[2] == "GiB" ? 1024 : a[2] == "MiB" ? 1 : a[2] == "KiB" ? 1 / 1024 : 1 / 1048576
      mib = a[1] * f; peak = p / 1024
      printf "%-22s %-18s %12s %12.1f %7.2f\n", o, n, e, peak, mib / peak }'
  done
done
