# External drive, noise, fast, NMDA, glutamate and gap-junction synapses, -STP and
# -LTP, two repeats: with -udfsed every output is byte-identical between runs and
# between thread counts, for both model codes and both steppers (the event-driven
# default and -literal; the unit test covers Heun).
outputs="m.dat s.dat r.dat g.dat i.dat w.dat network.log"
for run in "GNL rough" "HH accurate" "GNL rough -literal" "HH accurate -literal"; do
  read -r model solver stepper <<< "$run"
  run_kelvra -nmodel $model -s $solver $stepper -STP -LTP -rp 2 -udfsed 13 -t 1
  expect_status 0
  [ "$(wc -l < s.dat)" -gt 20 ] || fail "$run: the network hardly spiked"
  keep_outputs ref
  for t in 2 3 8 1; do
    run_kelvra -nmodel $model -s $solver $stepper -STP -LTP -rp 2 -udfsed 13 -t $t
    expect_status 0
    same_outputs ref
  done
  cmp -s s.dat s.dat_2 && fail "$run: the second repeat repeated the first one's draws"
done
grep -q "User define random seed enable!" network.log || fail "seed line missing"
# Recording the gates reads them step by step; the event-driven run must not depend on it.
grep -v "Type: GatingVariable" network.pro > nogates.pro
for model in GNL HH; do
  run_kelvra -nmodel $model -STP -udfsed 13 -t 3
  expect_status 0
  cp s.dat s_gates.dat; cp m.dat m_gates.dat
  run_kelvra -nmodel $model -STP -udfsed 13 -t 3 -pro nogates.pro
  expect_status 0
  expect_same s.dat s_gates.dat
  expect_same m.dat m_gates.dat
done
