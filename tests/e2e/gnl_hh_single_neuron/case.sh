# One HH neuron under 10 nA, forward Euler at 0.1 ms; the expected files come from
# ../gnl_two_neurons/derive_expected.py (the model's equations in single precision).
run_kelvra -nmodel HH -literal
expect_status 0
for f in MemPot Spike Isyn; do expect_same $f.dat $f.expected; done
[ -s stderr.txt ] && fail "unexpected warnings: $(cat stderr.txt)"
# The event-driven default differs only in rounding: the same spikes.
run_kelvra -nmodel HH
expect_status 0
expect_same Spike.dat Spike.expected

# A threshold of -50 mV with a 1 ms lockout counts every action potential twice: the
# run says so, names the population, and keeps the arithmetic.
sed -i -e 's/Threshold=-20/Threshold=-50/' -e 's/RefactoryPeriod=3/RefactoryPeriod=1/' network.conf
run_kelvra -nmodel HH -literal
expect_status 0
expect_stderr "population 'H': "
expect_stderr "spikes were emitted while the potential had stayed above Threshold"
expect_stderr "give RefactoryPeriod a value longer than the action potential"
spikes=$(wc -l < Spike.dat)
recounted=$(sed -n "s/.*population 'H': \([0-9]*\) spikes.*/\1/p" stderr.txt)
[ "$((recounted * 2))" -eq "$spikes" ] || fail "$recounted recounts of $spikes spikes"
