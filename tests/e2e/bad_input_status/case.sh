# Bad settings and unreadable input end the run with status 1 before anything is built,
# with a message naming the culprit; files already on disk stay as they were.

# Unreadable input files: every pass still reports, then the run stops.
run_kelvra -conf nope.conf -os s.dat
expect_status 1
expect_stderr "cannot open the configuration file 'nope.conf'"
grep -q "^.conf open file error!$" stdout.txt || fail "no open error on stdout"
grep -q "^protocal file setup$" stdout.txt || fail "the protocol passes did not run"
expect_no_file ConfsInfo.log
expect_no_file s.dat

run_kelvra -pro nope.pro
expect_status 1
expect_stderr "cannot open the protocol file 'nope.pro'"
expect_no_file ConfsInfo.log

# A folder opens but cannot be read.
mkdir -p afolder
run_kelvra -pro afolder
expect_status 1
expect_stderr "cannot open the protocol file 'afolder'"

# Output controls whose window or print step is 0 or below: named where they stand.
echo "keep me" > r.dat
cp r.dat r.dat.before
for block in \
  "FileName: r.dat Type: FiringRate FiringRateWindow: 0 population: Exc EndOutputFile|FiringRateWindow=0" \
  "FileName: r.dat Type: FiringRate PrintStep: -3 population: Exc EndOutputFile|PrintStep=-3" \
  "FileName: r.dat Type: FiringRate FiringRateWindow: -inf population: Exc EndOutputFile|FiringRateWindow=-inf" \
  "FileName: r.dat Type: SynapticWeight PrintStep: 0.0 population: Exc EndOutputFile|PrintStep=0.0"; do
  printf 'EventTime 1 Type=ChangeExtFreq Population: Exc FreqExt=0 EndEvent\nOutControl %s EndOutControl\n' \
    "${block%%|*}" > bad.pro
  run_kelvra -pro bad.pro -os s.dat
  expect_status 1
  expect_stderr "bad.pro:2: ${block##*|}: a window or interval must be above 0 ms (it is rounded up to whole ms)"
  expect_same r.dat r.dat.before
  expect_no_file s.dat
  expect_no_file ConfsInfo.log
done

# Time step and thread count.
for args in "-dt 0" "-dt -0.1" "-dt 1.5" "-dt nan" "-dt inf" "-dt abc" "-t 0" "-t -2" "-t x"; do
  # shellcheck disable=SC2086
  run_kelvra $args -os s.dat
  expect_status 1
  expect_stderr "kelvra: $args:"
  expect_no_file ConfsInfo.log
  expect_no_file s.dat
done

# More neurons than one network can number: refused before anything is allocated.
printf 'NeuralPopulation: A N=2147483647 EndNeuralPopulation NeuralPopulation: B N=2147483647 EndNeuralPopulation NeuralPopulation: C N=2 EndNeuralPopulation\n' > huge.conf
for model in LIF HH; do
  run_kelvra -nmodel $model -conf huge.conf -os s.dat
  expect_status 1
  expect_stderr "hold 4294967296 neurons in all"
  expect_no_file s.dat
done

# Outputs that would collide or cannot be written are refused before the build.
rm -f ConfsInfo.log s.dat
cp network.conf network.conf.before
for case in "-os s.dat -om s.dat|named by two outputs" \
            "-os network.conf|is an input file of this run" \
            "-or ./network.pro|is an input file of this run" \
            "-om network.log|would overwrite the report network.log" \
            "-os no/such/folder/s.dat|cannot write output file 'no/such/folder/s.dat'"; do
  # shellcheck disable=SC2086
  run_kelvra ${case%%|*}
  expect_status 1
  expect_stderr "${case##*|}"
  expect_no_file ConfsInfo.log
  expect_no_file s.dat
done
expect_same network.conf network.conf.before

# A write that fails during the run is reported, and the run does not claim success.
if [ -w /dev/full ]; then
  run_kelvra -om /dev/full
  expect_status 1
  expect_stderr "output file '/dev/full' could not be written completely"
fi

# A report that cannot be written is said once; the run goes on, and does not claim success.
rm -f ConfsInfo.log
mkdir -p ConfsInfo.log
run_kelvra -os s.dat
expect_status 1
expect_stderr "cannot write 'ConfsInfo.log'; the run goes on without it"
[ "$(grep -c ConfsInfo.log stderr.txt)" -eq 1 ] || fail "not said once: $(cat stderr.txt)"
[ -f s.dat ] || fail "s.dat missing"
rmdir ConfsInfo.log
