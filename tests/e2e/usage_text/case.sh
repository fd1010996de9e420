# A word that is not an option prints one line naming it, then the usage text byte for
# byte, on stderr, and ends with status 1, reading or writing nothing; -h prints the usage
# on stdout with status 0.
for args in "-bogus|'-bogus' is not an option" "-STP stray|'stray' is not an option" \
            "-daemon 9000 -x|'-x' is not an option (did you mean -t?)" "-t 2 3|'3' is not an option" \
            "-udfseed 5|'-udfseed' is not an option (did you mean -udfsed?)"; do
  # shellcheck disable=SC2086
  run_kelvra ${args%%|*}
  expect_status 1
  [ "$(head -n 1 stderr.txt)" = "kelvra: ${args##*|}" ] || fail "first stderr line for ${args%%|*}: $(head -n 1 stderr.txt)"
  tail -n +2 stderr.txt > usage.txt
  expect_same usage.txt expected_usage.txt
  [ -s stdout.txt ] && fail "stdout not empty for ${args%%|*}"
  expect_no_file ConfsInfo.log
done
for args in "-h" "--help" "-t 4 -h"; do
  # shellcheck disable=SC2086
  run_kelvra $args
  expect_status 0
  expect_same stdout.txt expected_usage.txt
  [ -s stderr.txt ] && fail "stderr not empty for $args"
  expect_no_file ConfsInfo.log
done
