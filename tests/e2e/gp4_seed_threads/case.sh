# With -udfsed every random draw follows the user's seed: two runs, and runs on 1, 2 and
# 4 workers, write byte-identical files; another seed writes different spikes.
outputs="Spikes.dat FRate.dat MemPot.dat Gate.dat"
keep() {  # keep SUFFIX: copies the outputs aside
  for f in $outputs; do cp "$f" "$f.$1"; done
}
run_kelvra -udfsed 1234 -s accurate
expect_status 0
[ -s Spikes.dat ] || fail "the network did not spike"
keep first
for args in "-t 1" "-t 4" "-t 2 -rp 2"; do
  # shellcheck disable=SC2086
  run_kelvra -udfsed 1234 -s accurate $args
  expect_status 0
  for f in $outputs; do expect_same "$f" "$f.first"; done
done
# The second repeat continues the engines, so it differs from the first.
cmp -s Spikes.dat_2 Spikes.dat.first && fail "the second repeat repeated the first one's spikes"
run_kelvra -udfsed 99 -s accurate -t 4
expect_status 0
cmp -s Spikes.dat Spikes.dat.first && fail "another seed gave the same spikes"
true
