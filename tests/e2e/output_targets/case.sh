# Outputs are checked by the file they reach, with the names of every repeat, against
# each other, the two reports and the input files: refused before the build, status 1,
# nothing written. Names that are no regular file never make the run wait.
mkdir -p folder
mkfifo pipe
ln -s b.dat to_b.dat         # dangling: b.dat is new
ln -s network.conf conf.link
ln network.pro hard.pro
ln -s network.log log.link
ln -s x.dat_3 x.dat          # the first repeat would write the third's file
ln -s network.pro s.dat_2    # an old repeat's name now points at an input
ln -s loop_a loop_b
ln -s loop_b loop_a
while IFS='|' read -r args message; do
  [ -z "$args" ] && continue
  rm -f ConfsInfo.log network.log
  cp network.conf network.conf.before
  cp network.pro network.pro.before
  # shellcheck disable=SC2086
  timeout 20 "$KELVRA" $args >stdout.txt 2>stderr.txt </dev/null
  STATUS=$?
  expect_status 1
  expect_stderr "$message"
  expect_no_file ConfsInfo.log
  expect_no_file network.log
  expect_same network.conf network.conf.before
  expect_same network.pro network.pro.before
  [ -p pipe ] || fail "$args: the pipe was replaced"
done <<TABLE
-os a.dat -om ./a.dat|output file './a.dat' (MemPot) and output file 'a.dat' (Spike) reach the same file
-os a.dat -om $PWD/a.dat|reach the same file
-os to_b.dat -om b.dat|output file 'b.dat' (MemPot) and output file 'to_b.dat' (Spike) reach the same file
-os folder/../a.dat -or r.dat -om ./folder/../a.dat|reach the same file
-os conf.link|output file 'conf.link' (Spike) is an input file of this run (the configuration file 'network.conf')
-om hard.pro|output file 'hard.pro' (MemPot) is an input file of this run (the protocol file 'network.pro')
-os log.link|output file 'log.link' (Spike) would overwrite the report network.log
-om ./network.log|would overwrite the report network.log
-os ConfsInfo.log|would overwrite the report ConfsInfo.log
-os a.dat -om a.dat_2 -rp 2|output file 'a.dat' (Spike) in repeat 2 ('a.dat_2') and output file 'a.dat_2' (MemPot) reach the same file
-os a.dat -om a.dat_12 -rp 20|in repeat 12 ('a.dat_12')
-os x.dat -rp 3|output file 'x.dat' (Spike) in repeat 3 ('x.dat_3') and output file 'x.dat' (Spike) reach the same file
-os s.dat -rp 2|output file 's.dat' (Spike) in repeat 2 ('s.dat_2') is an input file of this run (the protocol file 'network.pro')
-os pipe|cannot write output file 'pipe' (Spike): it is a named pipe
-os folder|cannot write output file 'folder' (Spike): it is a folder
-os loop_a|its symbolic links never end in a file
-os no/such/folder/s.dat|cannot write output file 'no/such/folder/s.dat'
TABLE

# A report over an input file would destroy it just the same.
cp network.conf network.log
run_kelvra -conf network.log
expect_status 1
expect_stderr "the report network.log is an input file of this run (the configuration file 'network.log')"
expect_same network.log network.conf
rm network.log

# The same names with one repeat, or told apart, run.
for args in "-os a.dat -om a.dat_2" "-os a.dat -om a.dat_02 -rp 3" "-os a.dat -om a.dat_21 -rp 20" "-os s.dat"; do
  # shellcheck disable=SC2086
  run_kelvra $args
  expect_status 0
done
expect_same network.pro hard.pro

# A report that is a named pipe would stall the run until someone reads it: refused.
rm -f network.log ConfsInfo.log
mkfifo network.log
timeout 20 "$KELVRA" >stdout.txt 2>stderr.txt </dev/null
STATUS=$?
expect_status 1
expect_stderr "cannot write the report network.log: it is a named pipe"
expect_no_file ConfsInfo.log
rm network.log

# A device takes records, as many outputs as like: /dev/null for records nobody wants.
run_kelvra -os /dev/null -om /dev/null
expect_status 0
