# A network with AMPA, GABA and NMDA synapses, gap junctions, per-source and per-synapse
# tables, noise, -STP and -LTP, two repeats: every output is byte-identical between runs
# and between thread counts, for a user seed and for the protocol's seeds, in the
# event-driven step and in the literal one (-literal). The bursts of current make a
# population fire in one step: at 25 ms E from alike sources, whose spikes add equal terms;
# at 60 ms (E) and at 65 and 70 ms (I) from sources whose short-term plasticity and
# gating have come apart, so a target sums several different terms in one step (I's into
# E neurons out of their refractory time, whose currents i.dat shows): only the same
# order of them at every thread count gives the same bits.
outputs="m.dat s.dat r.dat g.dat i.dat w.dat c.dat network.log"

for path in "" -literal; do
  run_kelvra -nmodel LIF $path -STP -LTP -rp 2 -udfsed 7 -t 1
  expect_status 0
  [ -s s.dat ] || fail "the network did not spike"
  [ -s w.dat ] || fail "no synaptic weights written"
  keep_outputs user1$path
  for t in 1 2 3 8; do
    run_kelvra -nmodel LIF $path -STP -LTP -rp 2 -udfsed 7 -t $t
    expect_status 0
    same_outputs user1$path
  done
  cmp -s s.dat s.dat_2 && fail "the two repeats share one seed"

  run_kelvra -nmodel LIF $path -STP -LTP -rp 2 -t 1
  expect_status 0
  grep -q "each repeat random seed= 31 32$" network.log || fail "protocol seeds not used"
  keep_outputs proto1$path
  cmp -s s.dat user1$path/s.dat && fail "protocol seeds gave the user seed's run"
  run_kelvra -nmodel LIF $path -STP -LTP -rp 2 -t 3
  expect_status 0
  same_outputs proto1$path
done
# The two steps draw the external input differently, so their spikes differ.
cmp -s user1/s.dat user1-literal/s.dat && fail "the event-driven step gave the literal step's spikes"
# A process bound to fewer processors than -t asks for (taskset, mpirun's binding) runs one
# thread per processor it may use, says why, and gives the same files.
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
  taskset -c 0 "$KELVRA" -nmodel LIF -STP -LTP -rp 2 -udfsed 7 -t 3 >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
  expect_status 0
  expect_stderr "kelvra: -t 3: the run uses 1 thread, one per processor this process may run on (1 of this machine's"
  same_outputs user1
fi
