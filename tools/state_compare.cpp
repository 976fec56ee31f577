// Compares the state dumps of two runs of state_probe:
//   state_compare DIR1 DIR2 [TOL]   (TOL default 1e-12; 0 asks for equal values)
// reads every DIR/outputs/state_*.txt. Within a run the headers (stage, step, through) and the
// V lines agree on every process, and the copies of an entity agree on each field they carry;
// between runs the headers, the V lines and every entity with each of its fields agree, and
// what one run lacks is a difference. R and A lines, r/g, nproc and rank are not compared.
// The per-step dumps of --every (state_*_<step>.txt) are compared step by step, as dumps of
// their own; both runs must hold the same steps. Prints "same" (exit 0) or the first
// difference (exit 1).
#include <cstdio>
#include <string>

#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "tools/state_dump.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4)
    orvane_msgp::parallel_abort("state_compare: usage: state_compare DIR1 DIR2 [TOL]");
  double tol = 1e-12;
  if (argc == 4 && (!orvane::parse_real(argv[3], tol) || !(tol >= 0)))
    orvane_msgp::parallel_abort("state_compare: TOL must be a number >= 0");
  const std::string d = state_dump::compare_runs(argv[1], argv[2], tol);
  std::printf("%s\n", d.empty() ? "same" : d.c_str());
  return d.empty() ? 0 : 1;
}
