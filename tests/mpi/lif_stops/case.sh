# Stops and failures of the classical LIF network over 3 processes, while the run is in
# its loop: SIGINT and SIGTERM to mpirun and to one process, one process killed, and a
# network refused before its build because it does not fit in memory.
cp "$CASE/../lif_processes/network.conf" .
# The run lasts 100 simulated seconds: long enough to be stopped in its loop.
sed 's/^EventTime 100 /EventTime 100000 /' "$CASE/../lif_processes/network.pro" >long.pro
records="m.dat s.dat r.dat g.dat i.dat w.dat c.dat"
args="-nmodel LIF -pro long.pro -STP -udfsed 7 -t 1"
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# Starts the run under mpirun in the background (PID; mpirun's own: MPIRUN).
start_mpi() {
  rm -f $records
  timeout 60 "$KELVRA_MPIRUN" --allow-run-as-root --oversubscribe --bind-to none -np 3 "$KELVRA" $args >stdout.txt 2>stderr.txt </dev/null &
  PID=$!
  # Into the loop: the potentials of some steps are written.
  for _ in $(seq 100); do
    [ "$(lines m.dat)" -gt 2000 ] && break
    sleep 0.1
  done
  [ -s m.dat ] || fail "the run did not reach its loop"
  MPIRUN=$(pgrep -P "$PID")
}
# The kelvra process of a rank (mpirun's child whose environment names it).
rank_pid() {
  local p
  for p in $(pgrep -f -- "$KELVRA -nmodel LIF -pro long.pro"); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$1" && echo "$p" && return
  done
}
finish() {
  wait "$PID"
  STATUS=$?
  [ "$STATUS" -ne 124 ] || fail "the processes did not end: $(cat stderr.txt)"
  [ -z "$(pgrep -f -- "$KELVRA -nmodel LIF -pro long.pro")" ] || fail "a process is left running"
}

# Each record is whole: every line complete, the same last time in every per-step record.
# The run's records are kept, to be compared with one process's at the end.
whole() {
  local f t last=""
  for f in $records; do
    [ -s "$f" ] || fail "$1: $f is empty"
    [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" = '\n' ] || fail "$1: the last line of $f is cut"
  done
  for f in m.dat g.dat i.dat; do
    t=$(tail -n 1 "$f" | cut -d' ' -f1)
    [ -z "$last" ] || [ "$t" = "$last" ] || fail "$1: $f ends at $t, another record at $last"
    last=$t
  done
  KEPT=$((KEPT + 1))
  mkdir "stop$KEPT"
  echo "$1" >"stop$KEPT/name"
  for f in $records; do mv "$f" "stop$KEPT/"; done
}
KEPT=0

for sig in INT TERM; do
  # mpirun passes a stop on to every process as SIGTERM and ends with its own failure status.
  start_mpi
  kill -$sig "$MPIRUN"
  finish
  [ "$STATUS" -ne 0 ] || fail "SIG$sig to mpirun: status 0"
  expect_stderr "kelvra: stopped by SIGTERM; the output files hold every record up to the last finished step"
  whole "SIG$sig to mpirun"
  # One process stopped: every process stops after the same step, with the status of one process.
  start_mpi
  kill -$sig "$(rank_pid 1)"
  finish
  expect_status $((128 + $(kill -l $sig)))
  expect_stderr "kelvra: stopped by SIG$sig; the output files hold every record up to the last finished step"
  [ "$(grep -c "stopped by" stderr.txt)" = 1 ] || fail "SIG$sig to one process: the stop is told more than once"
  whole "SIG$sig to one process"
done

# One process, stopped by SIGINT after every run above: its records up to each stop's step
# are that run's, byte for byte.
longest=$(for d in stop*; do lines "$d/m.dat"; done | sort -n | tail -n 1)
"$KELVRA" $args >stdout.txt 2>stderr.txt </dev/null &
PID=$!
for _ in $(seq 600); do
  [ "$(lines m.dat)" -gt "$longest" ] && break
  sleep 0.1
done
kill -INT $PID
wait $PID
STATUS=$?
expect_status 130
expect_stderr "kelvra: stopped by SIGINT; the output files hold every record up to the last finished step"
for d in stop*; do
  for f in $records; do
    cmp -s -n "$(stat -c %s "$d/$f")" "$d/$f" "$f" || fail "$(cat "$d/name"): $f is not the one process's up to the stop"
  done
  [ "$(lines "$d/m.dat")" -lt "$(lines m.dat)" ] || fail "the one process stopped too early to compare"
done

# One process killed, the writer or another: every process ends within seconds, failing.
for rank in 1 0; do
  start_mpi
  SECONDS=0
  kill -KILL "$(rank_pid $rank)"
  finish
  [ "$STATUS" -ne 0 ] || fail "process $rank killed: status 0"
  [ "$SECONDS" -le 10 ] || fail "process $rank killed: the others took $SECONDS s to end"
done

# A network that cannot fit: refused before its build on every process, told once.
rm -f $records
sed '0,/^N=40$/s//N=2000000/; s/^Connectivity=0.2$/Connectivity=1/' network.conf >huge.conf
huge="-nmodel LIF -conf huge.conf -pro long.pro -udfsed 7"
refused="in each of its 3 processes; the 3 processes on one machine need more than its"
timeout 60 "$KELVRA_MPIRUN" --allow-run-as-root --oversubscribe --bind-to none -np 3 "$KELVRA" $huge \
  >stdout.txt 2>stderr.txt </dev/null
STATUS=$?
expect_status 1
expect_stderr "$refused"
[ "$(grep -c "needs about" stderr.txt)" = 1 ] || fail "the refusal is told more than once"
expect_no_file s.dat

# The files are the writer's to check, and every process takes its verdict: the writer
# starts in folder w, the others in folder o (as on another machine). A named pipe as an
# output in w refuses the run on every process; one in o is no file of theirs, and the run
# goes on to its memory check. Either way no process is left waiting for the others.
mkdir w o
cp huge.conf long.pro w/
cp huge.conf long.pro o/
for verdict in "w:kelvra: cannot write output file 's.dat' (Spike): it is a named pipe" "o:$refused"; do
  pipe=${verdict%%:*}
  rm -f w/s.dat o/s.dat
  mkfifo "$pipe/s.dat"
  timeout 60 "$KELVRA_MPIRUN" --allow-run-as-root --oversubscribe --bind-to none -np 1 -wdir "$PWD/w" "$KELVRA" $huge \
    : -np 2 -wdir "$PWD/o" "$KELVRA" $huge >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
  [ "$STATUS" -ne 124 ] || fail "a named pipe in $pipe: the processes did not end: $(cat stderr.txt)"
  expect_status 1
  expect_stderr "${verdict#*:}"
  [ "$(grep -c "^kelvra: " stderr.txt)" = 1 ] || fail "a named pipe in $pipe: not one refusal: $(cat stderr.txt)"
done
