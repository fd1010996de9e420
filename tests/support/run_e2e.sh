#!/usr/bin/env bash
# Runs one end-to-end case: copies the case folder into a fresh temporary folder,
# then sources its case.sh there with the helpers below.
#   run_kelvra ARGS...        runs the binary; sets STATUS, leaves stdout.txt and stderr.txt,
#                             and checks the opening lines of a network.log it wrote
#   expect_status N           the last run ended with status N
#   expect_same FILE EXPECTED FILE is byte-identical to EXPECTED (a path in the case folder)
#   expect_stderr TEXT        stderr of the last run contains TEXT
#   expect_no_file FILE       FILE was not created
#   keep_outputs DIR          copies the files named in $outputs (and their second repeat's
#                             FILE_2, if any) into a fresh DIR
#   same_outputs DIR          each of them, and its FILE_2 (but network.log's), is
#                             byte-identical to its copy in DIR
#   fail MESSAGE              ends the case as failed
#   $SUPPORT                  this folder, for helpers a case sources (daemon.sh)
set -u
# The cases' small networks split over every thread they are given (a real run of a
# network this small would use fewer workers).
export KELVRA_MIN_SHARE=${KELVRA_MIN_SHARE:-1}
KELVRA=$1
CASE=$2
SUPPORT=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cp -r "$CASE"/. "$WORK"/
cd "$WORK" || exit 1

fail() { echo "FAIL ($(basename "$CASE")): $*" >&2; exit 1; }
run_kelvra() {
  "$KELVRA" "$@" >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
  check_log_layout
  return 0
}
# Every run that wrote network.log: the summary, a blank line and the seed line open it,
# and the memory estimate goes to standard output, on the line after the thread count.
check_log_layout() {
  grep -q '^start processing' stdout.txt && [ -f network.log ] && [ ! -L network.log ] || return 0
  local third
  third=$(sed -n 3p network.log)
  [ -z "$third" ] || fail "line 3 of network.log is '$third', not blank"
  grep -q '^memory estimate: ' network.log && fail "network.log holds the memory estimate"
  grep -A1 '^thread nember:' stdout.txt | tail -n 1 | grep -q '^memory estimate: about ' ||
    fail "no memory estimate after the thread count on stdout: $(cat stdout.txt)"
}
expect_status() {
  [ "$STATUS" -eq "$1" ] || fail "exit status $STATUS, expected $1; stderr: $(cat stderr.txt)"
}
expect_same() {
  [ -f "$1" ] || fail "$1 was not written"
  cmp -s "$1" "$2" || { diff "$2" "$1" | head -20 >&2; fail "$1 differs from $2"; }
}
expect_stderr() {
  grep -qF -- "$1" stderr.txt || fail "stderr lacks '$1'; it was: $(cat stderr.txt)"
}
expect_no_file() {
  [ ! -e "$1" ] || fail "$1 should not exist"
}
keep_outputs() {
  rm -rf "$1"; mkdir "$1"
  for f in $outputs; do cp "$f" "$1/"; cp "$f"_2 "$1/" 2>/dev/null; done
}
same_outputs() {
  for f in $outputs; do
    expect_same "$f" "$1/$f"
    [ "$f" = network.log ] || expect_same "${f}_2" "$1/${f}_2"
  done
}

# shellcheck source=/dev/null
source ./case.sh
echo "PASS ($(basename "$CASE"))"
