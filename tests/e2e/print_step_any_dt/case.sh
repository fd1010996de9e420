# A FiringRate output with PrintStep 10 writes its records at 0, 10, 20 ... ms whatever
# the time step: at the first step at or after each multiple, also when the step does
# not divide 1 ms. The classical LIF and the general model share this spacing.
for model in LIF HH; do
  for dt in 0.7 0.3 0.5; do
    run_kelvra -nmodel "$model" -dt "$dt" -udfsed 3
    expect_status 0
    awk -v dt="$dt" -v what="$model -dt $dt" '
      { ms = $1 * 1000; want = 10 * (NR - 1)
        if (ms < want - 1e-3 || ms >= want + dt - 1e-3) { print what ": record " NR " at " ms " ms, expected at or after " want " ms, less than one step later"; bad = 1 } }
      END { if (NR != 10) { print what ": " NR " records, expected 10"; bad = 1 } exit bad }' r.dat >check.txt ||
      fail "$(cat check.txt)"
  done
done
