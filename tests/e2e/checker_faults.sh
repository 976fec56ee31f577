#!/bin/bash
# The checks of check_runs see the faults they are for: on copies of finished runs, one change
# each that a real fault would make must turn a passing check into a failing one.
# Arguments: check_runs work_dir run_np1 run_np3 closed_np1
set -u
check=$1 work=$2 np1=$3 np3=$4 closed=$5
rm -rf "$work" && mkdir -p "$work" || exit 2
fail=0

# expect NAME COMMAND...: the check passes on the unchanged copy (0) or fails on the changed one.
expect() {
  local want=$1 name=$2
  shift 2
  "$@" > "$work/$name.txt" 2>&1
  local rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; }; then
    echo "$name: exit $rc, expected the check to $want"; tail -n 5 "$work/$name.txt"; fail=1
  fi
}
fresh() { rm -rf "$work/$1" && cp -r "$2" "$work/$1"; }

# One value of a combined record 1e-3 of the record's scale away: 1 against 3 processes.
fresh a "$np1"; fresh b "$np3"
expect pass compare_same "$check" compare "$work/a" "$work/b" 1e-4 vert.69=2e-3
f=$work/b/outputs/combined/2_salt.63.txt
awk 'NR == 100 { $2 = sprintf("%.8E", $2 + 0.03) } { print }' "$f" > "$f.new" && mv "$f.new" "$f"
expect fail compare_value "$check" compare "$work/a" "$work/b" 1e-4 vert.69=2e-3

# A region flux of flux.dat (between regions 1 and 2) that a process counted twice.
fresh b "$np3"
awk 'NR == 200 { $3 = sprintf("%.4E", 2 * $3) } { print }' "$work/b/flux.dat" > "$work/f" &&
  mv "$work/f" "$work/b/flux.dat"
expect fail compare_flux "$check" compare "$work/a" "$work/b" 1e-4 vert.69=2e-3

# An elevation maximum below an elevation written at an output step.
fresh a "$np1"
expect pass maxima_same "$check" maxima "$work/a"
awk 'NR == 2 { $4 = "-0.500000000000E+01" } { print }' "$work/a/outputs/maxelev_0000" > "$work/m" &&
  mv "$work/m" "$work/a/outputs/maxelev_0000"
expect fail maxima_below "$check" maxima "$work/a"

# A node no maximum file covers.
fresh a "$np1"
sed -i '$d' "$work/a/outputs/maxdahv_0000"
awk 'NR == 1 { $1 = $1 - 1 } { print }' "$work/a/outputs/maxdahv_0000" > "$work/m" &&
  mv "$work/m" "$work/a/outputs/maxdahv_0000"
expect fail maxima_uncovered "$check" maxima "$work/a"

# A rank without its warning file; a run log without the completion line.
fresh a "$np3"
expect pass complete_same "$check" complete "$work/a" 3
rm "$work/a/outputs/nonfatal_0002"
expect fail complete_rank "$check" complete "$work/a" 3
fresh a "$np1"
sed -i '$d' "$work/a/mirror.out"
expect fail complete_log "$check" complete "$work/a" 1

# A closed channel whose volume lost 1e-5 of itself on the last step.
fresh c "$closed"
expect pass conserve_same "$check" conserve "$work/c" 100 4e-6 1.5e-2
awk -v n="$(wc -l < "$work/c/total.dat")" 'NR == n { $2 = sprintf("%.17g", $2 * (1 - 1e-5)) } { print }' \
  "$work/c/total.dat" > "$work/t" && mv "$work/t" "$work/c/total.dat"
expect fail conserve_volume "$check" conserve "$work/c" 100 4e-6 1.5e-2

[ $fail -eq 0 ] && echo "every change was seen"
exit $fail
