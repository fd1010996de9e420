# -logsummary: "network.log" keeps its summary sections byte for byte and leaves out the
# sections that list every neuron and synapse.
summary_of() {  # the full log without its neuron and synapse sections
  awk '/^population information:/ { skip = 1 } /^time event information:/ { skip = 0 } !skip' "$1"
}
for model in "GNL gnl" "HH gnl" "LIF lif"; do
  set -- $model
  run_kelvra -nmodel "$1" -conf "$2.conf" -pro "$2.pro" -udfsed 3
  expect_status 0
  mv network.log full.log
  grep -q "^population information:" full.log || fail "$1: the full log has no neuron section"
  run_kelvra -nmodel "$1" -conf "$2.conf" -pro "$2.pro" -udfsed 3 -logsummary
  expect_status 0
  summary_of full.log > expected.log
  expect_same network.log expected.log
  grep -q "^time event information:" network.log || fail "$1: no event section"
done
