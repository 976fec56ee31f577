/*
 * Puts a grid into the working directory and drives the model's own grid set-up on it, with a test
 * function deciding which rank owns each element. The setup_grid overload taking a function does
 * the work, and the text, vector and exchange variants prepare their input and end up there. The
 * results live in the model's globals, so a later call works on what an earlier one left. The grid
 * files must exist first, because the owner table is sized from hgrid.gr3.
 */
#include "grid_fixture.h"

#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "test_support.h"

namespace orvane_test {

void write_channel(const Channel& c) {
  write_shared("hgrid.gr3", orvane_gridgen::hgrid_text(c));
  write_shared("vgrid.in", orvane_gridgen::vgrid_text(c));
}

void open_run_logs() {
  using namespace orvane;
  if (orvane_msgp::myrank == 0) {
    if (!unit_is_open(unit::mirror))
      (void)open_unit(unit::mirror, "mirror.out", FileStatus::replace);
    if (!unit_is_open(unit::fatal_errors))
      (void)open_unit(unit::fatal_errors, "fatal_errors.11", FileStatus::replace);
  }
  if (!unit_is_open(unit::nonfatal)) {
    const std::string p = "outputs/nonfatal_" + rank4(orvane_msgp::myrank);
    (void)open_unit(unit::nonfatal, p, FileStatus::replace);
  }
}

int hgrid_element_count() {
  orvane::FreeReader rd;
  std::string title;
  int ne = 0, np = 0;
  if (!rd.open("hgrid.gr3") || !rd.read_line(title) || !rd.read(ne, np)) return 0;
  return ne;
}

void setup_grid(const std::function<int(int ie)>& owner, int ics, bool full) {
  using namespace orvane_glbl;
  orvane_glbl::ics = ics;
  // The index tables do not depend on the grid files, so an allocated nxq lets a second set-up in
  // the same process skip them.
  if (!nxq.allocated()) init_index_tables();
  open_run_logs();
  orvane::aquire_vgrid();
  set_owners(owner);
  orvane::aquire_hgrid(full);
}

void set_owners(const std::function<int(int ie)>& owner) {
  using orvane_glbl::iegrpv;
  const int n = hgrid_element_count();
  iegrpv.deallocate();
  // A count of 0, which also stands for an unreadable file, still gives a table of one entry, and
  // owner is then not called.
  orvane::alloc_or_stop("fixture: iegrpv", iegrpv, n > 0 ? n : 1);
  for (int ie = 1; ie <= n; ++ie) iegrpv(ie) = owner(ie);
}

std::string setup_grid_text(const std::string& hgrid, const std::string& vgrid,
                            const std::function<int(int ie)>& owner, bool full) {
  write_shared("hgrid.gr3", hgrid);
  write_shared("vgrid.in", vgrid);
  return abort_text([&] { setup_grid(owner, 1, full); });
}

void setup_grid(const std::vector<int>& owners, int ics) {
  setup_grid([&](int ie) { return owners[std::size_t(ie - 1)]; }, ics);
}

void setup_exchange(const std::function<int(int ie)>& owner, int ics) {
  orvane_msgp::msgp_reset();
  setup_grid(owner, ics);
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();
}

int block_owner(int ie, int ne_global, int nproc) {
  // With 10 elements on 3 ranks, elements 1 to 4 give 0, 5 to 7 give 1 and 8 to 10 give 2. The
  // product is formed in long long so that it cannot overflow int.
  return int((long long)(ie - 1) * nproc / ne_global);
}

}  // namespace orvane_test
