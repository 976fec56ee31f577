#!/bin/bash
# A run hot started (ihot 2) from the hotstart.in that combine_hotstart made in a run
# directory of the stage table continues that run exactly: at each given later step every
# process writes the same restart file, byte for byte, as the run itself did.
# Arguments: dir np "steps" program launcher...
set -u
dir=$1 np=$2 steps=$3 program=$4
shift 4
hot=$dir/hot
rm -rf "$hot" && mkdir -p "$hot/outputs" || exit 2
for f in "$dir"/*; do [ -f "$f" ] && cp "$f" "$hot/"; done
# The station files of the run, which a continuation (ihot 2) appends to.
cp "$dir"/outputs/staout_* "$hot/outputs/" 2>/dev/null
cd "$hot" || exit 2
[ -s hotstart.in ] || { echo "no hotstart.in in $dir"; exit 2; }
sed -i 's/^ihot *=.*/ihot = 2/' param.in
"$@" -n "$np" "$program" > out.txt 2>&1
rc=$?
[ $rc -eq 0 ] || { tail -20 out.txt; echo "hot start exit code $rc"; exit 1; }
fail=0
for s in $steps; do
  for ((r = 0; r < np; ++r)); do
    f=outputs/${s}_$(printf %04d "$r")_hotstart
    cmp "$f" "$dir/$f" || fail=1
  done
done
exit $fail
