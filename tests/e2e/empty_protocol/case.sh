# A protocol without any event runs zero steps, says so, and still writes its reports.
for model in LIF_GP LIF; do
  rm -f network.log s.dat ConfsInfo.log
  run_kelvra -nmodel $model
  expect_status 0
  expect_stderr "the protocol 'network.pro' has no event for the populations of 'network.conf', so the run is zero steps long"
  [ -s network.log ] || fail "network.log missing for $model"
  [ -f ConfsInfo.log ] || fail "ConfsInfo.log missing for $model"
  [ -f s.dat ] || fail "s.dat not opened for $model"
  [ -s s.dat ] && fail "s.dat not empty for $model"
done
