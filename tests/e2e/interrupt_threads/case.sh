# SIGINT or SIGTERM stops a run after its current step: status 128 + signal, one line on
# stderr, and every output file closed with whole records only.
stop_run() {  # stop_run SIGNAL ARGS...
  local sig=$1
  shift
  "$KELVRA" "$@" >stdout.txt 2>stderr.txt </dev/null &
  local pid=$!
  # Wait (up to 30 s on a slow or sanitized build) until the run has written records.
  for _ in $(seq 1 600); do
    [ -s mem.dat ] && break
    sleep 0.05
  done
  sleep 0.2
  kill -s "$sig" "$pid"
  wait "$pid"
  STATUS=$?
}
check_records() {  # every line of mem.dat holds the time and all 200 potentials
  [ -s mem.dat ] || fail "mem.dat is empty"
  awk 'NF != 201 { bad = 1 } END { exit bad }' mem.dat || fail "mem.dat holds a partial record"
  [ "$(tail -c 1 mem.dat | od -An -c | tr -d ' ')" = '\n' ] || fail "mem.dat does not end with a whole line"
}
for model in LIF_GP LIF; do
  rm -f mem.dat
  stop_run INT -nmodel "$model" -pro long.pro -om mem.dat
  expect_status 130
  expect_stderr "stopped by SIGINT"
  check_records
  [ "$(wc -l < stderr.txt)" -eq 1 ] || fail "not exactly one stderr line: $(cat stderr.txt)"

  rm -f mem.dat
  stop_run TERM -nmodel "$model" -pro long.pro -om mem.dat -t 3 -rp 3
  expect_status 143
  expect_stderr "stopped by SIGTERM"
  check_records
  expect_no_file mem.dat_2
done
# An endless classical LIF run is what the signal is for.
rm -f mem.dat
stop_run INT -nmodel LIF -pro endless.pro -om mem.dat -t 2
expect_status 130
check_records

# A run killed outright (no step to finish) still leaves its records up to some step, and a
# sparse record (the rate, some 20 bytes per 100 ms) reaches its file while the run goes
# on, not only at the close. Only the last line may be cut: the kernel ends a write that a
# SIGKILL interrupts at a page, wherever a record lies.
whole_but_last() {  # whole_but_last FILE FIELDS
  [ -s "$1" ] || fail "$1 is empty"
  awk -v nf="$2" 'NR > 1 && prev != nf { bad = 1 } { prev = NF } END { exit bad }' "$1" ||
    fail "$1 holds a partial record before its last line"
}
for model in LIF_GP LIF; do
  rm -f mem.dat rate.dat
  "$KELVRA" -nmodel "$model" -pro long.pro -om mem.dat -or rate.dat -t 2 >stdout.txt 2>stderr.txt </dev/null &
  pid=$!
  for _ in $(seq 1 600); do
    [ -s rate.dat ] && break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null || fail "$model: the run ended before it was killed"
  [ -s rate.dat ] || fail "$model: no rate reached rate.dat while the run went on"
  kill -KILL "$pid"
  wait "$pid"
  whole_but_last mem.dat 201
  whole_but_last rate.dat 2
done
