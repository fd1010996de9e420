# Helpers for the e2e cases of the daemon: source "$SUPPORT/daemon.sh" in case.sh.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Starts a daemon with ARGS in the background (PID) and waits for its start line.
start_daemon() {
  "$KELVRA" "$@" >daemon.out 2>daemon.err </dev/null &
  PID=$!
  for _ in $(seq 1 600); do
    [ -s daemon.out ] && return 0
    kill -0 "$PID" 2>/dev/null || fail "the daemon ended at start: $(cat daemon.err)"
    sleep 0.05
  done
  fail "no start line"
}
# Sends the signal and waits for the daemon's end; sets STATUS.
stop_daemon() {
  kill -s "$1" "$PID"
  wait "$PID"
  STATUS=$?
}
# As run_kelvra, for a daemon that must end by itself: one that serves on is stopped
# after 20 s (status 124).
run_daemon() {
  timeout 20 "$KELVRA" "$@" >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
}
