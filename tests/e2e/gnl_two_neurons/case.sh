# A current-driven GNL neuron A drives B through one AMPA synapse, Heun; the expected
# files come from derive_expected.py (the model's equations in single precision).
run_kelvra -nmodel GNL -literal -s moderate
expect_status 0
for f in MemPot Spike Isyn Gating Weight; do expect_same $f.dat $f.expected; done
# The event-driven default differs from these files only in rounding: the same spikes.
run_kelvra -nmodel GNL -s moderate
expect_status 0
expect_same Spike.dat Spike.expected
