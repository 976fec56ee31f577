// Test helper: writes a small channel grid into the working directory and runs the grid
// set-up (vertical grid, then the full horizontal grid) with an owner table given by the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/gridgen.h"

namespace orvane_test {

using orvane_gridgen::Cells;
using orvane_gridgen::Channel;

// Rank 0 writes hgrid.gr3 and vgrid.in for the channel, then all ranks meet.
void write_channel(const Channel& c);

// Rank 0 opens mirror.out and fatal_errors.11, every rank outputs/nonfatal_<rank>, as
// initialisation does before the grid is read (units already open are left alone).
void open_run_logs();

// Number of elements in line 2 of hgrid.gr3 of the working directory.
int hgrid_element_count();

// iegrpv(ie) = owner(ie) for every element of hgrid.gr3 in the working directory (0-based
// ranks), made anew.
void set_owners(const std::function<int(int ie)>& owner);

// Runs aquire_vgrid and aquire_hgrid(full) on every rank with iegrpv(ie) = owner(ie)
// (0-based ranks), without the partitioner. ics is set from the argument.
void setup_grid(const std::function<int(int ie)>& owner, int ics = 1, bool full = true);
void setup_grid(const std::vector<int>& owners, int ics = 1);  // owners[ie - 1]

// The grid files given as text, then setup_grid with the owners; returns the abort text
// ("" when the set-up went through).
std::string setup_grid_text(const std::string& hgrid, const std::string& vgrid,
                            const std::function<int(int ie)>& owner, bool full = true);

// setup_grid, then the neighbour tables and exchange datatypes (msgp_tables, msgp_init),
// after clearing those of an earlier grid.
void setup_exchange(const std::function<int(int ie)>& owner, int ics = 1);

// Contiguous blocks of elements per rank, the simplest split that gives every rank some.
int block_owner(int ie, int ne_global, int nproc);

}  // namespace orvane_test
