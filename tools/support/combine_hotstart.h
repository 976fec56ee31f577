// Turns the restart files that every process wrote at one step, <dir>/<step>_<rank4>_hotstart
// (layout in Hydro/step_hotstart.h), into the global hotstart.in a hot start reads, through
// the one writer of that file (tools/support/hotstart_file.h).
//
// Each process's counts come from its <dir>/local_to_global_<rank4>, nvrt and the tracers of
// each module from its line 1, nbed from record N + 2 of its restart file. Entities are written
// in global order; a node or side that several processes hold is taken from the lowest rank.
// Group 6 puts sediment class c in column irange_tr(1, 5) + c - 1, the other columns 0.
#pragma once

#include <string>

namespace orvane_tools {

// Writes `file` from the restart files of `step` in `dir`; returns the largest difference
// between the copies of an entity that several processes hold. Stops with "combine_hotstart:
// <reason>" on a missing or short file, a file whose size is not that of its counts, header
// flags other than 0, 0, 1, 0, processes that differ in time, step, stack or nbed, or an
// entity no process holds.
double combine_restart(const std::string& dir, int step, const std::string& file);

// The tool: combine_hotstart <outputs dir> <step> <file>. Returns the exit code (a refusal
// stops the program).
int combine_hotstart(int argc, const char* const* argv);

}  // namespace orvane_tools
