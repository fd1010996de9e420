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
