#!/usr/bin/env bash
# How the external input rule depends on the time step: one unconnected population of 400
# neurons with the excitatory parameters of examples/lif_balanced, driven by external AMPA
# spikes, run for 2 s at several steps; prints the mean rate per neuron (classical LIF at
# each -dt) and the mean external gating variable of LIF_GP4 (always 0.1 ms) against the
# value of a continuous Poisson drive, FreqExt x Tau.
#   bench/ext-input-dt.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kelvra=$(cd "${1:-$root/build}" && pwd)/src/kelvra
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
conf() {  # conf FREQ
  printf 'NeuralPopulation: E\nN=%s\nC=0.5 Taum=20 RestPot=-70 ResetPot=-55 Threshold=-50 RefactoryPeriod=2\n' "$2"
  printf 'Receptor: AMPA Tau=2 RevPot=0 FreqExt=%s MeanExtEff=2.1 MeanExtCon=1 EndReceptor\nEndNeuralPopulation\n' "$1"
}
printf 'EventTime 2000 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=0 EndEvent\n' > network.pro
echo "Classical LIF, 400 neurons, rate (Hz) over 2 s"
printf '%8s' "FreqExt"; for dt in 0.1 0.05 0.02 0.01; do printf '%12s' "dt=$dt"; done; echo
for freq in 2000 2400; do
  conf "$freq" 400 > network.conf
  printf '%8s' "$freq"
  for dt in 0.1 0.05 0.02 0.01; do
    "$kelvra" -nmodel LIF -dt "$dt" -udfsed 1 -os s.dat >/dev/null 2>&1
    printf '%12.2f' "$(wc -l < s.dat | awk '{print $1 / 400 / 2}')"
  done
  echo
done
echo
echo "LIF_GP4 (0.1 ms), mean external AMPA gating of one neuron over 2 s"
printf '%8s%8s%12s%12s%12s\n' FreqExt p measured "FreqExt*Tau" ratio
for freq in 500 1000 2400 5000; do
  conf "$freq" 1 > network.conf
  printf 'OutControl FileName: g.dat Type: GatingVariable population: E EndOutputFile EndOutControl\n' >> network.pro
  "$kelvra" -udfsed 1 >/dev/null 2>&1
  awk -v f="$freq" 'NR > 2 { s += $2; n++ } END { c = f * 0.002; printf "%8s%8.2f%12.3f%12.3f%12.3f\n", f, f * 0.0001, s / n, c, s / n / c }' g.dat
  sed -i '$d' network.pro
done
