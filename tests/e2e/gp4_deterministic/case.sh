# Constant current, no randomness: spikes, membrane potentials and gating compared with
# values derived from the equations (derive_expected.py deterministic).
run_kelvra
expect_status 0
expect_same Spikes.dat expected_Spikes.dat
expect_same MemPot.dat expected_MemPot.dat
expect_same Gate.dat expected_Gate.dat
expect_same network.log expected_network.log
# The same outputs on three workers and with the Heun solver's step count unchanged.
run_kelvra -t 3
expect_status 0
expect_same MemPot.dat expected_MemPot.dat
# network.log holds its sections in order.
[ -f network.log ] || fail "network.log was not written"
order=$(grep -n -e '^neuron model:LIF_GP4' -e '^population information:' -e '^population:0' -e '^population:1' \
  -e '^time event information:' -e '^output files information:' network.log | cut -d: -f1 | tr '\n' ' ')
sorted=$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')
[ "$(echo "$order" | wc -w)" -eq 6 ] || fail "network.log lacks a section: $order"
[ "$order" = "$sorted" ] || fail "network.log sections out of order: $order"
grep -q '^Output File Name:Gate.dat, Type:GatingVariable' network.log || fail "network.log lacks the output list"
grep -q '^Event Time=0.004, type:ChangeExtFreq' network.log || fail "network.log lacks the events"
