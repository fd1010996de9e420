# The classical LIF network over 1 to 4 processes (mpirun): AMPA, GABA and NMDA in
# per-source and per-synapse tables, noise and rate events, -STP and -LTP, two repeats.
# Every output file of every process count and thread count is byte-identical to the
# one process's; what needs one process is refused on every process with status 1.
outputs="m.dat s.dat r.dat g.dat i.dat w.dat c.dat network.log ConfsInfo.log"
mpi() { timeout 120 "$KELVRA_MPIRUN" --allow-run-as-root --oversubscribe --bind-to none -np "$@"; }
run_mpi() {
  mpi "$@" >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
}
keep() {
  rm -rf "$1"; mkdir "$1"
  for f in $outputs; do cp "$f" "$1/"; cp "${f}_2" "$1/" 2>/dev/null; done
  rm -f $outputs ./*_2
}
same_as() {
  for f in $outputs; do
    expect_same "$f" "$1/$f"
    [ -f "$1/${f}_2" ] && expect_same "${f}_2" "$1/${f}_2"
  done
  return 0
}

run_kelvra -nmodel LIF -STP -LTP -rp 2 -udfsed 7 -t 1
expect_status 0
[ -s s.dat ] || fail "the network did not spike"
[ -s w.dat_2 ] || fail "no synaptic weights written"
keep one
for p in 1 2 3 4; do
  for t in 1 3; do
    run_mpi $p "$KELVRA" -nmodel LIF -STP -LTP -rp 2 -udfsed 7 -t $t
    expect_status 0
    same_as one
    grep -q "start processing" stdout.txt || fail "no progress lines from the writer"
    [ "$(grep -c "start processing" stdout.txt)" = 1 ] || fail "$p processes: the others wrote to standard output"
  done
done

rm -f $outputs ./*_2
run_kelvra -nmodel LIF -udfsed 3 -t 2 -logsummary
expect_status 0
keep summary
run_mpi 3 "$KELVRA" -nmodel LIF -udfsed 3 -t 2 -logsummary
expect_status 0
same_as summary

# The network alone (a run of one step): network.log, full and in summary, the same for
# -t 1, 2, 8 and P = 1, 2, 4 as one process's.
sed 's/^EventTime [0-9]* .*$//' network.pro >short.pro
echo 'EventTime 0.0001 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=2000 EndEvent' >>short.pro
for log in "" -logsummary; do
  rm -f network.log
  run_kelvra -nmodel LIF -pro short.pro -STP -LTP -udfsed 5 -t 1 $log
  expect_status 0
  mv network.log expected.log
  for t in 2 8; do
    run_kelvra -nmodel LIF -pro short.pro -STP -LTP -udfsed 5 -t $t $log
    expect_same network.log expected.log
  done
  for p in 1 2 4; do
    for t in 1 2 8; do
      run_mpi $p "$KELVRA" -nmodel LIF -pro short.pro -STP -LTP -udfsed 5 -t $t $log
      expect_status 0
      expect_same network.log expected.log
    done
  done
done

# What needs one process: refused at once on every process, never a hang.
rm -f $outputs ./*_2
for args in "-nmodel LIF -literal" "" "-nmodel LIF -conf gap.conf"; do
  run_mpi 2 "$KELVRA" $args
  expect_status 1
  expect_stderr "runs in one process only"
  expect_no_file s.dat
done

# An output the writer cannot open ends the run of every process.
sed 's/FileName: s.dat/FileName: gone\/s.dat/' network.pro >bad.pro
run_mpi 3 "$KELVRA" -nmodel LIF -pro bad.pro -udfsed 7
expect_status 1
expect_stderr "cannot write output file"
