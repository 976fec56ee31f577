// The baroclinic force of stage 13: element gradients of the density anomaly, the steep-step
// rule, the side forces integrated from the surface, the barotropic case and every stop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "elevation_fixture.h"

namespace {

using namespace orvane_glbl;
using elev_test::abort_text;
using elev_test::Cells;
using elev_test::Channel;

class BaroclinicForce : public elev_test::ElevationState {
 protected:
  // Linear equation of state: density eos_a T + eos_b.
  static constexpr double kEosA = -0.2, kEosB = 1000;
  static void linear_density() { ieos_type = 1, eos_a = kEosA, eos_b = kEosB; }
};

// An element with a side on one of the channel's end walls (x = 0 or x = xmax).
bool on_end_wall(int e, double xmax) {
  for (double wall : {0.0, xmax}) {
    int on = 0;
    for (int m = 1; m <= i34(e); ++m) on += std::abs(xnd(elnode(m, e)) - wall) < 1e-9;
    if (on >= 2) return true;
  }
  return false;
}

// Temperature linear in x along a closed channel with a sloping bed: away from the end walls
// the gradient is eos_a dT/dx, and bcc its integral from the surface down.
TEST_F(BaroclinicForce, TemperatureLinearInXGivesItsGradientAndIntegral) {
  struct Case {
    const char* name;
    double dtdx;  // [C m-1]
    Cells cells;
  };
  const Case cases[] = {{"uniform", 0, Cells::tri},
                        {"linear triangles", 0.01, Cells::tri},
                        {"linear quadrilaterals", 0.01, Cells::quad},
                        {"linear mixed", -0.02, Cells::mixed}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    Channel c = elev_test::channel(6, 2, cs.cells);
    c.depth_x = 0.01;
    const double xmax = c.nx * c.dx;
    ASSERT_EQ(start(
                  c, [](int ie) { return (ie * 5) % orvane_msgp::nproc; }, linear_density,
                  [&](double x) { return 20 + cs.dtdx * x; }),
              "");
    hw_depth = 1e6, hw_ratio = 0.5, ibc = 0, nonhydro = 0;
    ASSERT_EQ(abort_text(orvane::baroclinic_force), "");

    const double grad = kEosA * cs.dtdx;
    // A uniform field has no gradient at the end walls either.
    const auto off_walls = [&](int e) { return cs.dtdx == 0 || !on_end_wall(e, xmax); };
    for (int e = 1; e <= nea; ++e) {
      if (!off_walls(e)) continue;
      for (int k = kbe(e) + 1; k <= nvrt; ++k) {
        EXPECT_NEAR(dr_dxy(1, k, e), grad, 1e-12) << ielg(e) << " " << k;
        EXPECT_NEAR(dr_dxy(2, k, e), 0, 1e-12) << ielg(e) << " " << k;
      }
    }
    for (int j = 1; j <= nsa; ++j) {
      const int e1 = isdel(1, j), e2 = isdel(2, j);
      // A ghost side may have an element outside this process's domain.
      if (e1 <= 0 || e2 < 0 || !off_walls(e1) || (e2 != 0 && !off_walls(e2))) continue;
      EXPECT_EQ(bcc(1, nvrt, j), 0.0);
      EXPECT_EQ(bcc(2, nvrt, j), 0.0);
      for (int k = kbs(j); k < nvrt; ++k) {
        const double want = -9.81e-3 * grad * (zs(nvrt, j) - zs(k, j));
        EXPECT_NEAR(bcc(1, k, j), want, 1e-13) << islg(j) << " " << k;
        EXPECT_NEAR(bcc(2, k, j), 0, 1e-13) << islg(j) << " " << k;
      }
    }
  }
}

TEST_F(BaroclinicForce, BarotropicRunZeroesBccAndKeepsGradients) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(start(elev_test::channel(4, 1), blocks(), linear_density), "");
  dr_dxy.fill(7.0);
  bcc.fill(3.0);
  ibc = 1;
  ASSERT_EQ(abort_text(orvane::baroclinic_force), "");
  for (double v : dr_dxy) ASSERT_EQ(v, 7.0);
  for (double v : bcc) ASSERT_EQ(v, 0.0);
}

// A deep element (bed -10 m) beside a shelf element (bed -5 m), anomaly alpha x of the
// element centres, uniform in height. In a 100 m by 100 m channel of one row of triangles the
// deep element 3 has centre (500/3, 100/3); across its side 1 lies the shelf element 6 at
// (700/3, 200/3), across side 2 element 4 at (400/3, 200/3), side 3 is the south wall. Below
// the shelf's bed side 1 carries no difference: the pairs (1, 2), (2, 3), (3, 1) then give
// (alpha/3, -2 alpha/3), (alpha, 0) and (0, 0), of mean (4 alpha/9, -2 alpha/9).
TEST_F(BaroclinicForce, SteepStepRuleDropsTheShelfBelowItsBed) {
  constexpr double kAlpha = 0.01;
  struct Case {
    const char* name;
    double depth_limit, ratio;
    bool rule;
  };
  const Case cases[] = {{"rule on", 1, 0.1, true},
                        {"deep element shallower than hw_depth", 20, 0.1, false},
                        {"step smaller than hw_ratio", 1, 0.6, false}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    Channel c = elev_test::channel(4, 1);
    c.dx = c.dy = 100;
    ASSERT_EQ(start(c), "");
    const double deep[] = {-10, -7.5, -5, -2.5, 0}, shelf[] = {-5, -5, -5, -2.5, 0};
    const int shelf_e = local_of(iegl, 6);
    for (int e = 1; e <= nea; ++e) {
      const double* z = e == shelf_e ? shelf : deep;
      kbe(e) = e == shelf_e ? 3 : 1;
      for (int k = 1; k <= nvrt; ++k) {
        ze(k, e) = z[k - 1];
        erho(k, e) = 1000 + kAlpha * xctr(e);
        rho_mean(k, e) = 0;
      }
    }
    hw_depth = cs.depth_limit, hw_ratio = cs.ratio, ibc = 0;
    ASSERT_EQ(abort_text(orvane::baroclinic_force), "");

    const int e = local_of(iegl, 3);
    if (e == 0 || e > ne) continue;
    for (int k = 2; k <= nvrt; ++k) {
      const bool below_shelf = k <= 3 && cs.rule;
      EXPECT_NEAR(dr_dxy(1, k, e), below_shelf ? 4 * kAlpha / 9 : kAlpha, 1e-13) << k;
      EXPECT_NEAR(dr_dxy(2, k, e), below_shelf ? -2 * kAlpha / 9 : 0, 1e-13) << k;
    }
    if (shelf_e >= 1 && shelf_e <= ne) {
      // The shallow side of the step keeps the deep neighbour.
      for (int k = 4; k <= nvrt; ++k) EXPECT_NEAR(dr_dxy(1, k, shelf_e), kAlpha, 1e-13) << k;
    }
  }
}

// Each fault is made at the first resident element or side of every process, which all
// stop with the text of their own element.
TEST_F(BaroclinicForce, EveryStopHasItsText) {
  struct Case {
    const char* name;
    Cells cells;
    std::function<void()> fault;
    std::function<std::string()> text;
  };
  const auto first_neighbour_side = [] {
    for (int l = 1; l <= i34(1); ++l)
      if (ic3(l, 1) > 0) return l;
    return 0;
  };
  const Case cases[] = {
      {"neighbour outside", Cells::tri, [] { ic3(1, 1) = -7; },
       [] { return std::string("MAIN: bcc neighbor outside"); }},
      {"neighbour at the same centre", Cells::tri,
       [&] {
         const int f = ic3(first_neighbour_side(), 1);
         xctr(f) = xctr(1), yctr(f) = yctr(1);
       },
       [&] {
         // The first side pair (l, next side) holding the zero vector.
         const int l0 = first_neighbour_side();
         return orvane::free_format("MAIN: baroc. failure (2):", ielg(1), l0 == 1 ? 1 : l0 - 1,
                                    kbe(1) + 1);
       }},
      {"all vectors parallel", Cells::tri,
       [] {
         // Neighbour centres straight north of the element, wall sides along x.
         for (int l = 1; l <= i34(1); ++l) {
           const int f = ic3(l, 1);
           if (f > 0) xctr(f) = xctr(1), yctr(f) = yctr(1) + 10 * l;
         }
         for (int m = 1; m <= i34(1); ++m) ynd(elnode(m, 1)) = 0, xnd(elnode(m, 1)) = 10 * m;
       },
       [] { return orvane::free_format("MAIN: baroc. failure (3):", ielg(1), kbe(1) + 1); }},
      {"wet side between dry elements", Cells::tri,
       [] {
         for (int m = 1; m <= 2; ++m)
           if (isdel(m, 1) > 0) idry_e(isdel(m, 1)) = 1;
       },
       [] { return std::string("MAIN: impossible 101"); }},
      {"qnon gradient beside a quadrilateral", Cells::mixed,
       [] {
         // The step's work arrays of nonhydro = 1.
         orvane::step_release();
         nonhydro = 1;
         orvane::step_prologue(1);
       },
       [] { return std::string(" hgrad_nodes: quadrilateral element not supported:"); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    ASSERT_EQ(start(elev_test::channel(6, 2, cs.cells)), "");
    hw_depth = 1e6, hw_ratio = 0.5, ibc = 0;
    cs.fault();
    const std::string got = abort_text(orvane::baroclinic_force);
    EXPECT_EQ(got.substr(0, cs.text().size()), cs.text());
    nonhydro = 0;
  }
}

}  // namespace
