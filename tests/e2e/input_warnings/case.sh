# Mistakes in the input files are said on stderr as file:line lines, and the run goes on
# with the files read as defined; a missing input file is said first and once.
run_kelvra -udfsed 1
expect_status 0
cat > expected_stderr.txt <<'END'
network.conf:3: 'Threshhold' is not a keyword of a population block ('Exc') and is ignored (did you mean Threshold?)
network.pro:1: EventTime '0.6s' is not a number (no units or text after the digits); it reads as 0.6
network.pro:4: 'Spikes' is not an output type; the output keeps type Non (did you mean Spike?)
END
expect_same stderr.txt expected_stderr.txt
[ -s r.dat ] || fail "the run did not write r.dat"
expect_no_file s.dat

# A missing configuration: said first, once, and none of the name warnings it would cause.
run_kelvra -conf nope.conf
expect_status 1
[ "$(head -n 1 stderr.txt)" = "kelvra: cannot open the configuration file 'nope.conf'" ] || fail "stderr: $(cat stderr.txt)"
[ "$(grep -c "cannot open" stderr.txt)" -eq 1 ] || fail "said more than once: $(cat stderr.txt)"
grep -q "names no population" stderr.txt && fail "name warnings without a configuration: $(cat stderr.txt)"
[ "$(grep -c '^.conf open file error!$' stdout.txt)" -eq 1 ] || fail "open error not said once: $(cat stdout.txt)"

# A missing protocol is said before the configuration's warnings.
run_kelvra -pro nope.pro
expect_status 1
[ "$(head -n 1 stderr.txt)" = "kelvra: cannot open the protocol file 'nope.pro'" ] || fail "first line: $(head -n 1 stderr.txt)"
[ "$(grep -c "cannot open" stderr.txt)" -eq 1 ] || fail "said more than once: $(cat stderr.txt)"
