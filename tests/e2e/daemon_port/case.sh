# A daemon port outside 1..65535 ends at once with status 1 instead of serving elsewhere.
for port in 70000 0 -5; do
  run_kelvra -daemon "$port"
  expect_status 1
  expect_stderr "kelvra: -daemon $port: out of range; the port is a whole number from 1 to 65535"
done
