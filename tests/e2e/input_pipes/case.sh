# Input files that can be read only once: process substitution and named pipes give the
# same run as ordinary files; a pipe whose writer never comes waits until a signal stops it.
run_kelvra -udfsed 4 -nmodel LIF
expect_status 0
mkdir plain
mv s.dat r.dat ConfsInfo.log plain/

"$KELVRA" -udfsed 4 -nmodel LIF -conf <(cat network.conf) -pro <(cat network.pro) >stdout.txt 2>stderr.txt </dev/null
STATUS=$?
expect_status 0
[ -s stderr.txt ] && fail "stderr: $(cat stderr.txt)"
for f in s.dat r.dat ConfsInfo.log; do expect_same "$f" "plain/$f"; done

rm -f s.dat r.dat ConfsInfo.log
mkfifo conf.fifo pro.fifo
cat network.conf > conf.fifo &
cat network.pro > pro.fifo &
# A run that hangs fails the case after 60 s instead of stalling the suite.
timeout 60 "$KELVRA" -udfsed 4 -nmodel LIF -conf conf.fifo -pro pro.fifo >stdout.txt 2>stderr.txt </dev/null
STATUS=$?
expect_status 0
for f in s.dat r.dat ConfsInfo.log; do expect_same "$f" "plain/$f"; done
wait

# Runs kelvra ARGS in the background and sends it SIGINT until it ends; sets STATUS.
# A signal before the handler is in place is ignored (a background job of a script
# ignores SIGINT), so it is sent again until the run ends (at most 60 s).
interrupt_kelvra() {
  "$KELVRA" "$@" >stdout.txt 2>stderr.txt </dev/null &
  local pid=$!
  for _ in $(seq 1 300); do
    sleep 0.2
    kill -s INT "$pid" 2>/dev/null || break
  done
  wait "$pid"
  STATUS=$?
}

# No writer: the run waits for one; SIGINT ends the wait with the stop message.
rm -f s.dat r.dat ConfsInfo.log
interrupt_kelvra -conf conf.fifo
expect_status 130
[ "$(cat stderr.txt)" = "kelvra: stopped by SIGINT before the first step; no output file was written, and the reports written are whole" ] ||
  fail "stderr: $(cat stderr.txt)"
expect_no_file ConfsInfo.log
expect_no_file s.dat

# An input that never ends (here a generator) stops at the signal too, while it is read.
rm -f conf.fifo
interrupt_kelvra -conf <(yes N=1)
expect_status 130
expect_stderr "kelvra: stopped by SIGINT before the first step"

# UTF-16 (what some editors save) would read as an empty file: refused, naming it.
printf '\xff\xfe' > utf16.conf
iconv -f utf-8 -t utf-16le network.conf >> utf16.conf
run_kelvra -conf utf16.conf -os s.dat
expect_status 1
[ "$(cat stderr.txt)" = "kelvra: the configuration file 'utf16.conf' is UTF-16 text; save it as UTF-8 (or plain ASCII) and run again" ] ||
  fail "stderr: $(cat stderr.txt)"
expect_no_file s.dat
