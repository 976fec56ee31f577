// Fixture of the forcing stages of the step (4 to 9): the 4 x 3 channel of the boundary tests
// (open boundaries of 4 and 3 nodes) with injected owners through initialisation stages 3 to 6,
// bctides.in and its histories through stages 7 to 9 (each test writes them), then steps of
// the stages under test, each after the step's prologue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/bnd_channel.h"
#include "Hydro/history_files.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Step/step_fixture.h"
#include "grid_fixture.h"
#include "test_support.h"

namespace forcing_test {

using Owner = std::function<int(int)>;

// The channel of the boundary tests: open boundary 1 has the 4 west nodes (top to bottom),
// boundary 2 the 3 lower east nodes.
inline const auto& kWest = orvane_test::kBndChannelWest;
constexpr double kDy = 80;     // cell size across the channel [m]
constexpr double kDepth = 10;  // its depth [m]

inline Owner blocks() {
  return [](int ie) {
    return orvane_test::block_owner(ie, orvane_test::hgrid_element_count(), orvane_msgp::nproc);
  };
}

// Rows of cells dealt round the processes: every boundary cut into pieces.
inline Owner rows() {
  return [](int ie) { return (ie - 1) / 8 % orvane_msgp::nproc; };
}

// bctides.in with the tidal-potential lines `tidal` (none by default), the frequencies M2 and
// S2, then the blocks of the two boundaries.
inline std::string bctides(const std::string& blocks, const std::string& tidal = "0 50.\n") {
  return "forcing test start\n" + tidal + "2\nM2\n1.4e-4 1 0\nS2\n1.5e-4 0.9 30\n2\n" + blocks;
}

class ForcingGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace orvane_glbl;
    step_test::reset_step_parameters();
    indvel = 1, inunfl = 0, iflux = 0, nonhydro = 0, prmsl_ref = 101000, ics = 1;
    rearth_eq = rearth_pole = 6378206.4;
    dt = 100, h0 = 0.01, ihydraulics = 0, ibtrack_test = 0, ntip = 0, nbfr = 0;
    iths_main = 0, nchi = 0, ihconsv = 0, iwind_form = 0, step_nu_tr = 0, time_nu_tr = 0;
    orvane::mxnbt = 4;
    modules(1, 1, 0);
  }
  void TearDown() override {
    orvane::step_release();
    orvane::init_owner_hook = nullptr;
    orvane::init_bnd_reset();
    orvane::init_state_reset();
    step_test::reset_step_parameters();
  }

  // Tracer slots TEM, SAL and SED with these counts, none nudged.
  static void modules(int tem, int sal, int sed) {
    orvane_test::bnd_channel_modules(tem, sal, sed);
    for (int k = 1; k <= orvane_glbl::natrm; ++k) orvane_glbl::inu_tr[k] = 0;
  }

  // The channel (10 m deep) with `levels` levels through stages 3 to 6.
  static void grid(int levels = 3, const Owner& owner = blocks()) {
    orvane::step_release();
    orvane_test::bnd_channel_grid(levels, owner);
  }

  // Stages 7 to 9 afresh on bctides.in and the histories written; the abort text or "".
  static std::string boundaries() {
    orvane::init_bnd_reset();
    return orvane_test::abort_text([] {
      orvane::init_boundary_conditions();
      orvane::init_time_histories();
      orvane::init_structures_sources();
    });
  }

  // Step it: the prologue's work arrays and ramps, then `stages`; the abort text or "". The
  // work arrays stay until the next step or the end of the test.
  static std::string step(int it, const std::function<void(int)>& stages) {
    orvane::step_release();
    return orvane_test::abort_text([&] {
      orvane::step_prologue(it);
      stages(it);
    });
  }

  // Local node of global node g, 0 when this process does not hold it.
  static int local_node(int g) { return orvane_glbl::local_of(orvane_glbl::ipgl, g); }
};

}  // namespace forcing_test
