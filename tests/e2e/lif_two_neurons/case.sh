# A current-driven neuron A drives B through one AMPA synapse; expected files come from
# derive_expected.py (single-precision arithmetic, no external input, no noise).
run_kelvra -nmodel LIF
expect_status 0
expect_same MemPot.dat MemPot.expected
expect_same Spike.dat Spike.expected
expect_same Isyn.dat Isyn.expected
