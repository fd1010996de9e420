# One GNL neuron under a constant current, fourth-order Runge-Kutta; the expected files
# come from ../gnl_two_neurons/derive_expected.py (the model's equations in single precision).
run_kelvra -nmodel GNL -literal -s accurate
expect_status 0
expect_same MemPot.dat MemPot.expected
expect_same Spike.dat Spike.expected
expect_same Isyn.dat Isyn.expected
[ -s stderr.txt ] && fail "unexpected warnings: $(cat stderr.txt)"
true
