#!/bin/bash
# Runs one set-up of the stage table to the end it must reach, in a directory it keeps for
# later entries (state_compare).
# Arguments: dir setup_exe setup np end mpiexec... -- command...
#   end: "exit 0" for a normal exit, else the text after "ABORT: " of the stop, "{rank4}" in it
#   standing for the rank field of the process writing the line; a leading "early: " marks a
#   stop before the run files exist (no fatal_errors.11).
# When several processes stop at once, the first abort may kill the others before they write:
# every abort line present must then be its process's own, and fatal_errors.11 may hold rank
# 0's line or nothing. On one process the stop is checked in full.
set -u
dir=$1 setup_exe=$2 setup=$3 np=$4 end=$5
shift 5
launcher=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do launcher+=("$1"); shift; done
shift

early=0
if [[ "$end" == "early: "* ]]; then early=1; end=${end#early: }; fi

rm -rf "$dir" && mkdir -p "$dir/outputs" && cd "$dir" || exit 2
"$setup_exe" write "$setup" || { echo "set-up $setup could not be written"; exit 2; }
"${launcher[@]}" -n "$np" "$@" > out.txt 2> err.txt
rc=$?

rank4() { if [ "$1" -le 9999 ]; then printf "%04d" "$1"; else printf "%d" "$1"; fi; }
# The abort line of rank $1: the rank in four columns, then the expected text.
abort_line() { printf "%4d: ABORT: %s" "$1" "${end//\{rank4\}/$(rank4 "$1")}"; }

fail=0
# One abort line per record: a process killed in the middle of its line leaves no newline, and
# the next process's line then follows on the same output line.
awk '{
  s = $0
  while (match(s, /[0-9]+: ABORT: /)) {
    rank = substr(s, RSTART, RLENGTH); sub(/: ABORT: /, "", rank)
    rest = substr(s, RSTART + RLENGTH)
    if (match(rest, /[0-9]+: ABORT: /)) { text = substr(rest, 1, RSTART - 1); s = substr(rest, RSTART) }
    else { text = rest; s = "" }
    sub(/ +$/, "", text)
    printf "%4d: ABORT: %s\n", rank, text
  }
}' out.txt > aborts.txt
got_fatal=$(sed 's/ *$//' fatal_errors.11 2>/dev/null)
if [ "$end" = "exit 0" ]; then
  if [ "$rc" -ne 0 ]; then echo "exit code $rc, expected a normal exit"; fail=1; fi
  if [ -s aborts.txt ]; then echo "abort lines of a normal run:"; cat aborts.txt; fail=1; fi
  if [ -n "$got_fatal" ]; then echo "fatal_errors.11 holds [$got_fatal]"; fail=1; fi
else
  if [ "$rc" -eq 0 ]; then echo "exit code 0: the stop looked like success"; fail=1; fi
  want0=$(abort_line 0)
  if [ ! -s aborts.txt ]; then echo "no abort line"; fail=1; fi
  while IFS= read -r l; do
    r=${l%%:*}
    if [ "$l" != "$(abort_line "$r")" ]; then echo "unexpected abort line [$l]"; fail=1; fi
  done < aborts.txt
  if [ "$np" -eq 1 ] && ! grep -qxF -- "$want0" aborts.txt; then
    echo "missing [$want0]"; fail=1
  fi
  if [ "$early" -eq 1 ]; then
    if [ -e fatal_errors.11 ]; then echo "fatal_errors.11 exists after an early stop"; fail=1; fi
  elif [ "$got_fatal" != "$want0" ] && { [ "$np" -eq 1 ] || [ -n "$got_fatal" ]; }; then
    echo "fatal_errors.11 holds [$got_fatal], expected [$want0]"; fail=1
  fi
fi
"$setup_exe" check "$setup" "$np" || fail=1
if [ "$fail" -ne 0 ]; then echo "--- standard output"; sed 's/ *$//' out.txt; cat err.txt; fi
exit $fail
