// Tracer transport: limiter, sub-step minimum, boundary values, constancy, conservation,
// the settling column, the implicit-upwind limit and decomposition independence.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/transport_TVD.h"
#include "Hydro/transport_TVD_imp.h"
#include "dense_solve.h"
#include "test_support.h"
#include "transport_fixture.h"

using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::Cells;
using orvane_test::Channel;
using transport_test::hash_value;

namespace {

#ifdef ORVANE_FLUX_LIMITER_SUPERBEE
constexpr bool kSuperbee = true;
#else
constexpr bool kSuperbee = false;
#endif

// The four ways of calling the transport: explicit upwind, explicit TVD, implicit vertical
// TVD, and its horizontal-upwind variant.
enum class Scheme { upwind, tvd, imp, imp4 };
const Scheme kAllSchemes[] = {Scheme::upwind, Scheme::tvd, Scheme::imp, Scheme::imp4};
const char* name(Scheme s) {
  switch (s) {
    case Scheme::upwind:
      return "itr_met 1";
    case Scheme::tvd:
      return "itr_met 2";
    case Scheme::imp:
      return "itr_met 3";
    default:
      return "itr_met 4";
  }
}

double run(Scheme s, int it = 1) {
  double dif = -1;
  if (s == Scheme::upwind || s == Scheme::tvd) {
    itr_met = s == Scheme::tvd ? 2 : 1;
    orvane::do_transport_tvd(it, s == Scheme::tvd, ntracers, dif);
  } else {
    itr_met = s == Scheme::imp ? 3 : 4;
    orvane::do_transport_tvd_imp(it, true, ntracers, dif);
  }
  return dif;
}

// A strip of quadrilaterals one cell wide in contiguous blocks per rank, so that every
// interior block's ghosts reach the second tier.
transport_test::Setup strip(int nx, Cells cells = Cells::quad, int ny = 1) {
  transport_test::Setup s;
  s.ch.nx = nx, s.ch.ny = ny, s.ch.cells = cells;
  s.ch.dx = 100, s.ch.dy = 100, s.ch.depth0 = 10, s.ch.nvrt = 6;
  s.ch.open_west = false;
  return s;
}

// Arbitrary side velocities and vertical fluxes of every tracer, from global numbers.
void arbitrary_fluxes(double uscale, double wscale) {
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = uscale * hash_value(islg(j), k, 1);
      sv2(k, j) = uscale * hash_value(islg(j), k, 2);
    }
  for (int i = 1; i <= nea; ++i)
    for (int m = 1; m <= ntracers; ++m)
      for (int k = 1; k <= nvrt; ++k)
        flux_adv_vface(k, m, i) = wscale * area(i) * hash_value(ielg(i), k, m, 3);
}

void diffusion_on() {
  ihdif = 1;
  for (int n = 1; n <= npa; ++n)
    for (int k = 1; k <= nvrt; ++k) {
      dfh(k, n) = 1e-3 * (1.5 + hash_value(iplg(n), k, 4));
      hdif(k, n) = 5 * (1.5 + hash_value(iplg(n), k, 5));
    }
}

void arbitrary_tracers() {
  for (int i = 1; i <= nea2; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntracers; ++m) tr_el(m, k, i) = 10 + 5 * hash_value(ielg2(i), k, m, 6);
}

}  // namespace

// ---------------------------------------------------------------- flux limiter
TEST(TransportLimiter, TableOfRatios) {
  // psi(r) and psi(r) / (2 r) by hand, for both limiters.
  struct Case {
    double r, van_leer, superbee, vl_2r, sb_2r;
  };
  const Case cases[] = {
      {-1, 0, 0, 0, 0},
      {-1e34, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {1, 1, 1, 0.5, 0.5},
      {3, 1.5, 2, 0.25, 1.0 / 3},
      {0.25, 0.4, 0.5, 0.8, 1},
      {0.7, 1.4 / 1.7, 1, 1 / 1.7, 1 / 1.4},
      {1.5, 1.2, 1.5, 0.4, 0.5},
      {100, 200.0 / 101, 2, 1.0 / 101, 0.01},
  };
  for (const Case& c : cases) {
    const double want = kSuperbee ? c.superbee : c.van_leer;
    EXPECT_NEAR(orvane::flux_lim(c.r), want, 1e-15) << "r = " << c.r;
    if (c.r == 0) continue;  // the ratio is never formed for r = 0
    EXPECT_NEAR(orvane::flux_lim_over_2r(c.r), kSuperbee ? c.sb_2r : c.vl_2r, 1e-15)
        << "r = " << c.r;
  }
}

TEST(TransportSubstep, LineWrittenOnlyByLowestRankHoldingTheMinimum) {
  orvane_test::TempDir tmp(true);
  orvane_test::open_run_logs();
  orvane::release(ielg);
  orvane::alloc_or_stop("ielg", ielg, 1);
  ielg(1) = 42;
  dt = 10;
  // Ranks 1 and 2 hold the same smallest candidate; rank 0 a larger one.
  const double cand = myrank == 0 ? 8.0 : 5.0;
  const double dtb = orvane::transport_dtb_reduce(7, 2, cand, true, 1, 3, 1, 6.0);
  const double want = nproc == 1 ? 6.0 : 5.0;
  EXPECT_DOUBLE_EQ(dtb, want);
  // A rank that found nothing never writes, even when it holds the minimum.
  const double dtb2 = orvane::transport_dtb_reduce(8, 1, 2.5, false, 1, 3, 1, 6.0);
  EXPECT_DOUBLE_EQ(dtb2, 2.5);
  // A minimum that is not a number takes the whole remaining time.
  const double dtb3 = orvane::transport_dtb_reduce(9, 1, std::numeric_limits<double>::quiet_NaN(),
                                                   false, 1, 3, 1, 6.0);
  EXPECT_DOUBLE_EQ(dtb3, 6.0);
  orvane::flush_units();
  const auto lines = orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal));
  const std::string line =
      "TVD-upwind dtb info:          7          2         42          3          1"
      "          5.000       0.7000000000E+02";
  if (nproc == 1) {
    // The single rank holds the minimum itself.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line.substr(0, 75) + "          8.000       0.7000000000E+02");
  } else if (myrank == 1) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line);
  } else {
    EXPECT_TRUE(lines.empty()) << lines[0];
  }
  orvane::close_unit(orvane::unit::nonfatal);
  orvane::release(ielg);
}

TEST(TransportSubstep, CourantViolationNamesElementLevelAndTracer) {
  const double sums[2] = {1.0, 3.0};  // inflow sums of tracers 1 and 2
  const orvane::Base1<const double> s(sums, 2);
  ntracers = 2;
  EXPECT_EQ(abort_text([&] { orvane::transport_courant_check(4, 2, 0.3, s); }), "");
  const std::string t = abort_text([&] { orvane::transport_courant_check(4, 2, 0.5, s); });
  EXPECT_EQ(t.rfind(" Courant # condition violated:           4           2", 0), 0u) << t;
  EXPECT_EQ(t.substr(t.size() - 12), "           2") << t;
}

// ---------------------------------------------------------------- scratch arrays
// The scratch is kept while the sizes stay, made anew when they change, and its creation
// failure still stops with the transport's message.
TEST(TransportScratch, KeptOnOneGridRemadeForOtherSizes) {
  orvane_test::TempDir tmp;
  transport_test::build(strip(3));
  orvane::alloc_transport_scratch(false);
  const double* kept = trel_tmp.data();
  EXPECT_FALSE(flux_mod_vface.allocated());
  EXPECT_EQ(abort_text([] { orvane::alloc_transport_scratch(true); }), "");
  EXPECT_EQ(trel_tmp.data(), kept);
  EXPECT_TRUE(flux_mod_vface.allocated() && up_rat_vface.allocated());

  // Other sizes: every array takes the new extents.
  const int nt = ntracers;
  ntracers = nt + 1;
  orvane::alloc_transport_scratch(false);
  EXPECT_EQ(trel_tmp.extent(1), nt + 1);
  EXPECT_EQ(flux_mod_hface.extent(1), nt + 1);
  EXPECT_EQ(orvane::transport_work.s.extent(1), nt + 1);
  EXPECT_FALSE(flux_mod_vface.allocated());
  ntracers = nt;

  orvane::release_transport_scratch();
  EXPECT_FALSE(trel_tmp.allocated() || up_rat_hface.allocated() ||
               orvane::transport_work.iupwind.allocated());
  orvane::alloc_failure_at = 1;
  EXPECT_EQ(abort_text([] { orvane::alloc_transport_scratch(true); }),
            "Transport: fail to allocate");
  orvane::release_transport_scratch();
}

// A call that finds the scratch of an earlier call on the same grid gives bit for bit what
// a call on fresh scratch gives, also where the earlier call was wet and this one is dry, and
// where the earlier call was of the explicit scheme, which makes the scratch without the
// implicit scheme's own arrays.
TEST(TransportScratch, SecondCallOnKeptScratchEqualsFreshCall) {
  orvane_test::TempDir tmp;
  struct Pair {
    Scheme first, sc;
  };
  std::vector<Pair> pairs;
  for (Scheme sc : kAllSchemes) pairs.push_back({sc, sc});
  pairs.push_back({Scheme::tvd, Scheme::imp});
  for (const auto& [first, sc] : pairs) {
    transport_test::Setup s = strip(9);
    s.ch.open_west = true;
    transport_test::build(s);
    for (int b = 1; b <= nope_global; ++b)
      for (int sl = 1; sl <= natrm; ++sl) itrtype(sl, b) = 1, trobc(sl, b) = 0.8;
    auto second_state = [] {
      arbitrary_fluxes(-0.3, 0.02);
      arbitrary_tracers();
      for (int i = 1; i <= nea2; ++i)
        for (int k = 1; k <= nvrt; ++k) tr_el(1, k, i) += hash_value(ielg2(i), k, 7);
      // Dry the elements of every third global column, and their sides.
      for (int i = 1; i <= nea; ++i) idry_e(i) = (ielg(i) % 3 == 0) ? 1 : 0;
      for (int j = 1; j <= nsa; ++j) {
        const int a = isdel(1, j), b = isdel(2, j);
        idry_s(j) = (a <= 0 || idry_e(a) == 1) && (b <= 0 || idry_e(b) == 1) ? 1 : 0;
      }
    };
    arbitrary_fluxes(0.4, 0.01);
    diffusion_on();
    arbitrary_tracers();
    run(first);
    second_state();
    run(sc, 2);
    const std::vector<double> kept = transport_test::gather_tracers();

    orvane::release_transport_scratch();
    for (int i = 1; i <= nea; ++i) idry_e(i) = 0;
    for (int j = 1; j <= nsa; ++j) idry_s(j) = 0;
    second_state();
    run(sc, 2);
    const std::vector<double> fresh = transport_test::gather_tracers();
    ASSERT_EQ(kept.size(), fresh.size());
    for (std::size_t q = 0; q < kept.size(); ++q)
      ASSERT_EQ(kept[q], fresh[q]) << name(first) << " then " << name(sc) << " value " << q;
  }
}

// ---------------------------------------------------------------- tracer count
// Tracers do not interact: with 3, 4 or 5 tracers, where tracer m starts, flows and is
// forced as tracer (m - 1) % 2 + 1 of a call with 2, every tracer ends bit for bit as its
// model, under every scheme, on triangles and quadrilaterals with an open boundary and a
// dry column.
TEST(TransportTracerCount, EachTracerEndsAsWithTwoTracers) {
  orvane_test::TempDir tmp;
  auto model = [](int m) { return (m - 1) % 2 + 1; };
  auto steps = [&](Scheme sc, int nt) {
    transport_test::Setup s = strip(9, Cells::mixed, 2);
    s.ch.open_west = true;
    s.ntracers = nt;
    transport_test::build(s);
    diffusion_on();
    for (int b = 1; b <= nope_global; ++b)
      for (int sl = 1; sl <= natrm; ++sl) itrtype(sl, b) = 1, trobc(sl, b) = 0.8;
    for (int m = 1; m <= nt; ++m)
      for (int b = 1; b <= nope_global; ++b) trth(m, 1, 1, b) = 12.0 + model(m);
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        su2(k, j) = 0.4 * hash_value(islg(j), k, 1);
        sv2(k, j) = 0.4 * hash_value(islg(j), k, 2);
      }
    for (int i = 1; i <= nea; ++i)
      for (int m = 1; m <= nt; ++m)
        for (int k = 1; k <= nvrt; ++k)
          flux_adv_vface(k, m, i) = 0.01 * area(i) * hash_value(ielg(i), k, model(m), 3);
    for (int i = 1; i <= nea2; ++i)
      for (int k = 1; k <= nvrt; ++k)
        for (int m = 1; m <= nt; ++m)
          tr_el(m, k, i) = 10 + 5 * hash_value(ielg2(i), k, model(m), 6);
    for (int i = 1; i <= nea; ++i) idry_e(i) = ielg(i) == 7 ? 1 : 0;
    for (int j = 1; j <= nsa; ++j) {
      const int a = isdel(1, j), b = isdel(2, j);
      idry_s(j) = (a <= 0 || idry_e(a) == 1) && (b <= 0 || idry_e(b) == 1) ? 1 : 0;
    }
    for (int it = 1; it <= 3; ++it) run(sc, it);
    return transport_test::gather_tracers();
  };
  for (Scheme sc : kAllSchemes) {
    const std::vector<double> two = steps(sc, 2);
    const std::size_t nv = nvrt, nel = two.size() / (2 * nv);
    for (int nt : {3, 4, 5}) {
      const std::vector<double> got = steps(sc, nt);
      ASSERT_EQ(got.size(), nel * nv * nt);
      for (std::size_t e = 0; e < nel; ++e)
        for (std::size_t k = 0; k < nv; ++k)
          for (int m = 1; m <= nt; ++m)
            ASSERT_EQ(got[(e * nv + k) * nt + m - 1], two[(e * nv + k) * 2 + model(m) - 1])
                << name(sc) << ", " << nt << " tracers: element " << e + 1 << " level " << k + 1
                << " tracer " << m;
    }
  }
}

// ---------------------------------------------------------------- open-boundary values
TEST(TransportBoundary, InflowValueOfEveryBoundaryType) {
  orvane_test::TempDir tmp;
  transport_test::on_rank0_alone([] {
    transport_test::Setup s = strip(3);
    s.ch.open_west = true;
    s.ntracers = 3;
    transport_test::build(s);
    transport_test::ScratchArrays scratch;
    // The west element and its open side.
    int ie = 0, isd = 0;
    for (int i = 1; i <= ne; ++i)
      for (int jj = 1; jj <= i34(i); ++jj)
        if (isbs(elside(jj, i)) > 0) ie = i, isd = elside(jj, i);
    ASSERT_GT(ie, 0);
    const int k = 3, b = isbs(isd);
    for (int m = 1; m <= 3; ++m) trel_tmp(m, k, ie) = 10.0 * m;
    for (int m = 1; m <= 3; ++m) {
      for (int kk = 1; kk <= nvrt; ++kk)
        for (int p = 1; p <= mnond_global; ++p) trth(m, kk, p, b) = p;
      for (int n = 1; n <= npa; ++n)
        for (int kk = 1; kk <= nvrt; ++kk) tr_nd0(m, kk, n) = kk == k ? 4.0 : 2.0;
    }
    for (int m = 1; m <= 3; ++m) trth(m, 1, 1, b) = 100 + m;  // types 1 and 2 read this entry
    struct Case {
      int type;
      double w;
      double want1;  // tracer 1 (C = 10)
    };
    // Type 3: node values 4 at level k and 2 below, mean 3. Type 4: the side joins the
    // boundary positions 1 and 2, mean 1.5.
    const Case cases[] = {{0, 0.7, 10}, {1, 0.5, 55.5}, {2, 1, 101}, {3, 0.5, 6.5}, {4, 0.4, 6.6}};
    for (const Case& c : cases) {
      for (int sl = 1; sl <= natrm; ++sl) itrtype(sl, b) = c.type, trobc(sl, b) = c.w;
      double v[3] = {-1, -1, -1};
      const orvane::Base1<double> o(v, 3);
      orvane::transport_obc_values(ie, k, isd, o);
      EXPECT_NEAR(o[1], c.want1, 1e-12) << "type " << c.type;
    }
    // Slots may differ: salinity zero-gradient, the sediment tracer from the boundary.
    itrtype(1, b) = 0, itrtype(2, b) = 0, itrtype(5, b) = 1, trobc(5, b) = 1;
    double v[3] = {-1, -1, -1};
    const orvane::Base1<double> o(v, 3);
    orvane::transport_obc_values(ie, k, isd, o);
    EXPECT_DOUBLE_EQ(o[2], 20);
    EXPECT_DOUBLE_EQ(o[3], 103);
    itrtype(2, b) = 5;
    EXPECT_EQ(abort_text([&] { orvane::transport_obc_values(ie, k, isd, o); }),
              " TRASNPORT: INVALID VALUE FOR ITRTYPE:           2           1");
  });
}

// ---------------------------------------------------------------- constancy and conservation
// A uniform tracer stays uniform under arbitrary face fluxes with closed sides, vertical and
// horizontal diffusion and no sources, through every phase and on every decomposition.
TEST(TransportConstancy, UniformTracerStaysUniform) {
  orvane_test::TempDir tmp;
  struct Case {
    double htvd;
    bool open;  // an open boundary of zero gradient at the west end
  };
  const Case cases[] = {{1.0, false}, {1e5, false}, {1.0, true}};
  for (Scheme sc : kAllSchemes) {
    for (const Case& cs : cases) {
      const double htvd = cs.htvd;
      transport_test::Setup st = strip(9);
      st.ch.open_west = cs.open;
      transport_test::build(st);
      arbitrary_fluxes(0.5, 0.02);
      diffusion_on();
      h_tvd = htvd;
      const double c[2] = {3.25, 17.5};
      for (int i = 1; i <= nea2; ++i)
        for (int k = 1; k <= nvrt; ++k)
          for (int m = 1; m <= 2; ++m) tr_el(m, k, i) = c[m - 1];
      run(sc);
      double worst = 0;
      for (int i = 1; i <= nea2; ++i)
        for (int k = 1; k <= nvrt; ++k)
          for (int m = 1; m <= 2; ++m)
            worst = std::max(worst, std::fabs(tr_el(m, k, i) - c[m - 1]) / c[m - 1]);
      EXPECT_LT(worst, 1e-12) << name(sc) << " h_tvd " << htvd << " open " << cs.open;
    }
  }
}

// The mass of a closed basin is kept to round-off over 20 steps of a flow without
// divergence in any layer (from a stream function vanishing on the outline).
TEST(TransportConservation, ClosedBasinMassOverTwentySteps) {
  orvane_test::TempDir tmp;
  for (Scheme sc : kAllSchemes) {
    transport_test::Setup s = strip(6, Cells::mixed, 3);
    transport_test::build(s);
    const double lx = 600, ly = 300;
    auto psi = [&](int n) {
      return 40 * std::sin(M_PI * xnd(n) / lx) * std::sin(M_PI * ynd(n) / ly) *
             (1 + 0.3 * std::cos(2 * M_PI * xnd(n) / lx));
    };
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        const double dpsi = psi(isidenode(2, j)) - psi(isidenode(1, j));
        const double wk = 1 + 0.5 * hash_value(k, 0, 7);  // layer weight
        transport_test::set_side_normal_velocity(j, k,
                                                 wk * dpsi / distj(j) / (zs(2, j) - zs(1, j)));
      }
    diffusion_on();
    arbitrary_tracers();
    orvane_msgp::exchange_e3d_2t_tr(tr_el);
    const double m0 = transport_test::total_mass(1), s0 = transport_test::total_mass(2);
    for (int it = 1; it <= 20; ++it) run(sc, it);
    EXPECT_NEAR(transport_test::total_mass(1) / m0, 1, 1e-13) << name(sc);
    EXPECT_NEAR(transport_test::total_mass(2) / s0, 1, 1e-13) << name(sc);
  }
}

// ---------------------------------------------------------------- divergence-free 3-D flows
// Vertical fluxes that close the budget of every prism with the horizontal face fluxes the
// transport computes from the side velocities, nothing passing the bed or the surface: a flow
// without divergence in any prism when each side's velocities integrate to 0 over the depth.
void close_prism_budgets() {
  transport_test::ScratchArrays scratch;
  orvane::transport_hface_fluxes();
  for (int i = 1; i <= nea; ++i) {
    double f = 0;  // upward flux through the top of prism k
    for (int k = 1; k <= nvrt; ++k) {
      if (k > kbe(i))
        for (int jj = 1; jj <= i34(i); ++jj) f -= ssign(jj, i) * flux_adv_hface(k, elside(jj, i));
      for (int m = 1; m <= ntracers; ++m) flux_adv_vface(k, m, i) = k == nvrt ? 0 : f;
    }
  }
}

// Two quadrilaterals of three prisms: water enters element 2 through its upper two prisms,
// sinks and leaves through its bottom prism, twice as fast, back into element 1, where it
// rises (levels evenly spaced, so the level velocities below integrate to 0).
void overturning_cell() {
  const double u = 2.4;  // several sub-steps: the middle prism of element 2 fills 2.4 times
  for (int j = 1; j <= nsa; ++j) {
    if (isdel(2, j) == 0) continue;
    const double toward2 = ielg(isdel(1, j)) == 1 ? 1 : -1;
    transport_test::set_side_normal_velocity(j, 1, -2 * u * toward2);
    transport_test::set_side_normal_velocity(j, 3, u * toward2);
  }
}

// Arbitrary level velocities on every interior side, less their depth mean.
void sheared_flow() {
  for (int j = 1; j <= nsa; ++j) {
    if (isdel(2, j) == 0) continue;
    double mean = 0;
    for (int k = 1; k <= nvrt; ++k)
      mean += (k == 1 || k == nvrt ? 0.5 : 1.0) * hash_value(islg(j), k, 21);
    mean /= nvrt - 1;
    for (int k = 1; k <= nvrt; ++k)
      transport_test::set_side_normal_velocity(j, k, 2 * (hash_value(islg(j), k, 21) - mean));
  }
}

// In a flow without divergence the horizontal advection of both implicit schemes (itr_met 4
// in its upwind form) keeps a uniform tracer uniform and a tracer with sharp fronts within
// its initial range, however the prisms' horizontal inflow and outflow differ.
TEST(TransportDivergenceFree, UniformStaysUniformAndFrontsStayInRange) {
  orvane_test::TempDir tmp;
  struct Flow {
    const char* what;
    int nx, ny;
    Cells cells;
    int nvrt;
    bool rank0_alone;  // a grid too small to split
    void (*velocities)();
  };
  const Flow flows[] = {
      {"overturning cell", 2, 1, Cells::quad, 4, true, overturning_cell},
      {"sheared flow", 9, 2, Cells::mixed, 6, false, sheared_flow},
  };
  for (const Flow& f : flows) {
    for (Scheme sc : {Scheme::imp, Scheme::imp4}) {
      for (bool uniform : {true, false}) {
        auto one = [&] {
          transport_test::Setup s = strip(f.nx, f.cells, f.ny);
          s.ch.nvrt = f.nvrt;
          transport_test::build(s);
          f.velocities();
          close_prism_budgets();
          // Sharp fronts: tracer 1 is 0 or 5 by column, tracer 2 is 0 below mid-depth, 3 above.
          for (int i = 1; i <= nea2; ++i)
            for (int k = 1; k <= nvrt; ++k) {
              tr_el(1, k, i) = uniform ? 1 : (hash_value(ielg2(i), 31, 0) > 0 ? 5 : 0);
              tr_el(2, k, i) = uniform ? 1 : (2 * k > nvrt ? 3 : 0);
            }
          const double hi[2] = {uniform ? 1.0 : 5.0, uniform ? 1.0 : 3.0};
          for (int it = 1; it <= 3; ++it) run(sc, it);
          double worst = 0, moved = 0;
          for (int i = 1; i <= nea2; ++i)
            for (int k = 1; k <= nvrt; ++k)
              for (int m = 1; m <= 2; ++m) {
                const double c = tr_el(m, k, i);
                if (uniform)
                  worst = std::max(worst, std::fabs(c - 1));
                else
                  worst = std::max({worst, -c, c - hi[m - 1]});
                moved = std::max(moved, std::min(c, hi[m - 1] - c));
              }
          if (uniform) {
            EXPECT_LT(worst, 1e-12) << f.what << ", " << name(sc) << ": uniform tracer";
          } else {
            EXPECT_LT(worst, 1e-12) << f.what << ", " << name(sc) << ": out of range";
            EXPECT_GT(orvane_msgp::allreduce_max(moved, "MPI_Allreduce"), 0.1)
                << f.what << ", " << name(sc) << ": the fronts did not move";
          }
        };
        if (f.rank0_alone)
          transport_test::on_rank0_alone(one);
        else
          one();
      }
    }
  }
}

// ---------------------------------------------------------------- upwind flags
// Where every element is upwind (marked so, or shallower than h_tvd at a node), TVD changes
// nothing: the explicit TVD scheme gives the upwind one and the horizontal advection of
// itr_met 3 with TVD on gives it without TVD, to the last bit, while deep TVD elements do
// change the result. A fully upwind call reduces its sub-step once, so it writes at most one
// dtb line however many sub-steps it takes.
TEST(TransportUpwindFlags, UpwindElementsCarryNoCorrection) {
  orvane_test::TempDir tmp;
  struct Case {
    const char* what;
    int itvd;      // itvd_e of every element
    double htvd;   // h_tvd of the TVD run (the depth is 10 m)
    Scheme tvd;    // scheme with TVD
    Scheme plain;  // the same scheme without TVD
    bool same;     // every element upwind in the TVD run
  };
  const Case cases[] = {
      {"marked upwind", 0, 1.0, Scheme::tvd, Scheme::upwind, true},
      {"shallower than h_tvd", 1, 50.0, Scheme::tvd, Scheme::upwind, true},
      {"deeper than h_tvd", 1, 9.5, Scheme::tvd, Scheme::upwind, false},
      {"marked upwind", 0, 1.0, Scheme::imp, Scheme::imp, true},
      {"shallower than h_tvd", 1, 50.0, Scheme::imp, Scheme::imp, true},
      {"deeper than h_tvd", 1, 9.5, Scheme::imp, Scheme::imp, false},
  };
  auto dtb_lines = [] {
    orvane::flush_units();
    int n = 0;
    for (const std::string& l : orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal)))
      if (l.find("TVD-upwind dtb info:") != std::string::npos) ++n;
    orvane::close_unit(orvane::unit::nonfatal);
    orvane_test::open_run_logs();
    return orvane_msgp::allreduce_sum(n, "MPI_Allreduce");
  };
  for (const Case& c : cases) {
    std::vector<double> got[2];
    int lines[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      transport_test::build(strip(9));
      arbitrary_fluxes(3.0, 0.05);  // strong enough for several sub-steps
      diffusion_on();
      arbitrary_tracers();
      for (int i = 1; i <= nea; ++i) itvd_e(i) = pass == 0 ? c.itvd : 1;
      h_tvd = pass == 0 ? c.htvd : 1e5;  // the second pass: no TVD at all
      (void)dtb_lines();
      run(pass == 0 ? c.tvd : c.plain);
      got[pass] = transport_test::gather_tracers();
      lines[pass] = dtb_lines();
    }
    ASSERT_EQ(got[0].size(), got[1].size());
    std::size_t differ = 0;
    for (std::size_t q = 0; q < got[0].size(); ++q)
      if (got[0][q] != got[1][q]) ++differ;
    if (c.same)
      EXPECT_EQ(differ, 0u) << name(c.tvd) << ", " << c.what;
    else
      EXPECT_GT(differ, got[0].size() / 2) << name(c.tvd) << ", " << c.what;
    EXPECT_GT(lines[0], 1) << name(c.tvd) << ", " << c.what << ": a single sub-step";
    EXPECT_LE(lines[1], 1) << name(c.plain) << " without TVD";
  }
}

// ---------------------------------------------------------------- vertical transport
// Still water, a uniform settling tracer, no diffusion: the interior and bottom prisms keep
// their value, the surface prism loses what settles out of it over the step.
TEST(TransportVertical, StillSettlingColumnChangesOnlyTheSurfacePrism) {
  orvane_test::TempDir tmp;
  transport_test::Setup s = strip(3, Cells::tri);
  s.ntracers = 3;
  transport_test::build(s);
  const double ws = 2e-3;
  wsett(3) = ws;
  for (int i = 1; i <= nea; ++i)
    for (int k = 1; k <= nvrt; ++k) flux_adv_vface(k, 3, i) = -ws * area(i);
  for (int i = 1; i <= nea2; ++i)
    for (int k = 1; k <= nvrt; ++k) tr_el(1, k, i) = 5, tr_el(2, k, i) = 30, tr_el(3, k, i) = 2;
  run(Scheme::imp);
  // No prism limits the step in still water: one sub-step and no dtb line.
  orvane::flush_units();
  for (const std::string& l : orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal)))
    EXPECT_EQ(l.find("TVD-upwind dtb info:"), std::string::npos) << l;
  const double dz = 10.0 / (nvrt - 1);
  for (int i = 1; i <= ne; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      const double want = k == nvrt ? 2 / (1 + ws * dt / dz) : 2.0;
      EXPECT_NEAR(tr_el(3, k, i), want, 1e-13) << "element " << ielg(i) << " level " << k;
      EXPECT_NEAR(tr_el(1, k, i), 5, 1e-13);
      EXPECT_NEAR(tr_el(2, k, i), 30, 1e-13);
    }
}

// With both tolerances 0 every column runs its 50 solves, and the last one is implicit
// upwind: compare with a dense solve of the implicit upwind system.
TEST(TransportVertical, ZeroTolerancesGiveTheImplicitUpwindSolution) {
  orvane_test::TempDir tmp;
  // One quadrilateral, so that every column is one whose limiters keep switching from solve
  // to solve (strong flow through sharp fronts); checked on rank 0 alone.
  transport_test::on_rank0_alone([] {
    transport_test::Setup s = strip(1);
    s.ch.nvrt = 8;
    transport_test::build(s);
    eps1_tvd_imp = 0, eps2_tvd_imp = 0;
    // Columns whose solves are still far apart at the 49th (found by trying fixtures).
    const int seed = 14;
    const double wsc = 1;
    for (int m = 1; m <= 2; ++m)
      for (int k = 1; k <= nvrt; ++k)
        flux_adv_vface(k, m, 1) = wsc * area(1) * hash_value(seed, k, m, 3);
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= 2; ++m)
        tr_el(m, k, 1) = (k + m + seed) % 3 == 0 ? 30.0 : 1.0 + hash_value(seed, k, m, 9);
    const Array3<double> c0 = tr_el;
    run(Scheme::imp);
    const int i = 1;
    for (int m = 1; m <= 2; ++m) {
      const int kb = kbe(i), n = nvrt - kb;
      std::vector<double> a(std::size_t(n * n), 0.0), b(std::size_t(n), 0.0);  // a row-major
      for (int r = 0; r < n; ++r) {
        const int k = kb + 1 + r;
        const double w = dt / ((ze(k, i) - ze(k - 1, i)) * area(i));
        const double ftop = flux_adv_vface(k, m, i), fbot = flux_adv_vface(k - 1, m, i);
        a[r * n + r] = 1;
        b[r] = c0(m, k, i);
        if (k != nvrt && ftop < 0) a[r * n + r] += -ftop * w, a[r * n + r + 1] -= -ftop * w;
        if (k - 1 != kb && fbot > 0) a[r * n + r] += fbot * w, a[r * n + r - 1] -= fbot * w;
      }
      const std::vector<double> x = orvane_test::dense_solve(a, b);
      for (int r = 0; r < n; ++r)
        EXPECT_NEAR(tr_el(m, kb + 1 + r, i), x[r], 1e-11) << "tracer " << m << " row " << r;
    }
  });
}

// Still water, vertical diffusion and a settling velocity of its own for each tracer: every
// column loses exactly what settles out through its surface over the step (wsett dt area
// times the new surface value), whether it holds several wet prisms or one.
TEST(TransportVertical, SettlingOutOfDiffusingColumnsBalancesEachTracer) {
  orvane_test::TempDir tmp;
  struct Case {
    const char* what;
    int wet;  // wet prisms per column, 0 for every level
  };
  const Case cases[] = {{"full columns", 0}, {"one wet prism", 1}};
  const double ws[] = {0, 1e-3, 4e-3};
  for (const Case& c : cases) {
    transport_test::Setup s = strip(4);
    s.ntracers = 3;
    transport_test::build(s);
    diffusion_on();
    ihdif = 0;  // horizontal diffusion would move mass between columns
    if (c.wet > 0) {
      for (int i = 1; i <= nea; ++i) kbe(i) = nvrt - c.wet;
      for (int j = 1; j <= nsa; ++j) kbs(j) = nvrt - c.wet;
    }
    for (int m = 1; m <= 3; ++m) wsett(m) = ws[m - 1];
    arbitrary_tracers();
    const Array3<double> c0 = tr_el;
    run(Scheme::imp);
    for (int i = 1; i <= ne; ++i)
      for (int m = 1; m <= 3; ++m) {
        double before = 0, after = 0;
        for (int k = kbe(i) + 1; k <= nvrt; ++k) {
          const double v = (ze(k, i) - ze(k - 1, i)) * area(i);
          before += v * c0(m, k, i), after += v * tr_el(m, k, i);
        }
        const double out = ws[m - 1] * dt * area(i) * tr_el(m, nvrt, i);
        EXPECT_NEAR(after + out, before, 1e-13 * before)
            << c.what << ", element " << ielg(i) << ", tracer " << m;
      }
  }
}

// A prism of negative height on a flow passing straight up through it leaves its surface
// face without a time bound: the first solve of the column stops on it, even when that solve
// would settle the column (later solves of this fixture meet other stops' conditions too).
TEST(TransportVertical, InvertedSurfacePrismStopsOnItsTimeBound) {
  orvane_test::TempDir tmp;
  transport_test::on_rank0_alone([] {
    transport_test::build(strip(1));
    arbitrary_tracers();
    for (int m = 1; m <= 2; ++m)
      for (int k = 2; k <= nvrt; ++k) flux_adv_vface(k, m, 1) = 0.01 * area(1);
    ze(nvrt, 1) = ze(nvrt - 1, 1) - 0.5;
    eps1_tvd_imp = 0, eps2_tvd_imp = 1e30;
    EXPECT_EQ(abort_text([] { run(Scheme::imp); }), "TRANS_IMP: tmp<=0(1)");
  });
}

// ---------------------------------------------------------------- decomposition
// Any number of processes gives the fields of one process, element by element.
TEST(TransportDecomposition, ProcessesAgreeWithOneProcess) {
  orvane_test::TempDir tmp;
  for (Scheme sc : kAllSchemes) {
    auto prepare = [&](const transport_test::Setup& s) {
      transport_test::build(s);
      arbitrary_fluxes(0.4, 0.01);
      diffusion_on();
      arbitrary_tracers();
      for (int b = 1; b <= nope_global; ++b)
        for (int sl = 1; sl <= natrm; ++sl) itrtype(sl, b) = 1, trobc(sl, b) = 0.8;
      for (int m = 1; m <= ntracers; ++m)
        for (int b = 1; b <= nope_global; ++b) trth(m, 1, 1, b) = 12.0 + m;
    };
    transport_test::Setup s = strip(9);
    s.ch.open_west = true;
    std::vector<double> ref;
    int blk = 0;
    transport_test::on_rank0_alone([&] {
      transport_test::Setup s1 = s;
      s1.owner = [](int) { return 0; };
      prepare(s1);
      for (int it = 1; it <= 3; ++it) run(sc, it);
      ref = transport_test::gather_tracers();
    });
    prepare(s);
    for (int it = 1; it <= 3; ++it) run(sc, it);
    const std::vector<double> got = transport_test::gather_tracers();
    blk = ntracers * nvrt;
    ref.resize(got.size());
    orvane_msgp::mpi_check(MPI_Bcast(ref.data(), int(ref.size()), MPI_DOUBLE, 0, orvane_msgp::comm),
                           "MPI_Bcast");
    double worst = 0;
    for (std::size_t q = 0; q < got.size(); ++q)
      worst = std::max(worst, std::fabs(got[q] - ref[q]) / std::max(1.0, std::fabs(ref[q])));
    EXPECT_LT(worst, 1e-13) << name(sc) << " (" << got.size() / blk << " elements)";
  }
}

// A process whose elements are all dry still meets the others in every sub-step, writes no
// dtb line, and its dry prisms keep their values.
TEST(TransportDecomposition, AllDryProcessTakesPart) {
  orvane_test::TempDir tmp;
  for (Scheme sc : kAllSchemes) {
    transport_test::build(strip(9));
    arbitrary_fluxes(0.6, 0.01);
    arbitrary_tracers();
    const int dry_rank = nproc > 1 ? 1 : -1;
    for (int i = 1; i <= nea; ++i) idry_e(i) = iegrpv(ielg(i)) == dry_rank ? 1 : 0;
    for (int j = 1; j <= nsa; ++j) {
      const int a = isdel(1, j), b = isdel(2, j);
      // Dry when every element of the side inside the domain is dry (< 0: outside).
      idry_s(j) = (a <= 0 || idry_e(a) == 1) && (b <= 0 || idry_e(b) == 1) ? 1 : 0;
    }
    const Array3<double> before = tr_el;
    run(sc);
    for (int i = 1; i <= nea; ++i) {
      if (idry_e(i) != 1) continue;
      for (int k = 1; k <= nvrt; ++k)
        for (int m = 1; m <= ntracers; ++m)
          ASSERT_EQ(tr_el(m, k, i), before(m, k, i)) << name(sc) << " element " << ielg(i);
    }
    orvane::flush_units();
    const auto lines = orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal));
    if (myrank == dry_rank) {
      for (const std::string& l : lines)
        EXPECT_EQ(l.find("TVD-upwind dtb info:"), std::string::npos) << l;
    }
  }
}

// ---------------------------------------------------------------- horizontal diffusion
// On squares of side dx in still water the diffusion number of a face is hdif dt / dx^2; above
// 0.5 the call warns with its own text. A face of no height stops the run.
TEST(TransportDiffusion, DiffusionNumberWarningAndFaceHeight) {
  orvane_test::TempDir tmp;
  struct Case {
    Scheme sc;
    const char* text;
  };
  const Case cases[] = {{Scheme::upwind, "Transport: diffusion # exceeds 0.5:"},
                        {Scheme::tvd, "Transport: diffusion # exceeds 0.5:"},
                        {Scheme::imp, "TRAN_IMP, diffusion # exceeds 0.5:"}};
  for (const Case& c : cases) {
    transport_test::build(strip(6));
    arbitrary_tracers();
    ihdif = 1;
    for (int n = 1; n <= npa; ++n)
      for (int k = 1; k <= nvrt; ++k) hdif(k, n) = 70;  // 70 * 100 / 100^2 = 0.7
    const double dif = run(c.sc, 11);
    EXPECT_NEAR(orvane_msgp::allreduce_max(dif, "MPI_Allreduce"), 0.7, 1e-12) << name(c.sc);
    orvane::flush_units();
    int found = 0;
    for (const std::string& l : orvane_test::read_lines(orvane::unit_path(orvane::unit::nonfatal)))
      if (l.find(c.text) != std::string::npos && l.find("          11") != std::string::npos)
        ++found;
    // Every rank that met the number warns once.
    EXPECT_EQ(found, dif > 0.5 ? 1 : 0) << name(c.sc);
    orvane::close_unit(orvane::unit::nonfatal);
    orvane_test::open_run_logs();
  }

  transport_test::build(strip(6));
  ihdif = 1;
  transport_test::ScratchArrays scratch;
  for (int i = 1; i <= ne; ++i)
    for (int jj = 1; jj <= i34(i); ++jj) {
      const int isd = elside(jj, i);
      if (ic3(jj, i) <= 0) continue;
      zs(3, isd) = zs(2, isd);
      double v[2] = {0, 0}, dmax = 0;
      orvane::DiffusionFaces faces;
      orvane::transport_diffusion_faces(i, faces);
      EXPECT_EQ(abort_text([&] {
                  orvane::transport_hdiff(i, 3, faces, 0.01, 1, 2, orvane::Base1<double>(v, 2),
                                          dmax, "TRAN_IMP: av_h<=0");
                }),
                "TRAN_IMP: av_h<=0");
    }
}

// ---------------------------------------------------------------- columns
// Columns of a single wet prism: one-row systems, and the levels below the bed take the
// prism's value, whatever they held.
TEST(TransportColumns, SingleWetPrismAndFillBelowTheBed) {
  orvane_test::TempDir tmp;
  for (Scheme sc : kAllSchemes) {
    transport_test::build(strip(9));
    arbitrary_fluxes(0.3, 0.01);
    diffusion_on();
    for (int i = 1; i <= nea; ++i) kbe(i) = nvrt - 1;
    for (int j = 1; j <= nsa; ++j) kbs(j) = nvrt - 1;
    for (int i = 1; i <= nea2; ++i)
      for (int k = 1; k <= nvrt; ++k)
        for (int m = 1; m <= 2; ++m) tr_el(m, k, i) = k == nvrt ? 4.0 * m : -99.0;
    run(sc);
    // Explicit upwind refreshes the first ghost tier only.
    const int last = sc == Scheme::upwind ? nea : nea2;
    for (int i = 1; i <= last; ++i)
      for (int k = 1; k <= nvrt; ++k)
        for (int m = 1; m <= 2; ++m)
          ASSERT_NEAR(tr_el(m, k, i), 4.0 * m, 1e-12)
              << name(sc) << " element " << ielg2(i) << " level " << k;
  }
}

// The explicit scheme moves every tracer vertically with the flux of tracer 1.
TEST(TransportColumns, ExplicitSchemeUsesTheVerticalFluxOfTracerOne) {
  orvane_test::TempDir tmp;
  for (Scheme sc : {Scheme::upwind, Scheme::tvd}) {
    transport_test::build(strip(6));
    arbitrary_fluxes(0.3, 0.01);
    for (int i = 1; i <= nea; ++i)
      for (int k = 1; k <= nvrt; ++k) flux_adv_vface(k, 2, i) = -3e-3 * area(i);
    for (int i = 1; i <= nea2; ++i)
      for (int k = 1; k <= nvrt; ++k)
        tr_el(1, k, i) = tr_el(2, k, i) = 10 + 5 * hash_value(ielg2(i), k, 1);
    run(sc);
    for (int i = 1; i <= ne; ++i)
      for (int k = 1; k <= nvrt; ++k)
        ASSERT_EQ(tr_el(2, k, i), tr_el(1, k, i)) << name(sc) << " level " << k;
  }
}

// A neighbour entry outside the augmented domain must name a second-tier element of this
// process.
TEST(TransportColumns, SecondTierLookupRefusesOtherElements) {
  orvane_test::TempDir tmp;
  transport_test::build(strip(9));
  // A resident element is no second-tier element.
  const int g_res = ielg(1);
  EXPECT_EQ(abort_text([&] { orvane::transport_second_tier(-g_res); }),
            orvane::free_format("TVD: element wrong:", 1, nea, nea2));
  if (nproc > 1) {
    const int g_far = myrank == 0 ? 9 : 1;  // at the other end of the strip
    EXPECT_EQ(abort_text([&] { orvane::transport_second_tier(-g_far); }),
              " TVD: element outside:           " + std::to_string(g_far));
  }
  for (int l = nea + 1; l <= nea2; ++l) EXPECT_EQ(orvane::transport_second_tier(-ielg2(l)), l);
}
