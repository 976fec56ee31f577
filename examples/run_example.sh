#!/bin/bash
# Runs the example estuary with orvane_nc on NPROC processes (default 3) in a copy of it,
# build/example_run, then combines the per-process outputs into text files.
#   examples/run_example.sh [NPROC]
# The programs come from the build folder build/ of the repository (ORVANE_BUILD_DIR names
# another one); the run and its outputs go to example_run inside that folder.
set -euo pipefail

nproc=${1:-3}
if ! [[ "$nproc" =~ ^[0-9]+$ ]] || [ "$((10#$nproc))" -lt 1 ] || [ "$((10#$nproc))" -gt 64 ]; then
  echo "run_example.sh: the number of processes must be an integer from 1 to 64, not '$nproc'" >&2
  exit 2
fi
nproc=$((10#$nproc))

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$repo/build}
model=$build/orvane_nc
combine=$build/tools/combine_output
for exe in "$model" "$combine"; do
  if [ ! -x "$exe" ]; then
    echo "run_example.sh: $exe is missing: build the repository first (README)" >&2
    exit 2
  fi
done

run=$build/example_run
rm -rf "$run"
mkdir -p "$run"
cp "$repo"/examples/estuary/* "$run"/
rm -f "$run/README.md"
mkdir "$run/outputs"

launcher=(mpiexec)
if [ "$(id -u)" -eq 0 ]; then launcher+=(--allow-run-as-root); fi
# More processes than cores: Open MPI refuses to start them unless asked.
if [ "$nproc" -gt "$(nproc)" ]; then launcher+=(--oversubscribe); fi
cd "$run"
echo "run_example.sh: running orvane_nc on $nproc processes in $run"
"${launcher[@]}" -n "$nproc" "$model" > run.log 2>&1 || {
  tail -n 20 run.log >&2
  echo "run_example.sh: the model run failed (its output: $run/run.log)" >&2
  exit 1
}
"$combine" outputs > combine.log 2>&1 || {
  cat combine.log >&2
  echo "run_example.sh: combine_output failed" >&2
  exit 1
}

echo "Last lines of total.dat (time [days], volume, mass, potential, kinetic, total energy, friction loss, energy leak):"
tail -n 3 total.dat
echo "Run log: $run/mirror.out"
echo "Combined outputs: $run/outputs/combined"
