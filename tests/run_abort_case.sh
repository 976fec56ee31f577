#!/bin/bash
# Runs abort_case under mpiexec in a fresh directory and checks its stop.
# Arguments: exe np case rank 'expected stdout line' 'expected fatal_errors.11' [mpiexec args...]
set -u
exe=$1 np=$2 case=$3 rank=$4 want_out=$5 want_fatal=$6
shift 6
dir=$(mktemp -d)
cd "$dir" || exit 2
"$@" -n "$np" "$exe" "$case" "$rank" > out.txt 2> err.txt
rc=$?
fail=0
if [ "$rc" -eq 0 ]; then echo "exit code 0: a fatal stop looked like success"; fail=1; fi
if [ -n "$want_out" ] && ! sed "s/ *$//" out.txt | grep -qxF -- "$want_out"; then
  echo "missing line on standard output: [$want_out]"; cat out.txt; fail=1
fi
got_fatal=$(sed 's/ *$//' fatal_errors.11 2>/dev/null)
if [ "$got_fatal" != "$want_fatal" ]; then
  echo "fatal_errors.11 holds [$got_fatal], expected [$want_fatal]"; fail=1
fi
if [ "$(cat fort.40 2>/dev/null)" != "warning before the stop" ]; then
  echo "the warning written before the stop was lost"; fail=1
fi
cd / && rm -rf "$dir"
exit $fail
