# An unknown word anywhere prints the usage text, byte for byte, and reads or writes nothing.
for args in "-bogus" "-STP stray" "-daemon 9000 -x" "-t 2 3"; do
  # shellcheck disable=SC2086
  run_kelvra $args
  expect_status 0
  expect_same stdout.txt expected_usage.txt
  [ -s stderr.txt ] && fail "stderr not empty for $args"
  expect_no_file ConfsInfo.log
done
