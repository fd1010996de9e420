# Firing-rate lines at 0, 100 ms and 200 ms: the window sum of the 50 one-millisecond bins
# before each line, times 1000 / 50 / N, Quiet (listed first) then Driven; derived with
# ../gp4_deterministic/derive_expected.py firing_rate.
run_kelvra
expect_status 0
expect_same FRate.dat expected_FRate.dat
# Each repeat starts from an empty window and writes its own file.
run_kelvra -rp 2
expect_status 0
expect_same FRate.dat expected_FRate.dat
expect_same FRate.dat_2 expected_FRate.dat
