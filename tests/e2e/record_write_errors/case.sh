# Records that can no longer be written end the run with status 1 and the file's name,
# in every model; every other file stays whole.

# A full disk: a file size limit makes every write past 64 KiB fail (EFBIG, with SIGXFSZ
# ignored). m.dat needs some 650 KiB; s.dat and the reports stay below the limit.
run_limited() {
  ( trap '' XFSZ; ulimit -f 64; exec "$KELVRA" "$@" ) >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
}
for model in LIF_GP LIF GNL; do
  run_kelvra -nmodel "$model" -udfsed 1
  expect_status 0
  [ "$(stat -c %s m.dat)" -gt 65536 ] || fail "$model: m.dat is too small to reach the limit"
  mkdir -p "whole_$model"
  mv s.dat network.log ConfsInfo.log "whole_$model/"
  run_limited -nmodel "$model" -udfsed 1
  expect_status 1
  expect_stderr "kelvra: output file 'm.dat' could not be written completely"
  [ "$(grep -c 'could not be written' stderr.txt)" -eq 1 ] || fail "$model: $(cat stderr.txt)"
  for f in s.dat network.log ConfsInfo.log; do expect_same "$f" "whole_$model/$f"; done
done

# The folder of a record file removed during the run: the records went nowhere.
for model in LIF_GP LIF GNL; do
  rm -rf out && mkdir out
  "$KELVRA" -nmodel "$model" -pro long.pro -udfsed 1 >stdout.txt 2>stderr.txt </dev/null &
  pid=$!
  for _ in $(seq 500); do [ -e out/s.dat ] && break; sleep 0.01; done
  [ -e out/s.dat ] || fail "$model: out/s.dat was never created"
  rm -rf out
  wait "$pid"
  STATUS=$?
  grep -q '^Expertment End!' stdout.txt || fail "$model: the run ended before the folder was removed"
  expect_status 1
  expect_stderr "kelvra: output file 'out/s.dat' could not be written completely"
done
