// The assembly of the elevation equation: mass and stiffness rows, the right-hand side with
// its conservation, open-boundary radiation and rating curves, structure faces and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/hydraulic_structures.h"
#include "elevation_fixture.h"

namespace {

using namespace orvane_glbl;
using elev_test::abort_text;
using elev_test::Cells;
using elev_test::Channel;
using orvane::eta_rhs, orvane::expl_uv, orvane::hhat, orvane::uvint, orvane::vsource_e;
namespace hs = hydraulic_structures;

constexpr double kTheta = 0.6, kDt = 100;

class ElevationAssembly : public elev_test::ElevationState {
 protected:
  void TearDown() override {
    hs::nhtblocks = 0, hs::block_nudge = 0;
    for (double& c : disch_coef) c = 0;
    ElevationState::TearDown();
  }
  // The channel at rest with the step's inputs of the assembly set: varied positive side
  // depths, no flow, no sources, no bed motion.
  std::string start_at_rest(const Channel& c) {
    const std::string r = start(c);
    if (!r.empty()) return r;
    thetai = kTheta, dt = kDt, imm = 0, ihhat = 0, ihydraulics = 0;
    for (int j = 1; j <= nsa; ++j) hhat(j) = 8 + 0.1 * (islg(j) % 7);
    uvint.fill(0.0), expl_uv.fill(0.0), vsource_e.fill(0.0);
    bdef1.fill(0.0), bdef2.fill(0.0);
    return "";
  }
  // Structures on with one structure and its arrays, all marks 0.
  static void structures_on() {
    ihydraulics = 1, hs::nhtblocks = 1, hs::block_nudge = 0.3;
    orvane::AllocGroup g("test: structure arrays");
    g(isblock_nd, 2, npa)(isblock_el, nea)(isblock_sd, 2, nsa)(dir_block, 3, 1)(vnth_block, 2, 1);
  }
  // Sum over the ball elements of node i of area / node count.
  static double ball_share(int i) {
    double s = 0;
    for (int m = 1; m <= nne(i); ++m) s += area(indel(m, i)) / i34(indel(m, i));
    return s;
  }
  static double row_sum(int i) {
    double s = 0;
    for (int p = 0; p <= nnp(i); ++p) s += sparsem(p, i);
    return s;
  }
  static Channel open_channel(bool west, bool east, Cells cells = Cells::tri) {
    Channel c = elev_test::channel(4, 2, cells);
    c.open_west = west, c.open_east = east;
    return c;
  }
};

// A lake at rest: the stiffness of each row cancels, leaving the lumped mass.
TEST_F(ElevationAssembly, LakeAtRestKeepsItsElevation) {
  for (Cells cells : {Cells::tri, Cells::quad, Cells::mixed}) {
    SCOPED_TRACE(int(cells));
    orvane_test::TempDir tmp;
    ASSERT_EQ(start_at_rest(open_channel(true, false, cells)), "");
    eta2.fill(0.5);
    ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
    for (int i = 1; i <= np; ++i) {
      const double share = ball_share(i);
      EXPECT_NEAR(row_sum(i), share, 1e-12 * share) << iplg(i);
      EXPECT_NEAR(eta_rhs(i), 0.5 * share, 1e-12 * share) << iplg(i);
    }
  }
}

// Summed over all nodes, the right-hand side holds the mass of the old elevation and the
// bed motion of the triangles (quadrilaterals take none) plus the source volume: the flow
// terms are divergences and cancel on a closed grid.
TEST_F(ElevationAssembly, RightHandSideConservesVolume) {
  constexpr double kSource = 3.5;  // [m3 s-1]
  for (Cells cells : {Cells::tri, Cells::quad, Cells::mixed}) {
    SCOPED_TRACE(int(cells));
    orvane_test::TempDir tmp;
    ASSERT_EQ(start_at_rest(elev_test::channel(4, 3, cells)), "");
    for (int i = 1; i <= npa; ++i) {
      eta2(i) = 0.1 * std::sin(xnd(i) / 50) + 0.05 * ynd(i) / 80;
      bdef2(i) = 0.01 * std::cos(xnd(i) / 70), bdef1(i) = 0.002;
    }
    for (int j = 1; j <= nsa; ++j) uvint(1, j) = std::sin(islg(j)), uvint(2, j) = 0.3 * islg(j);
    for (int e = 1; e <= nea; ++e) {
      expl_uv(1, e) = 0.01 * ielg(e), expl_uv(2, e) = -0.02 * (ielg(e) % 5);
      vsource_e(e) = ielg(e) == 5 ? kSource : 0;
    }
    ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
    const auto rhs = by_global_node([](int i) { return eta_rhs(i); });
    double got = 0;
    for (double v : rhs) got += v;
    double want = 0;
    for (int e = 1; e <= ne; ++e) {
      const int n = i34(e);
      for (int r = 1; r <= n; ++r) {
        const int q = elnode(r, e);
        want += area(e) / n * (eta2(q) + (n == 3 ? bdef2(q) - bdef1(q) : 0));
      }
    }
    want = orvane_msgp::allreduce_sum(want, "MPI_Allreduce") + kDt * kSource;
    EXPECT_NEAR(got, want, 1e-10 * std::abs(want));
  }
}

// The old elevation enters through the same mass and stiffness as the new one: with the
// right-hand side at theta = 1 being the mass term M eta alone, the stiffness part at theta
// is -(1 - theta) / theta times the matrix's stiffness (A - M) applied to eta.
TEST_F(ElevationAssembly, ExplicitStiffnessMatchesTheImplicitOne) {
  for (Cells cells : {Cells::tri, Cells::quad}) {
    SCOPED_TRACE(int(cells));
    orvane_test::TempDir tmp;
    ASSERT_EQ(start_at_rest(elev_test::channel(4, 3, cells)), "");
    for (int i = 1; i <= npa; ++i) eta2(i) = 0.1 * std::sin(xnd(i) / 60) * std::cos(ynd(i) / 90);
    const auto assemble = [](double theta) {
      thetai = theta;
      EXPECT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
    };
    assemble(1);
    std::vector<double> mass(std::size_t(np) + 1);
    for (int i = 1; i <= np; ++i) mass[std::size_t(i)] = eta_rhs(i);
    assemble(kTheta);
    for (int i = 1; i <= np; ++i) {
      double a_eta = sparsem(0, i) * eta2(i);
      for (int p = 1; p <= nnp(i); ++p) a_eta += sparsem(p, i) * eta2(indnd(p, i));
      const double m = mass[std::size_t(i)];
      EXPECT_NEAR(eta_rhs(i) - m, -(1 - kTheta) / kTheta * (a_eta - m), 1e-10 * std::abs(m))
          << iplg(i);
    }
  }
}

// Radiation and rating-curve sides couple their two nodes alike: the matrix stays
// symmetric, and every process holding a node builds the same row.
TEST_F(ElevationAssembly, MatrixIsSymmetricAndAgreesAcrossProcesses) {
  for (Cells cells : {Cells::tri, Cells::quad}) {
    SCOPED_TRACE(int(cells));
    orvane_test::TempDir tmp;
    ASSERT_EQ(start_at_rest(open_channel(true, true, cells)), "");
    ifltype(1) = -1, ifltype(2) = -2;
    clen(2) = 160;
    disch_coef[1] = 2, disch_coef[2] = 0.5, disch_coef[3] = 0.1, disch_coef[4] = 0.01;
    for (int i = 1; i <= npa; ++i) eta2(i) = 0.2 + 0.001 * xnd(i), eta_mean(i) = 0.1;
    ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");

    const std::vector<double> a = dense_matrix();
    const std::size_t n = std::size_t(np_global);
    double scale = 0;
    for (double v : a) scale = std::max(scale, std::abs(v));
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < r; ++c)
        EXPECT_NEAR(a[r * n + c], a[c * n + r], 1e-12 * scale) << r + 1 << " " << c + 1;

    // The smallest and largest of each entry over the processes holding the row.
    constexpr double kBig = std::numeric_limits<double>::max();
    std::vector<double> lo(n * (n + 1), kBig), hi(n * (n + 1), -kBig);
    for (int i = 1; i <= np; ++i) {
      const std::size_t r = std::size_t(iplg(i) - 1);
      std::vector<double> row(n + 1, 0.0);
      row[r] = sparsem(0, i);
      for (int p = 1; p <= nnp(i); ++p) row[std::size_t(iplg(indnd(p, i)) - 1)] = sparsem(p, i);
      row[n] = eta_rhs(i);
      for (std::size_t c = 0; c <= n; ++c) {
        lo[r * (n + 1) + c] = std::min(lo[r * (n + 1) + c], row[c]);
        hi[r * (n + 1) + c] = std::max(hi[r * (n + 1) + c], row[c]);
      }
    }
    orvane_msgp::allreduce_min(std::span<double>(lo), "MPI_Allreduce");
    orvane_msgp::allreduce_max(std::span<double>(hi), "MPI_Allreduce");
    for (std::size_t k = 0; k < lo.size(); ++k)
      EXPECT_NEAR(hi[k], lo[k], 1e-12 * scale) << k / (n + 1) + 1 << " " << k % (n + 1) + 1;
  }
}

// A radiation side adds 2 theta dt sqrt(g h) L / 6 to the diagonal of each of its nodes and
// theta dt C (2 eta_mean(i) + eta_mean(other)) to the right-hand side.
TEST_F(ElevationAssembly, FlatherSideAddsItsDiagonal) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(start_at_rest(open_channel(true, false)), "");
  for (int i = 1; i <= npa; ++i) eta_mean(i) = 0.05 + 0.01 * iplg(i);
  uth.fill(0.0), vth.fill(0.0);  // no mean flow through the radiation sides
  ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
  std::vector<double> diag0(std::size_t(np) + 1), rhs0(std::size_t(np) + 1);
  for (int i = 1; i <= np; ++i)
    diag0[std::size_t(i)] = sparsem(0, i), rhs0[std::size_t(i)] = eta_rhs(i);
  ifltype(1) = -1;
  ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
  for (int i = 1; i <= np; ++i) {
    double diag = 0, rhs = 0;
    for (int j = 1; j <= nsa; ++j) {
      const int a = isidenode(1, j), b = isidenode(2, j);
      if (isbs(j) != 1 || (a != i && b != i)) continue;
      const double c = std::sqrt(9.81 * dps(j)) * distj(j) / 6;
      diag += 2 * kTheta * kDt * c;
      rhs += kTheta * kDt * c * (2 * eta_mean(i) + eta_mean(a == i ? b : a));
    }
    EXPECT_NEAR(sparsem(0, i) - diag0[std::size_t(i)], diag, 1e-9) << iplg(i);
    EXPECT_NEAR(eta_rhs(i) - rhs0[std::size_t(i)], rhs, 1e-9) << iplg(i);
  }
}

// The face of a structure next to an interior node, by hand: q = sigma (n . uvint), the
// explicit part of q and the implicit part relaxed toward the face velocity.
TEST_F(ElevationAssembly, StructureFaceByHand) {
  struct Case {
    const char* name;
    int face;
    double dir_sign;  // 0: a direction whose dot product with the normal is -0
    double sigma;
  };
  const Case cases[] = {{"along the flow, face 1", 1, 1, 1},
                        {"against the flow, face 1", 1, -1, -1},
                        {"along the flow, face 2", 2, 1, -1},
                        {"against the flow, face 2", 2, -1, 1},
                        {"dot product -0, face 1", 1, 0, -1}};
  constexpr double kU = 2, kV = -1, kVn = 0.4;
  orvane_test::TempDir tmp;
  ASSERT_EQ(start_at_rest(elev_test::channel(4, 2)), "");
  structures_on();
  int a = 0;
  for (int i = 1; i <= np && a == 0; ++i)
    if (isbnd(1, i) == 0) a = i;
  ASSERT_GT(a, 0);
  const int ie = indel(1, a), id = iself(1, a), n = i34(ie);
  const int s = elside(nxq(n - 2, id, n), ie);
  uvint(1, s) = kU, uvint(2, s) = kV;
  vnth_block(1, 1) = kVn, vnth_block(2, 1) = -kVn;
  ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
  const double rhs0 = eta_rhs(a);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    isblock_nd(1, a) = 1, isblock_sd(1, s) = 1, isblock_sd(2, s) = cs.face;
    for (int k = 1; k <= 3; ++k)
      dir_block(k, 1) =
          cs.dir_sign != 0 ? cs.dir_sign * sframe(k, 1, s) : std::copysign(0.0, -sframe(k, 1, s));
    ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
    const double q = cs.sigma * (snx(s) * kU + sny(s) * kV), l = distj(s);
    const double h = zs(nvrt, s) - zs(kbs(s), s), vn = cs.face == 1 ? kVn : -kVn;
    const double want = -(1 - kTheta) * kDt * l * q / 2 -
                        kTheta * kDt * (l / 2 * 0.3 * vn * (3 - 2 * cs.face) * h + l / 2 * 0.7 * q);
    EXPECT_NEAR(eta_rhs(a) - rhs0, want, 1e-9);
  }
  // Every element blocked: rows without boundary or face terms are empty.
  isblock_nd.fill(0), isblock_el.fill(1);
  ASSERT_EQ(abort_text([] { orvane::elevation_assembly(1); }), "");
  for (int i = 1; i <= np; ++i) {
    EXPECT_EQ(eta_rhs(i), 0.0);
    EXPECT_EQ(row_sum(i), 0.0);
  }
}

TEST_F(ElevationAssembly, NegativeDepthWarnsOnceThenStopsWithIhhat) {
  orvane_test::TempDir tmp;
  ASSERT_EQ(start_at_rest(elev_test::channel(4, 2)), "");
  hhat.fill(-1.0);
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_EQ(abort_text([] { orvane::elevation_assembly(3); }), "");
  orvane::flush_units();
  const auto lines =
      orvane_test::read_lines("outputs/nonfatal_" + orvane::rank4(orvane_msgp::myrank));
  const auto count = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind(" Modified depth < 0:", 0) == 0;
  });
  EXPECT_EQ(count, 1);
  ihhat = 1;
  EXPECT_EQ(abort_text([] { orvane::elevation_assembly(3); }),
            orvane::free_format("Impossible hhat:", -1.0));
}

// Each fault is made on every process where it applies; a process without it goes through.
TEST_F(ElevationAssembly, EveryStopHasItsText) {
  const auto first_open_node = [] {
    for (int i = 1; i <= np; ++i)
      if (isbnd(1, i) >= 1) return i;
    return 0;
  };
  const auto first_interior_node = [] {
    for (int i = 1; i <= np; ++i)
      if (isbnd(1, i) == 0) return i;
    return 0;
  };
  struct Case {
    const char* name;
    Channel grid;
    std::function<std::string()> fault;  // the expected text, "" where the fault is not made
  };
  const Case cases[] = {
      {"triangle neighbour missing", open_channel(false, false),
       [] {
         for (int p = 1; p <= nnp(1); ++p) indnd(p, 1) = -999;
         return std::string("STEP: failed to find (9)");
       }},
      {"quadrilateral neighbour missing", open_channel(false, false, Cells::quad),
       [] {
         for (int p = 1; p <= nnp(1); ++p) indnd(p, 1) = -999;
         return std::string("STEP: failed (9.1)");
       }},
      {"end of ball not on the boundary", open_channel(true, false),
       [&] {
         const int i = first_open_node();
         if (i == 0) return std::string();
         const int ie = indel(1, i), id = iself(1, i), n = i34(ie);
         elside(nxq(n - 1, id, n), ie) = elside(nxq(n - 2, id, n), ie);
         return std::string("Impossible 79");
       }},
      {"radiation without a mean elevation", open_channel(true, false),
       [&] {
         ifltype(1) = -1;
         eta_mean.fill(-99.0);
         return std::string(first_open_node() ? "Mismatch 1" : "");
       }},
      {"radiation side without depth", open_channel(true, false),
       [&] {
         ifltype(1) = -1;
         eta_mean.fill(0.0);
         for (int j = 1; j <= nsa; ++j)
           if (isbs(j) == 1) dps(j) = -1;
         const int i = first_open_node();
         return i ? orvane::free_format("Negative depth at Flather bnd:", i, -1.0) : "";
       }},
      {"negative rating curve", open_channel(true, false),
       [&] {
         ifltype(1) = -2, clen(1) = 160, disch_coef[1] = -1;
         eta2.fill(0.0);
         const int i = first_open_node();
         return i ? orvane::free_format("bar{f}<0 at discharge bnd:", i, 10.0, -1.0 / 160, 0.0)
                  : "";
       }},
      {"structure side away from the node", open_channel(false, false),
       [&] {
         structures_on();
         const int a = first_interior_node();
         if (a == 0) return std::string();
         isblock_nd(1, a) = 1;
         const int ie = indel(1, a), id = iself(1, a), n = i34(ie);
         elside(nxq(n - 2, id, n), ie) = elside(id, ie);  // the side facing the node
         return std::string("MAIN: impossible 51");
       }},
      {"structure face shallower than h0", open_channel(false, false),
       [&] {
         structures_on();
         const int a = first_interior_node();
         if (a == 0) return std::string();
         const int ie = indel(1, a), id = iself(1, a), n = i34(ie);
         const int s = elside(nxq(n - 2, id, n), ie);
         isblock_nd(1, a) = 1, isblock_sd(1, s) = 1, isblock_sd(2, s) = 1;
         zs(nvrt, s) = zs(kbs(s), s);
         return std::string("MAIN: hydrau. dep<h0");
       }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    orvane_test::TempDir tmp;
    ASSERT_EQ(start_at_rest(cs.grid), "");
    const std::string want = cs.fault();
    EXPECT_EQ(abort_text([] { orvane::elevation_assembly(1); }), want);
    ihydraulics = 0, hs::nhtblocks = 0;
    orvane::release(isblock_nd, isblock_el, isblock_sd, dir_block, vnth_block);
  }
}

}  // namespace
