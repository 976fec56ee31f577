// Set-ups shared by the tests of the turbulence closures and the horizontal viscosity: a
// small channel on every process with fresh model state, the same water column at every node,
// the two-equation closure's constants through the initialisation's own closure stage, and
// the last line of the run log.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "test_support.h"
#include "wetdry_fixture.h"

namespace closure_test {

// A 3 x 1 channel of triangles with `levels` levels on every process (two elements each at
// three processes) and fresh model state; then every node gets the column: wet, bed at
// -depth, surface at 0 with levels evenly spaced, dp = depth, density 1000, at rest.
inline void setup_columns(int levels, double depth) {
  using namespace orvane_glbl;
  orvane_test::Channel c;
  c.nx = 3, c.ny = 1, c.dx = c.dy = 100, c.depth0 = depth, c.nvrt = levels;
  orvane_test::setup_wetdry_channel(c);
  for (int i = 1; i <= npa; ++i) {
    idry(i) = 0, kbp(i) = 1, dp(i) = depth, eta2(i) = 0;
    for (int k = 1; k <= nvrt; ++k) {
      znl(k, i) = -depth + depth * (k - 1) / (nvrt - 1);
      prho(k, i) = 1000;
      uu2(k, i) = vv2(k, i) = 0;
    }
  }
}

// The channel through initialisation stages 3 to 6 on every process (element blocks, or
// elements dealt round the processes one by one with `scattered`, or the ranks `owner` gives
// global elements when set) with `tracers` tracers, then its levels at rest (eta2 = 0): the
// geometry (dldxy, side centres, ...) as a run has it.
inline void setup_channel_state(const orvane_test::Channel& c, bool scattered = false,
                                int tracers = 2, std::function<int(int ie)> owner = {}) {
  using namespace orvane_glbl;
  orvane::init_state_reset();
  orvane_test::write_channel(c);
  ntracers = tracers, h0 = 0.01;
  indvel = 1, inunfl = 0;  // as a grid with quadrilaterals needs
  orvane::init_owner_hook = [scattered, owner] {
    const int n = orvane_msgp::nproc, count = orvane_test::hgrid_element_count();
    orvane_test::set_owners([scattered, n, count, owner](int ie) {
      if (owner) return owner(ie);
      return scattered ? (ie - 1) % n : orvane_test::block_owner(ie, count, n);
    });
  };
  orvane_test::open_run_logs();
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  orvane::init_geometry();
  orvane::init_owner_hook = nullptr;
  eta2.fill(0);
  orvane::levels0(0, 0);
}

// Calls f(i) for every node of this process, ghosts included.
inline void each_node(const std::function<void(int)>& f) {
  for (int i = 1; i <= orvane_glbl::npa; ++i) f(i);
}

// itur 3 with the method and stability functions given and the diffusivity limits lo, hi at
// every node, set as initialisation sets them (its closure stage reads diffmin.gr3 and
// diffmax.gr3); no Kriging, sponge or TVD file is read.
inline void init_two_eq(const char* method, const char* functions, double lo, double hi,
                        double length_scale = 0.5) {
  using namespace orvane_glbl;
  itur = 3, mid = method, stab = functions, xlsc0 = length_scale;
  inter_mom = 0, inu_elev = inu_uv = 0, itr_met = 1;
  const auto file = [](const char* name, double v) {
    std::string t = std::string(name) + "\n" + std::to_string(ne_global) + ' ' +
                    std::to_string(np_global) + '\n';
    for (int k = 1; k <= np_global; ++k)
      t += std::to_string(k) + " 0 0 " + orvane_gridgen::num(v) + '\n';
    orvane_test::write_shared(name, t);
  };
  file("diffmin.gr3", lo);
  file("diffmax.gr3", hi);
  orvane::init_closure();
}

// "" when got(k, i) matches want[k - 1] to 1e-12 relative at every level of every node
// here (a want that is not a number is not checked), else the first mismatch (tests never leave the
// other processes waiting in a collective).
inline std::string mismatch(const char* name, const std::function<double(int, int)>& got,
                            const std::vector<double>& want) {
  for (int i = 1; i <= orvane_glbl::npa; ++i)
    for (int k = 1; k <= orvane_glbl::nvrt; ++k) {
      const double w = want[std::size_t(k - 1)], g = got(k, i);
      if (!std::isnan(w) && !(std::fabs(g - w) <= 1e-12 * std::fabs(w)))
        return std::string(name) + " at node " + std::to_string(i) + " level " + std::to_string(k) +
               ": " + orvane_gridgen::num(g) + ", not " + orvane_gridgen::num(w);
    }
  return "";
}

// The run log's last line on rank 0 ("" elsewhere).
inline std::string last_log_line() {
  orvane::flush_units();
  if (orvane_msgp::myrank != 0) return "";
  const auto l = orvane_test::read_lines("mirror.out");
  return l.empty() ? "" : l.back();
}

}  // namespace closure_test
