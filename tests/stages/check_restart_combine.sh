#!/bin/bash
# The restart files a run of the stage table left in its directory, combined at one step:
# every process wrote a file at each given step; combine_hotstart of the first step gives a
# hotstart.in whose size is that of its records for the run's counts (each record framed by
# two 4-byte lengths) and which opens with the length 16 of its first record.
# Arguments: dir np combine_hotstart step [more steps...]
set -u
dir=$1 np=$2 tool=$3 step=$4
shift 3
cd "$dir" || exit 2
fail=0
for s in "$@"; do
  for ((r = 0; r < np; ++r)); do
    f=outputs/${s}_$(printf %04d "$r")_hotstart
    [ -s "$f" ] || { echo "missing $f"; fail=1; }
  done
done
"$tool" outputs "$step" hotstart.in > combine.txt 2>&1
rc=$?
cat combine.txt
[ $rc -eq 0 ] || { echo "combine_hotstart exit code $rc"; exit 1; }

# Line 1 of a grid description: ne_global np_global nvrt nproc ntrs(1..10); the global sides
# are numbered 1..ns_global, and every one is resident somewhere.
read -r ne np_g nvrt _ t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 < outputs/local_to_global_0000
nt=$((t1 + t2 + t3 + t4 + t5 + t6 + t7 + t8 + t9 + t10))
ns=$(for ((r = 0; r < np; ++r)); do
  awk 'NR == 2 { left = -1; next }
       NR > 2 && !done {
         if (left < 0) { left = $1; block++ }
         else { if (block == 3 && $2 > max) max = $2; left-- }
         if (left == 0) { left = -1; if (block == 3) done = 1 }
       }
       END { print max + 0 }' "outputs/local_to_global_$(printf %04d "$r")"
done | sort -n | tail -1)
nbed=$(awk '$1 == "Nbed" { print $3 }' sediment.in)
want=$((24 + ne * (16 + 8 * nvrt * (nt + 1)) + ns * (16 + 32 * nvrt) +
        np_g * (24 + 8 * nvrt * (2 * nt + 7)) + 2 * np_g * 20 + ne * (12 + 8 * nbed * nt + 24 * nbed)))
got=$(stat -c %s hotstart.in)
if [ "$got" -ne "$want" ]; then
  echo "hotstart.in holds $got bytes, $want expected (ne $ne ns $ns np $np_g nvrt $nvrt ntracers $nt nbed $nbed)"
  fail=1
fi
first=$(od -An -t d4 -N 4 hotstart.in | tr -d ' ')
[ "$first" = "16" ] || { echo "first record length $first, 16 expected"; fail=1; }
exit $fail
