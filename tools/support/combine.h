// Combines the per-process output files of a run into one text file per output and stack,
// in global numbering (the combine_output tool).
//
// <dir>/combined/<stack>_<suffix>.txt holds:
//   line 1:     <suffix> <kind> <entity> <count> <nvrt>
//               kind 2D-scalar, 2D-vector, 3D-scalar or 3D-vector; entity node, side or
//               element; count the global entities
//   per record: record <r> <time> <it>
//               then one line per global entity in global order: its number and its values
//               from bottom to top (u v pairs for vectors); a 3-D global output holds levels
//               max(1, kbp00)..nvrt of each node, a 3-D custom output levels 1..nvrt
// Values and times are written with 9 significant digits (ES15.8 after a blank); the
// elevations that every record repeats are not written again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core/misc_modules.h"
#include "tools/support/local_to_global.h"

namespace orvane_tools {

using Entity = misc_modules::CustomEntity;

// One file suffix of the output tables and what its records hold.
struct OutputKind {
  std::string suffix;  // elev.61, hvel.67, ...
  std::string kind;    // 2D-scalar, ...
  Entity entity = Entity::node;
  int components = 1;   // 1 scalar, 2 vector
  bool levels = false;  // values per level
  bool custom = false;  // a custom output: the vector flag follows the step in each record
};

// The global output table with nsed sediment classes, then the custom outputs of the step.
std::vector<OutputKind> output_kinds(int nsed);

// The grid descriptions of every process of a run's outputs folder.
struct Run {
  std::string dir;
  std::vector<LocalToGlobal> ranks;
};
// Reads <dir>/local_to_global_0000 for the number of processes, then every process's file.
Run read_run(const std::string& dir);

// The stacks of which <dir> holds rank 0's file of `kind`, in increasing order.
std::vector<int> stacks_of(const Run& run, const OutputKind& kind);

// Writes <dir>/combined/<stack>_<suffix>.txt from the files of every process; returns the
// largest difference between the copies of an entity that several processes hold. Stops on a
// missing file, a size that is not a whole number of records, processes that disagree on the
// record count, an entity no process covers or an element covered twice.
double combine_stack(const Run& run, const OutputKind& kind, int stack);

// The tool: combine_output <outputs dir> [suffix ...]; every output of the tables present in
// the folder when no suffix is given. Returns the exit code (a refusal stops the program).
int combine_output(int argc, const char* const* argv);

}  // namespace orvane_tools
