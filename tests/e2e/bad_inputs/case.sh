# Bad inputs and bad options, one row each in the tables table-*.txt of this folder:
#   STATUS | OPTIONS | CONF EDIT | PRO EDIT | STDERR
# The run reads bad.conf and bad.pro: network.conf and network.pro edited by the sed
# script of their column ("-" leaves the file as it is). OPTIONS are added to the run
# ("-" for none). STDERR is the whole standard error, "\n" between lines; a field that
# starts with "~" is a shell pattern instead (for numbers that depend on the machine).
# Every row must also leave the files that were on disk before it untouched, and each row
# runs again with -check and with -strict.
rows=0
for table in table-*.txt; do
  [ -e "$table" ] || continue
  lineno=0
  while IFS= read -r row || [ -n "$row" ]; do
    lineno=$((lineno + 1))
    case "$row" in '' | '#'*) continue ;; esac
    IFS='|' read -r status options conf_edit pro_edit expected <<<"$row"
    trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }
    status=$(trim "$status"); options=$(trim "$options")
    conf_edit=$(trim "$conf_edit"); pro_edit=$(trim "$pro_edit"); expected=$(trim "$expected")
    where="$table:$lineno"
    if [ "$conf_edit" = - ]; then cp network.conf bad.conf; else sed -e "$conf_edit" network.conf > bad.conf || fail "$where: bad sed script"; fi
    if [ "$pro_edit" = - ]; then cp network.pro bad.pro; else sed -e "$pro_edit" network.pro > bad.pro || fail "$where: bad sed script"; fi
    echo "keep me" > s.dat
    [ "$options" = - ] && options=
    # shellcheck disable=SC2086
    run_kelvra -conf bad.conf -pro bad.pro $options
    [ "$STATUS" -eq "$status" ] || fail "$where: exit status $STATUS, expected $status; stderr: $(cat stderr.txt)"
    got=$(cat stderr.txt)
    if [ "${expected:0:1}" = "~" ]; then
      # shellcheck disable=SC2053
      [[ "$got" == ${expected:1} ]] || fail "$where: stderr was:
$got
expected the pattern:
${expected:1}"
    else
      want=$(printf '%b' "$expected")
      [ "$got" = "$want" ] || fail "$where: stderr was:
$got
expected:
$want"
    fi
    # A refused run writes nothing; a run that goes on writes whole files.
    if [ "$status" -ne 0 ]; then
      [ "$(cat s.dat)" = "keep me" ] || fail "$where: a refused run changed s.dat"
    fi
    # A script's guards: -check and -strict end with 1 on any mistake of the input (a
    # refusal, or a warning file:line that is not a note on the model: the external input,
    # a time constant the general model raises), 0 otherwise; -check also refuses a
    # network larger than the machine, as the run would.
    guard=0
    [ "$status" -ne 0 ] && guard=1
    if printf '%b\n' "$expected" | grep -E '^~?bad\.(conf|pro):[0-9]+: ' | grep -qvE 'input of population|[0-9]: the general model raises'; then guard=1; fi
    for extra in "-check:$guard" "-strict:$guard"; do
      echo "keep me" > s.dat
      # shellcheck disable=SC2086
      run_kelvra -conf bad.conf -pro bad.pro $options ${extra%%:*}
      [ "$STATUS" -eq "${extra##*:}" ] || fail "$where: ${extra%%:*}: exit status $STATUS, expected ${extra##*:}; stderr: $(cat stderr.txt)"
      if [ "${extra##*:}" -ne 0 ] || [ "${extra%%:*}" = -check ]; then
        [ "$(cat s.dat)" = "keep me" ] || fail "$where: ${extra%%:*} changed s.dat"
      fi
    done
    rm -f s.dat r.dat ConfsInfo.log network.log
    rows=$((rows + 1))
  done < "$table"
done
[ "$rows" -gt 0 ] || fail "no rows in the tables"
