# A last event without time limit: zero steps, one line on stderr, outputs empty, status 0.
run_kelvra -rp 2
expect_status 0
expect_stderr "the LIF_GP4 model needs a finite run length"
[ "$(wc -l < stderr.txt)" -eq 1 ] || fail "not exactly one stderr line: $(cat stderr.txt)"
expect_same MemPot.dat expected_empty.dat
expect_same MemPot.dat_2 expected_empty.dat
grep -q "total steps:0" stdout.txt || fail "the run was not zero steps long"
