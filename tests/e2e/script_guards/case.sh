# What a script can rely on. A file whose plasticity keywords hold junk that reads as 0
# runs when the run does not read them: status 0, one warning each that says so. The
# same file stops -check and -strict with status 1 (its mistakes are said); the bundled
# examples, under the options each is meant for, pass both with status 0.
for model in LIF_GP4 LIF; do
  rm -f r.dat
  run_kelvra -nmodel $model -udfsed 1
  expect_status 0
  [ -s r.dat ] || fail "$model: the run did not write r.dat"
  [ "$(grep -c 'it is not read in this run' stderr.txt)" -eq 4 ] || fail "$model: stderr: $(cat stderr.txt)"
  expect_stderr "network.conf:4: STP_tD=[5]: a time constant must be a finite number above 0 ms; it is not read in this run"
  for guard in -check -strict; do
    rm -f r.dat ConfsInfo.log
    run_kelvra -nmodel $model $guard
    expect_status 1
    expect_stderr "kelvra: $guard: 4 mistakes in the input (the warnings above)"
    expect_no_file r.dat
  done
done
# With -STP the classical LIF model reads them: the limits of e^(-dt/0) are said.
run_kelvra -nmodel LIF -STP -udfsed 1
expect_status 0
expect_stderr "STP_tF=[7000]: a time constant must be a finite number above 0 ms; the facilitation F falls to 0 within one step"

# A block left open that swallows the next population: the unclosed block and its line
# come first, the run stops, and -check says the same.
printf 'NeuralPopulation: Exc\nN=400\nTargetPopulation: Inh\nTargetReceptor=AMPA MeanEff=1\nEndNeuralPopulation\n\nNeuralPopulation: Inh\nN=100\nTargetPopulation: Exc TargetReceptor=GABA MeanEff=1 EndTargetPopulation\nEndNeuralPopulation\n' > open.conf
for guard in "" -check; do
  # shellcheck disable=SC2086
  run_kelvra -conf open.conf $guard
  expect_status 1
  [ "$(head -n 1 stderr.txt)" = "open.conf:3: the TargetPopulation block of 'Exc' opened here is not closed (missing EndTargetPopulation): the population 'Inh' at line 7 is read as part of it and is lost" ] ||
    fail "first line: $(cat stderr.txt)"
  grep -q "names no population" stderr.txt && fail "the lost population named as unknown: $(cat stderr.txt)"
done

# Every example is clean for both guards.
examples="$CASE/../../../examples"
for dir in "$examples"/*/; do
  name=$(basename "$dir")
  read -r -a opts < <(cat "$dir/options" 2>/dev/null || true)
  for guard in -check -strict; do
    mkdir -p "ex-$name$guard" && cp "$dir"/network.conf "$dir"/network.pro "ex-$name$guard"/
    (cd "ex-$name$guard" && run_kelvra "${opts[@]}" $guard -rp 0 && echo "$STATUS" > status)
    [ "$(cat "ex-$name$guard/status")" -eq 0 ] || fail "$name $guard: stderr: $(cat "ex-$name$guard/stderr.txt")"
  done
done
