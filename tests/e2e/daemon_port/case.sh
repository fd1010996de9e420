# shellcheck source=../../support/daemon.sh
source "$SUPPORT/daemon.sh"
# A daemon port outside 1..65535 ends at once with status 1 instead of serving elsewhere.
for port in 70000 0 -5; do
  run_daemon -daemon "$port"
  expect_status 1
  expect_stderr "kelvra: -daemon $port: out of range; the port is a whole number from 1 to 65535"
done
run_kelvra -daemon 8889 -idle 0
expect_status 1
expect_stderr "kelvra: -idle 0: out of range; the idle time is a number of seconds above 0"


# It listens on 127.0.0.1 unless told otherwise, and says so in one line.
port=$(free_port)
start_daemon -daemon "$port"
[ "$(cat daemon.out)" = "kelvra daemon listening on 127.0.0.1 port $port; no authentication: whoever can connect can build worms and read and write files in this folder" ] ||
  fail "start line: $(cat daemon.out)"
# A port in use, an address not of this machine, a name that is no IPv4 address: status 1
# and the reason, at once.
run_daemon -daemon "$port"
expect_status 1
[ "$(cat stderr.txt)" = "kelvra: -daemon $port: cannot listen on 127.0.0.1 port $port: Address already in use" ] ||
  fail "stderr: $(cat stderr.txt)"
[ -s stdout.txt ] && fail "a daemon that does not listen printed: $(cat stdout.txt)"
run_daemon -daemon "$port" -bind 192.0.2.1
expect_status 1
expect_stderr "kelvra: -daemon $port: cannot listen on 192.0.2.1 port $port: Cannot assign requested address"
run_daemon -daemon "$port" -bind ::1
expect_status 1
expect_stderr "getaddrinfo error: "
# SIGINT ends it as it ends a run.
stop_daemon INT
expect_status 130
[ "$(cat daemon.err)" = "kelvra: daemon stopped by SIGINT" ] || fail "stderr: $(cat daemon.err)"

port=$(free_port)
start_daemon -bind 0.0.0.0 -daemon "$port"
grep -qF "kelvra daemon listening on 0.0.0.0 port $port; no authentication" daemon.out || fail "start line: $(cat daemon.out)"
stop_daemon TERM
expect_status 143

# -bind and -idle mean nothing without -daemon.
run_kelvra -bind 0.0.0.0 -check
expect_stderr "kelvra: -bind: only -daemon reads it"
