// combine_output <outputs dir> [suffix ...]: the per-process output files of a run in one
// text file per output and stack, <dir>/combined/<stack>_<suffix>.txt (layout in
// tools/support/combine.h). A refusal prints its reason and exits nonzero.
#include "tools/support/combine.h"

int main(int argc, char** argv) {
  return orvane_tools::combine_output(argc, argv);
}
