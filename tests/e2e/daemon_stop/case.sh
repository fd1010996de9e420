# SIGTERM while the daemon writes a worm's network log (tens of MB, a few tenths of a
# second): the request in hand ends with "no worm", no cut log is left under any name,
# and the daemon ends with status 143 and says why.
# shellcheck source=../../support/daemon.sh
source "$SUPPORT/daemon.sh"
port=$(free_port)
start_daemon -daemon "$port"
exec 3<>"/dev/tcp/127.0.0.1/$port"
[ "$(timeout 10 head -c 20 <&3 | tr -d '\0')" = "Kelvra acknowledge!" ] || fail "no acknowledgement"
printf 'ADD_WORM\0big.conf\0' >&3
# The log is written into a new hidden file first (up to 60 s on a loaded or sanitized build).
logging=
for _ in $(seq 1 6000); do
  for f in .WormID0.log.*; do [ -e "$f" ] && logging=1; done
  [ -n "$logging" ] && break
  [ -e WormID0.log ] && fail "the log was whole before the signal; the case needs a larger network"
  sleep 0.01
done
[ -n "$logging" ] || fail "the worm's log was never begun"
stop_daemon TERM
expect_no_file WormID0.log
for f in .WormID0.log.*; do expect_no_file "$f"; done
expect_status 143
[ "$(timeout 10 head -c 32 <&3 | tr -d '\0')" = "WID=-1 END_ADD_WORM" ] || fail "the reply to ADD_WORM is not 'no worm'"
exec 3>&-
[ "$(cat daemon.err)" = "kelvra: daemon stopped by SIGTERM" ] || fail "stderr: $(cat daemon.err)"
grep -q "could not be built: stopped by SIGTERM; no worm was added" daemon.out || fail "stdout: $(tail -n 5 daemon.out)"

# Between requests a signal ends the daemon at once.
start_daemon -daemon "$port"
exec 3<>"/dev/tcp/127.0.0.1/$port"
stop_daemon INT
expect_status 130
exec 3>&-
