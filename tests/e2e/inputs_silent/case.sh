# Every example and every input file of the other cases reads without a warning about a
# mistake ("file:line: ..."); -check stops right after reading them.
# The note on a high external input probability is about the numerics, not a mistake,
# and is left to the examples' READMEs.
root=$(cd "$CASE/../../.." && pwd)
checked=0
for dir in "$root"/examples/* "$root"/tests/e2e/*; do
  [ -f "$dir/network.conf" ] || continue
  case $(basename "$dir") in bad_input_status | input_warnings | script_guards) continue ;; esac
  for pro in "$dir"/*.pro; do
    rm -rf in && mkdir in && cp "$dir"/network.conf "$pro" in/
    (cd in && "$KELVRA" -check -pro "$(basename "$pro")" >/dev/null 2>../stderr.txt </dev/null)
    if grep -E '^[^ ]+:[0-9]+: ' stderr.txt | grep -v 'external .* input of population' >warnings.txt; then
      fail "$(basename "$dir")/$(basename "$pro"): $(cat warnings.txt)"
    fi
    checked=$((checked + 1))
  done
done
[ "$checked" -ge 10 ] || fail "only $checked inputs found"
