# Every record type and header of the general model on a small network with fast,
# slow, glutamate and gap-junction synapses, single entries and groups; network.log
# with each neuron's report. Without and with -LTP (per-target weights of groups).
# The expected files were checked by hand against the record formats of docs/gnl.md.
outputs="m.dat r.dat rs.dat g.dat i.dat w.dat s.dat network.log"
run_kelvra -nmodel GNL -literal -udfsed 3
expect_status 0
for f in $outputs; do expect_same "$f" "expected/$f"; done
run_kelvra -nmodel GNL -literal -udfsed 3 -LTP -STP
expect_status 0
for f in w.dat network.log; do expect_same "$f" "expected/ltp_$f"; done
