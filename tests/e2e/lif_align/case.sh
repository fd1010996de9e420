# Neurons of A are pushed down, those of B up, both beyond dVmax; the outputs list B
# before A. With a refractory period below one step, B crosses every other step.
# Spike: neuron number, or with Align the position from 0. DeltaMemPotLimit: one more
# than the number or position, negative for a cut at -dVmax.
run_kelvra -nmodel LIF
expect_status 0
expect_same spike_id.dat spike_id.expected
expect_same spike_pos.dat spike_pos.expected
expect_same clip_id.dat clip_id.expected
expect_same clip_pos.dat clip_pos.expected
