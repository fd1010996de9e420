# "ConfsInfo.log" shows the configuration as stored: defaults, step conversions, clamps.
run_kelvra
expect_status 0
expect_same ConfsInfo.log expected_ConfsInfo.log
grep -q "^write configuration information to ConfsInfo.log, please wait!$" stdout.txt || fail "no report banner"
