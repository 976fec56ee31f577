// The grid description every process writes at the start of a run,
// outputs/local_to_global_<rank4>: the numbering of its resident entities and what a reader of
// its output files needs (levels, bottom level of each node, tracer counts).
#pragma once

#include <string>
#include <vector>

namespace orvane_tools {

struct LocalToGlobal {
  std::string path;
  int ne_global = 0, np_global = 0, nvrt = 0, nproc = 0;
  int ntrs[10] = {};            // tracers of module slots 1..10, at [slot - 1]
  std::vector<int> ielg, iplg;  // global element, node of local entity i, at [i - 1]
  std::vector<int> islg;        // global side of local side i, at [i - 1]
  std::vector<int> kbp00;       // bottom level of each resident node, at [i - 1]
  int nrec = 0, nspool = 0, kz = 0;
  double output_interval = 0;  // dt nspool [s]
};

// Reads <dir>/local_to_global_<rank4>; a missing file or a line it cannot use stops the run
// with a message naming the file (and line).
LocalToGlobal read_local_to_global(const std::string& dir, int rank);

}  // namespace orvane_tools
