# network.log of a small network whose connections need no random draw (every block
# takes all candidates or the single neuron of its target), with STP, LTP, a user seed,
# two repeats and one output of every type with a column legend.
run_kelvra -nmodel LIF -udfsed 5 -rp 2 -STP -LTP
expect_status 0
expect_same network.log network.log.expected
[ -f m.dat_2 ] || fail "the second repeat wrote no m.dat_2"
grep -q "^User define random seed enable!$" network.log || fail "seed line missing"

# Without a user seed the protocol has none either: the seed line says so.
run_kelvra -nmodel LIF
expect_status 0
grep -q "^internal random seed enable!$" network.log || fail "internal seed line missing"
grep -q "^STP:" network.log && fail "STP line without -STP"
grep -q "^LTP:" network.log && fail "LTP line without -LTP"
grep -q "^LIF: RfPed=2.1ms SpiDy=1ms$" network.log || fail "LIF line missing"

# The per-source lists of a network wider than one chunk of the writer's targets, drawn
# by every worker from a stream per source: the same network for any thread count. The
# memory estimate goes to standard output only, and differs for the literal step (the two
# steps keep different state per neuron).
run_kelvra -nmodel LIF -udfsed 3 -conf wide.conf -pro wide.pro -t 1
expect_status 0
cp network.log one.log
grep '^memory estimate: ' stdout.txt > wide.memory
run_kelvra -nmodel LIF -udfsed 3 -conf wide.conf -pro wide.pro -t 8
expect_status 0
expect_same network.log one.log
grep -q '^PSynAMPA:81000;' one.log || fail "PSynAMPA count: $(grep -m1 '^PSynAMPA:[0-9]' one.log)"
run_kelvra -nmodel LIF -udfsed 3 -conf wide.conf -pro wide.pro -literal
expect_status 0
grep '^memory estimate: ' stdout.txt | cmp -s - wide.memory && fail "the two steps have one memory estimate"
