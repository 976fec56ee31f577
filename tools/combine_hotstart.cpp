// combine_hotstart <outputs dir> <step> <file>: the restart files every process of a run wrote
// at one step, in one global hotstart.in for a hot start (tools/support/combine_hotstart.h).
// A refusal prints its reason and exits nonzero.
#include "tools/support/combine_hotstart.h"

int main(int argc, char** argv) {
  return orvane_tools::combine_hotstart(argc, argv);
}
