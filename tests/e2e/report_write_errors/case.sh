# A report that cannot be written (a full disk: /dev/full behind its name) is said once
# and the run goes on; every other file is whole, and the run ends with status 1.
[ -w /dev/full ] || { echo "no /dev/full here; case skipped"; return 0; }
for model in LIF_GP LIF GNL; do
  run_kelvra -nmodel "$model" -udfsed 2
  expect_status 0
  mkdir -p "ok_$model"
  mv s.dat r.dat ConfsInfo.log network.log "ok_$model/"
  for report in network.log ConfsInfo.log; do
    ln -s /dev/full "$report"
    run_kelvra -nmodel "$model" -udfsed 2
    expect_status 1
    [ "$(cat stderr.txt)" = "kelvra: cannot write '$report'; the run goes on without it" ] ||
      fail "$model, $report: stderr: $(cat stderr.txt)"
    [ -L "$report" ] || fail "$model: the link $report was removed"
    rm "$report"
    for f in s.dat r.dat ConfsInfo.log network.log; do
      [ "$f" = "$report" ] || expect_same "$f" "ok_$model/$f"
    done
    rm -f s.dat r.dat ConfsInfo.log network.log
  done
done
# -check writes only ConfsInfo.log; failing it fails the check.
ln -s /dev/full ConfsInfo.log
run_kelvra -check
expect_status 1
expect_stderr "cannot write 'ConfsInfo.log'"
