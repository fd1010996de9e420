#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, replays every kept regression input, then runs the three targets side by side
# for SECONDS each (default 60) from their seeds (made from the input files of tests/ and
# examples/) and what earlier runs added to build-fuzz/corpus/. Fails on any finding: a
# crash, a sanitizer report, a leak, a timeout or running out of memory. What a run finds is
# left in build-fuzz/findings/<target>/; docs/fuzzing.md says what to do with it.
#   tools/run-fuzz.sh [SECONDS]
#   KELVRA_FUZZ_TARGETS="conf run" tools/run-fuzz.sh 600   only these targets
#   KELVRA_FUZZ_WORKERS=N tools/run-fuzz.sh 600           N processes per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=${KELVRA_FUZZ_TARGETS:-conf pro run}
workers=${KELVRA_FUZZ_WORKERS:-1}
dir=build-fuzz
jobs=${KELVRA_JOBS:-$(nproc 2>/dev/null | awk '{print ($1 > 8) ? 8 : $1}')}
jobs=${jobs:-2}

bash tools/install-deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DKELVRA_FUZZ=ON -DKELVRA_SANITIZE=address,undefined -DKELVRA_TESTS=OFF \
  >/dev/null
build=(--target fuzz_seeds)
for t in $targets; do build+=(--target "fuzz_$t"); done
cmake --build "$dir" -j "$jobs" "${build[@]}"

# UndefinedBehaviorSanitizer's reports abort (the build says -fno-sanitize-recover), so
# libFuzzer sees them as crashes; the stack makes them readable.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
options=(-timeout=10 -rss_limit_mb=2048 -dict=fuzz/kelvra.dict -print_final_stats=1)

# Every input that ever crashed or hung, once each.
for t in $targets; do
  regressions=(tests/fuzz-regressions/"$t"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "fuzz_$t: replaying the regression inputs (${#regressions[@]})"
    "$dir/fuzz/fuzz_$t" "${options[@]}" "${regressions[@]}" >"$dir/replay-$t.log" 2>&1 ||
      { tail -n 40 "$dir/replay-$t.log"; echo "fuzz_$t: a regression input fails again" >&2; exit 1; }
  fi
done

# The seeds are made afresh from the input files of tests/ and examples/; the corpus grows
# in build-fuzz/corpus/<target>/ (the first folder, where libFuzzer writes).
rm -rf "$dir/seeds"
"$dir/fuzz/fuzz_seeds" . "$dir/seeds"
pids=()
for t in $targets; do
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  rm -f "$dir/findings/$t"/*
  args=("${options[@]}" -max_total_time="$seconds" -artifact_prefix="$dir/findings/$t/")
  [ "$workers" -gt 1 ] && args+=(-fork="$workers")
  "$dir/fuzz/fuzz_$t" "${args[@]}" "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}" && [ -z "$(ls -A "$dir/findings/$t")" ]; then
    echo "fuzz_$t: nothing found in $(grep -a -o -E '^#[0-9]+' "$dir/fuzz-$t.log" | tail -n 1 | tr -d '#') inputs, ${seconds} s"
  else
    tail -n 60 "$dir/fuzz-$t.log"
    echo "fuzz_$t: a finding, kept in $dir/findings/$t/:" >&2
    ls "$dir/findings/$t" >&2
    status=1
  fi
  i=$((i + 1))
done
exit $status
