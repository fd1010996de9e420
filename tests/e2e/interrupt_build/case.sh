# SIGINT while the classical LIF model builds a network of 40 million synapses (about a
# second): status 130, the stop said on stderr, no output file and no network.log, and
# ConfsInfo.log whole.
run_kelvra -nmodel LIF -check
expect_status 0
mv ConfsInfo.log ConfsInfo.expected
"$KELVRA" -nmodel LIF >stdout.txt 2>stderr.txt </dev/null &
pid=$!
# The build starts right after the configuration report is announced (up to 60 s on a
# loaded or sanitized build).
for _ in $(seq 1 1200); do
  grep -q "^write configuration information" stdout.txt && break
  sleep 0.05
done
sleep 0.1  # inside the build, which takes a second or more
kill -s INT "$pid"
wait "$pid"
STATUS=$?
expect_status 130
[ "$(cat stderr.txt)" = "kelvra: stopped by SIGINT before the first step; no output file was written, and the reports written are whole" ] ||
  fail "stderr: $(cat stderr.txt)"
grep -q "total neurons=" stdout.txt && fail "the signal came after the build; the case needs a larger network"
expect_no_file network.log
expect_no_file s.dat
expect_same ConfsInfo.log ConfsInfo.expected
