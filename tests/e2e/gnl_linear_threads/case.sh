# Only fast synapses (AMPA, GABA, ACh, GluCl; groups and single entries), external drive
# and noise, two repeats: the event-driven step in which every worker delivers into its
# own neurons gives byte-identical outputs between runs and for every thread count (680
# neurons: eight workers with neurons of their own). From 40 to 42 ms every E neuron
# receives an external event in every step, so E fires nearly together and an S neuron
# sums many terms in one step: only the same order of them at every thread count gives
# the same bits.
outputs="m.dat s.dat g.dat i.dat network.log"
# With records of spikes and rates only, a RunStep computes up to 32 steps at once, the
# tasks meeting between them, and the records read each step after them: the same spikes
# as the runs that record the state and compute one step at a time, for batches of any
# length (the events at 25, 40, 42 and 50 ms end batches), at every thread count.
sed -e '/Type: MemPot/d' -e '/Type: GatingVariable/d' -e '/Type: IsynSeparatedSum/d' \
    -e 's|^EndOutControl|FileName: r.dat Type: FiringRate FiringRateWindow: 2 PrintStep: 1 population: AllPopulation EndOutputFile\nEndOutControl|' \
    network.pro > spikes.pro
for run in "GNL rough 0.1" "HH accurate 0.01"; do
  read -r model solver dt <<< "$run"
  run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t 1
  expect_status 0
  [ "$(awk '$2 >= 670' s.dat | wc -l)" -gt 20 ] || fail "$run: the recorded population hardly spiked"
  [ "$(wc -l < s.dat)" -gt 100 ] || fail "$run: the network hardly spiked"
  # The gate record follows the recorded sources' spikes: their gates rise and decay.
  [ "$(awk '{ for (i = 2; i <= NF; ++i) if ($i != 0) ++n } END { print n + 0 }' g.dat)" -gt 1000 ] ||
    fail "$run: the recorded gates stayed at 0"
  keep_outputs ref
  for t in 2 3 8 1; do
    run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t $t
    expect_status 0
    same_outputs ref
  done
  # The tasks' blocks move between them as the cores' speeds change; moved every 3 steps at
  # random, they still give the same outputs.
  KELVRA_SPLIT_SHUFFLE=3 run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t 8
  expect_status 0
  same_outputs ref
  cmp -s s.dat s.dat_2 && fail "$run: the second repeat repeated the first one's draws"
  # Recording the gates keeps a copy step by step; the run must not depend on it.
  grep -v "Type: GatingVariable" network.pro > nogates.pro
  run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t 3 -pro nogates.pro
  expect_status 0
  expect_same s.dat ref/s.dat
  expect_same m.dat ref/m.dat
  KELVRA_STEPS_AHEAD=1 run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t 3 -pro spikes.pro
  expect_status 0
  expect_same s.dat ref/s.dat
  mv r.dat r1.dat
  mv r.dat_2 r1.dat_2
  for t in 1 3 8; do
    for ahead in 32 5; do
      KELVRA_STEPS_AHEAD=$ahead run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t $t -pro spikes.pro
      expect_status 0
      expect_same s.dat ref/s.dat
      expect_same s.dat_2 ref/s.dat_2
      expect_same r.dat r1.dat
      expect_same r.dat_2 r1.dat_2
    done
  done
  # A task that waits between two steps draws its next drive ahead, but not across a new
  # split of the blocks.
  KELVRA_SPLIT_SHUFFLE=3 KELVRA_STEPS_AHEAD=32 run_kelvra -nmodel $model -s $solver -dt $dt -rp 2 -udfsed 3 -t 8 -pro spikes.pro
  expect_status 0
  expect_same s.dat ref/s.dat
  expect_same s.dat_2 ref/s.dat_2
done
