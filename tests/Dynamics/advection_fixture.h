// Set-up of the momentum-advection tests: a channel in metres through initialisation stages 3
// to 6, the side neighbours and property values of stage 10, the trajectory records of stage
// 12 and the cold start of stage 14, then the prologue of step 1; a prescribed flow; owner
// tables that cut the channel across.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/init_tail_fixture.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_advection.h"
#include "test_support.h"

namespace advection_test {

using orvane_test::Cells;
using orvane_test::Channel;

// A channel of nx by ny cells of 100 m, open at both ends, 10 m deep everywhere.
inline Channel channel(int nx, int ny, Cells cells, int nvrt = 4) {
  Channel c;
  c.nx = nx, c.ny = ny, c.cells = cells, c.open_west = c.open_east = true;
  c.dx = c.dy = 100, c.nvrt = nvrt, c.depth0 = 10;
  return c;
}

// Owners by stripes across the channel: the element whose centre lies at x belongs to
// process floor((x - x0) / width) mod nproc.
inline std::function<int(int)> stripes(const Channel& c, double width) {
  std::vector<int> own;
  for (const auto& el : orvane_gridgen::elements(c)) {
    double xs = 0;
    for (int n : el) {
      double x, y;
      orvane_gridgen::node_xy(c, (n - 1) % (c.nx + 1), (n - 1) / (c.nx + 1), x, y);
      xs += x / double(el.size());
    }
    own.push_back(int(std::floor((xs - c.x0) / width)) % orvane_msgp::nproc);
  }
  return [own](int ie) { return own[std::size_t(ie - 1)]; };
}

struct Vel {
  double u, v, w;
};
using Flow = std::function<Vel(double x, double y, double z)>;

class Advection : public orvane_test::InitTail {
 protected:
  void SetUp() override {
    using namespace orvane_glbl;
    InitTail::SetUp();
    rnday = 1, ihfskip = 860, ishapiro = 0, ihdif = 0;
    orvane_init_mod::nadv = 1, orvane_init_mod::ncor = 0;
    it_main = 0, iths_main = 0;
    dtb_min = 10, dtb_max = 50, velmin_btrack = 1e-4, btrack_nudge = 0.01, ihydlg = 0;
    s1_mxnbt = 1, iupwind_mom = 0, inter_mom = 0, ibtrack_test = 0;
  }
  void TearDown() override {
    orvane::step_release();
    InitTail::TearDown();
  }

  // Writes the channel's set-up and runs it to the prologue of step 1; the abort text or "".
  std::string prepare(const Channel& c, const Owner& owner) {
    write_setup(c);
    orvane_test::write_shared("rough.gr3", ic_text([](int) { return 0.001; }));
    const std::string err = run(owner, false, [] {
      int nt = 0;
      orvane::init_property_files(nt);
      orvane::init_inter_btrack();
    });
    if (!err.empty()) return err;
    return orvane_test::abort_text([] { orvane::step_prologue(1); });
  }

  // The flow at the sides' and nodes' levels and the elements' vertical velocity.
  static void set_flow(const Flow& f) {
    using namespace orvane_glbl;
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        const Vel q = f(xcj(j), ycj(j), zs(k, j));
        su2(k, j) = q.u, sv2(k, j) = q.v;
      }
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) {
        const Vel q = f(xnd(i), ynd(i), znl(k, i));
        uu2(k, i) = q.u, vv2(k, i) = q.v, ww2(k, i) = q.w;
      }
    for (int e = 1; e <= nea; ++e)
      for (int k = 1; k <= nvrt; ++k) we(k, e) = f(xctr(e), yctr(e), ze(k, e)).w;
  }

  // The lines of mirror.out that begin with `start` (rank 0; none elsewhere).
  static std::vector<std::string> mirror_lines(const std::string& start) {
    std::vector<std::string> r;
    if (orvane_msgp::myrank != 0) return r;
    orvane::flush_units();
    for (const auto& l : orvane_test::read_lines("mirror.out"))
      if (l.rfind(start, 0) == 0) r.push_back(l);
    return r;
  }
};

}  // namespace advection_test
