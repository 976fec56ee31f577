// Bed load formulas and the Exner bed change.
#include "Sediment/sed_bedload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"
#include "Sediment/sed_init.h"
#include "grid_fixture.h"
#include "sed_test_grid.h"
#include "test_support.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_test::abort_text;

namespace {

const double kTan30 = 0.5773502691896257;

// One wet element of depth 10 m at rest, one sand class.
struct Element {
  explicit Element(double d50)
      : grid({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{1, 2, 3}}), sed({d50}, {2650}, 1, 0.4) {
    orvane::sed_alloc();
    dt = 10;
    sed_angle = kTan30;
    smgd = (2650.0 / 1000 - 1) * 9.81 * d50;
    angleu = 1, anglev = 0, dzdx = dzdy = 0;
    tau_ce(1) = 0.0002;
  }
  ~Element() { dt = 0; }
  orvane_test::TempDir tmp;
  sed_test::LocalGrid grid;
  sed_test::SedSetup sed;
};

TEST(SedBedloadVr, HandComputedTransport) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    double d50, ua, fx;  // fx per step of 10 s, flow along x on a flat bed
  } cases[] = {
      // ucrc = 0.19 d^0.1 log10(4 h / d) = 0.42975; me = 10.0224
      {"fine sand", 0.0002, 1.0, 1.0934197e-4},
      {"5e-4 m takes the coarse row", 0.0005, 1.0, 1.6252932e-4},
      {"below the critical velocity", 0.0002, 0.4, 0},
      {"no current", 0.0002, 0.0, 0},
  };
  for (const auto& c : cases) {
    Element el(c.d50);
    orvane_glbl::dave(1) = c.ua;
    orvane::sed_bedload_vr(1, 1, orvane_glbl::dave);
    EXPECT_NEAR(fx_r(1), c.fx, 1e-6 * c.fx + 1e-20) << c.what;
    EXPECT_EQ(fy_r(1), 0) << c.what;
  }
  for (const double d : {5e-5, 2e-3}) {
    Element el(d);
    orvane_glbl::dave(1) = 1;
    const std::string msg = abort_text([] { orvane::sed_bedload_vr(1, 1, orvane_glbl::dave); });
    EXPECT_EQ(msg.substr(0, 33), " Sediment diameter out of range: ") << d;
  }
}

TEST(SedBedloadVr, SlopeCorrections) {
  ONE_PROCESS_ONLY();
  const double flat = 1.0934197e-4;
  struct Case {
    const char* what;
    double dzdx, dzdy, bustr;
    double fx, fy;
  } cases[] = {
      {"flat", 0, 0, 0.0004, flat, 0},
      // Along the flow the slope saturates at 0.9 tan 30: 10 / cos(atan(0.9 tan 30)).
      {"steep downslope", 10, 0, 0.0004, flat * 11.2694277, 0},
      {"steep upslope", -10, 0, 0.0004, flat * 0.59312777, 0},
      // Across the flow: 1.5 sqrt(tau_ce / |tau|) * 0.1 turns the transport to greater depth.
      {"cross slope", 0, 0.1, 0.0004, flat, flat * 0.10606602},
      {"cross slope without stress", 0, 0.1, 0, flat, 0},
  };
  for (const auto& c : cases) {
    Element el(0.0002);
    orvane_glbl::dave(1) = 1;
    dzdx = c.dzdx, dzdy = c.dzdy;
    bustr(1) = c.bustr;
    orvane::sed_bedload_vr(1, 1, orvane_glbl::dave);
    EXPECT_NEAR(fx_r(1), c.fx, 1e-6 * std::abs(c.fx)) << c.what;
    EXPECT_NEAR(fy_r(1), c.fy, 1e-6 * std::abs(c.fy) + 1e-20) << c.what;
  }
}

TEST(SedBedloadVr, NotANumberStops) {
  ONE_PROCESS_ONLY();
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string msg;  // whole message, or its start when it ends in '*'
  } cases[] = {
      {"time step", [nan] { dt = nan; }, " FX_r0 is NaN*"},
      // The slope factor inf / inf is not a number while the slope angle atan(0.1) is
      // finite; without stress the message shows that angle.
      {"slope factor", [inf] { sed_angle = inf, dzdx = 0.1; },
       "FX_r NaN nea:    1 bustr: 0.00000000E+00 bvstr: 0.00000000E+00 cff: 0.00000000E+00"
       " cff1: 0.00000000E+00 cff2: 0.99668652E-01"},
      // A stress that is not a number is not below the threshold of the cross-slope step.
      {"stress", [nan] { bustr(1) = nan; }, "FX_r NaN nea:    1 bustr:            NaN*"},
  };
  for (const auto& c : cases) {
    Element el(0.0002);
    orvane_glbl::dave(1) = 1;
    c.spoil();
    const std::string msg = abort_text([] { orvane::sed_bedload_vr(1, 1, orvane_glbl::dave); });
    if (c.msg.back() == '*')
      EXPECT_EQ(msg.substr(0, c.msg.size() - 1), c.msg.substr(0, c.msg.size() - 1)) << c.what;
    else
      EXPECT_EQ(msg, c.msg) << c.what;
  }
}

TEST(SedBedloadMpm, ShieldsOfTheKinematicStress) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    double tau_wc, au, av, fx, fy;
  } cases[] = {
      // theta = 0.002 / (1.65 g d) = 0.12356, theta_c = 0.018534, d = 1 mm
      {"above critical", 0.002, 0.6, 0.8, 2.0785557e-4, 2.7714076e-4},
      {"at critical", 0.0003, 0.6, 0.8, 0, 0},
      {"below critical", 0.0001, 1, 0, 0, 0},
      {"no stress direction", 0.002, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Element el(0.001);
    tau_ce(1) = 0.0003;
    tau_wc(1) = c.tau_wc;
    angleu = c.au, anglev = c.av;
    orvane::sed_bedload_mpm(1, 1);
    EXPECT_NEAR(fx_r(1), c.fx, 1e-6 * c.fx + 1e-20) << c.what;
    EXPECT_NEAR(fy_r(1), c.fy, 1e-6 * c.fy + 1e-20) << c.what;
  }
}

// ---------------------------------------------------------------- bed change on a channel

// Sets up the bed and runs one class's bed change with the transport flux(x, y) of each
// element (at its centre). Open-boundary nodes of the west column are held at 0.
struct BedChange {
  Array1<double> rhs, hbed, dz;
  void run(const std::function<std::pair<double, double>(double, double)>& flux, bool hold_west) {
    orvane::sed_alloc();
    orvane::sed_init();
    nstp = 1, nnew = 2;
    for (int i = 1; i <= npa; ++i) {
      lbc_sed(i) = hold_west && std::abs(xnd(i)) < 1e-9;
      bc_sed(i) = lbc_sed(i) ? 0.0 : -9999.0;
    }
    for (int e = 1; e <= nea; ++e) {
      const auto [fx, fy] = flux(xctr(e), yctr(e));
      fx_r(e) = fx, fy_r(e) = fy;
    }
    ASSERT_TRUE(rhs.allocate(npa) && hbed.allocate(npa) && dz.allocate(npa));
    orvane::bedchange_bedload(1, 1, 100, 2000, 1e-14, rhs, hbed, dz);
  }
};

struct Basin {
  explicit Basin(bool open_west) {
    c.nx = 6;
    c.ny = 3;
    c.cells = orvane_gridgen::Cells::mixed;
    c.open_west = open_west;
    orvane_test::write_channel(c);
    sed_test::uniform_bed_files(c);
  }
  orvane_test::TempDir tmp;
  orvane_gridgen::Channel c;
};

// The model state of the channel split over the processes, all wet, rough_p = 0.001.
struct WetState {
  WetState() {
    for (int i = 1; i <= npa; ++i) rough_p(i) = 0.001;
  }
  sed_test::ModelState state{4};
};

// Bed volume change sum over nodes of (row sum of the mass matrix) * dz, over all processes.
double volume_change(const Array1<double>& dz) {
  double v = 0, tot = 0;
  for (int i = 1; i <= np; ++i) {
    if (ipgl.head(iplg(i)).rank != orvane_msgp::myrank) continue;
    bool first = true;  // count an interface node on its lowest rank only
    for (const auto& en : ipgl.entries(iplg(i)))
      if (en.rank < orvane_msgp::myrank) first = false;
    if (!first) continue;
    double rs = 0;
    for (int j = 0; j <= nnp(i); ++j) rs += mcoefd(j, i);
    v += rs * dz(i);
  }
  MPI_Allreduce(&v, &tot, 1, MPI_DOUBLE, MPI_SUM, orvane_msgp::comm);
  return tot;
}

TEST(SedBedchange, ZeroAndUniformTransport) {
  struct Case {
    const char* what;
    double fx, fy;
  } cases[] = {{"no transport", 0, 0}, {"uniform transport", 0.003, -0.001}};
  for (const auto& c : cases) {
    Basin basin(false);
    orvane_test::setup_exchange([](int ie) { return (ie * 5) % orvane_msgp::nproc; });
    WetState wet;
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    BedChange b;
    b.run([&](double, double) { return std::pair{c.fx, c.fy}; }, false);
    double maxdz = 0;
    for (int i = 1; i <= npa; ++i) maxdz = std::max(maxdz, std::abs(b.dz(i)));
    if (c.fx == 0) {
      EXPECT_EQ(maxdz, 0) << c.what;
      for (int e = 1; e <= nea; ++e) {
        EXPECT_EQ(bed_mass(1, e, nnew, 1), bed_mass(1, e, nstp, 1)) << c.what;
        EXPECT_EQ(bed(1, e, ithck), 1.0) << c.what;
      }
    } else {
      EXPECT_GT(maxdz, 1e-4) << c.what;  // the boundary nodes move
      EXPECT_NEAR(volume_change(b.dz), 0, 1e-15) << c.what;
    }
    // Interior nodes of a uniform flux have no net transport.
    for (int i = 1; i <= np; ++i)
      if (isbnd(1, i) == 0 && nne(i) > 0 && std::abs(xnd(i)) > 1e-9 &&
          std::abs(xnd(i) - 6) > 1e-9 && std::abs(ynd(i)) > 1e-9 && std::abs(ynd(i) - 3) > 1e-9) {
        EXPECT_NEAR(b.rhs(i), 0, 1e-17) << c.what << " node " << iplg(i);
      }
  }
  orvane_msgp::msgp_reset();
}

TEST(SedBedchange, MassAndThicknessAgreeAndProcessCountsAgree) {
  Basin basin(true);
  // Transport growing eastward: erosion everywhere but at the held west column.
  const auto flux = [](double x, double y) { return std::pair{0.002 * x, 0.0003 * y}; };
  std::vector<double> par;
  {
    orvane_test::setup_exchange([](int ie) { return (ie * 5) % orvane_msgp::nproc; });
    WetState wet;
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    BedChange b;
    b.run(flux, true);
    for (int e = 1; e <= nea; ++e) {
      const double dthick = 1.0 - bed(1, e, ithck);
      const double dmass = bed_mass(1, e, nstp, 1) - bed_mass(1, e, nnew, 1);
      EXPECT_NEAR(dmass, dthick * 2650 * (1 - 0.4), 1e-9) << "element " << ielg(e);
    }
    for (int i = 1; i <= npa; ++i) EXPECT_TRUE(!lbc_sed(i) || b.dz(i) == 0) << "held node";
    par = sed_test::gather_nodes([&](int i) { return b.dz(i); });
  }
  orvane_msgp::msgp_reset();

  // The one-process reference on every rank, each in a directory of its own.
  sed_test::SoloProcess solo;
  orvane_test::TempDir own(true);
  sed_test::uniform_bed_files(basin.c);
  sed_test::LocalGrid grid(sed_test::channel_nodes(basin.c), orvane_gridgen::elements(basin.c));
  sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
  BedChange b;
  b.run(flux, true);
  solo.restore();
  double big = 0;
  for (int ig = 1; ig <= np_global; ++ig) {
    EXPECT_NEAR(par[ig - 1], b.dz(ig), 1e-12) << "node " << ig;
    big = std::max(big, std::abs(b.dz(ig)));
  }
  EXPECT_GT(big, 1e-3);
}

TEST(SedBedchange, ErosionEmptiesTheTopLayerAndAbsentClassStays) {
  ONE_PROCESS_ONLY();
  struct Case {
    const char* what;
    double scale, frac;
    bool empty, unchanged;
  } cases[] = {
      {"erosion beyond the layer", 3.0, 1.0, true, false},
      {"class absent from the top layer", 0.002, 0.0, false, true},
  };
  for (const auto& c : cases) {
    Basin basin(true);
    sed_test::LocalGrid grid(sed_test::channel_nodes(basin.c), orvane_gridgen::elements(basin.c));
    sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
    BedChange b;
    const double s = c.scale;
    orvane::sed_alloc();
    orvane::sed_init();
    nstp = 1, nnew = 2;
    for (int e = 1; e <= nea; ++e) {
      bed_frac(1, e, 1) = c.frac;
      fx_r(e) = s * xctr(e);
      fy_r(e) = 0;
    }
    for (int i = 1; i <= npa; ++i) {
      lbc_sed(i) = std::abs(xnd(i)) < 1e-9;
      bc_sed(i) = lbc_sed(i) ? 0.0 : -9999.0;
    }
    ASSERT_TRUE(b.rhs.allocate(npa) && b.hbed.allocate(npa) && b.dz.allocate(npa));
    EXPECT_EQ(
        abort_text([&] { orvane::bedchange_bedload(1, 1, 100, 2000, 1e-14, b.rhs, b.hbed, b.dz); }),
        "");
    int emptied = 0;
    for (int e = 1; e <= nea; ++e) {
      if (bed(1, e, ithck) == 0) {
        ++emptied;
        EXPECT_EQ(bed_mass(1, e, nnew, 1), 0) << c.what;
      }
      if (c.unchanged) {
        EXPECT_EQ(bed(1, e, ithck), 1.0) << c.what;
        EXPECT_EQ(bed_mass(1, e, nnew, 1), bed_mass(1, e, nstp, 1)) << c.what;
      }
    }
    EXPECT_EQ(emptied > 0, c.empty) << c.what;
  }
}

}  // namespace

namespace {

TEST(SedBedchange, WetNodeWithoutWetElementStops) {
  ONE_PROCESS_ONLY();
  Basin basin(true);
  sed_test::LocalGrid grid(sed_test::channel_nodes(basin.c), orvane_gridgen::elements(basin.c));
  sed_test::SedSetup sed({0.0002}, {2650}, 1, 0.4);
  orvane::sed_alloc();
  orvane::sed_init();
  for (int e = 1; e <= nea; ++e) idry_e(e) = 1;
  Array1<double> rhs, hbed, dz;
  ASSERT_TRUE(rhs.allocate(npa) && hbed.allocate(npa) && dz.allocate(npa));
  EXPECT_EQ(abort_text([&] { orvane::bedchange_bedload(1, 1, 100, 2000, 1e-14, rhs, hbed, dz); }),
            "SEDIMENT: (2)");
  // With the nodes dry too nothing moves.
  for (int i = 1; i <= npa; ++i) idry(i) = 1;
  for (int i = 1; i <= npa; ++i) lbc_sed(i) = false;
  EXPECT_EQ(abort_text([&] { orvane::bedchange_bedload(1, 1, 100, 2000, 1e-14, rhs, hbed, dz); }),
            "");
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(dz(i), 0);
}

}  // namespace
