// The node lists and the per-node scatter, the set-up of wind and pressure and their values
// at a model time, on the real grid sequence split over the processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/cf_variables.h"
#include "NetCDF/cf_fixture.h"
#include "grid_fixture.h"

namespace {

using namespace cf_variables;
using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_test::abort_text;
using orvane_test::CfDir;
using orvane_test::CfField;

// A channel of 6 x 2 cells of half a degree from (20 E, 50 N), split in blocks.
orvane_test::Channel channel() {
  // This gives 7 x 3 = 21 nodes, from 20 to 23 E and 50 to 51 N.
  orvane_test::Channel c;
  c.nx = 6, c.ny = 2, c.dx = c.dy = 0.5, c.x0 = 20, c.y0 = 50, c.lonlat = true;
  return c;
}

// Has to run before anything that uses np, npa, np_global or iplg, such as Values or
// put_node_files.
void set_up_channel() {
  const orvane_test::Channel c = channel();
  orvane_test::write_channel(c);
  // The 12 cells make 24 elements, hence 2 * nx * ny as the total to share out among the
  // processes.
  orvane_test::setup_grid(
      [&](int ie) { return orvane_test::block_owner(ie, 2 * c.nx * c.ny, nproc); }, 2);
}

// Longitude and latitude [degrees] of global node g of the channel.
void node_deg(int g, double& lon, double& lat) {
  // Nodes are numbered from 1 along each row of nx + 1 = 7, then row by row: g = 9 has 8 % 7 = 1
  // and 8 / 7 = 1, so it lies at (20.5, 50.5).
  const orvane_test::Channel c = channel();
  lon = c.x0 + c.dx * ((g - 1) % (c.nx + 1));
  lat = c.y0 + c.dy * ((g - 1) / (c.nx + 1));
}

// Fields bilinear in longitude and latitude [degrees] (so exact at the nodes), 10 per record
// apart; the pressure in hPa.
double u_of(int r, double lon, double lat) {
  // The lon * lat term is still reproduced exactly by bilinear interpolation, but not by a scheme
  // linear on triangles. Record 1 at (20, 50) gives 2 + 60 - 50 + 100 + 10 = 122.
  return 2 + 3 * lon - lat + 0.1 * lon * lat + 10 * r;
}
double v_of(int r, double lon, double lat) {
  return -1 + 0.5 * lon + 2 * lat + 10 * r;
}
// Record 1 at (20, 50) gives 1033.5 hPa, which the readers must return as 103350 Pa.
double p_of(int r, double lon, double lat) {
  return 1000 + lon + 0.25 * lat + r;
}

// Wind.nc and Bulk.nc on a 1-degree grid around the channel, records every 6 hours from
// 2000-01-01.
void put_grid_files(const CfDir& dir) {
  // The grid reaches a degree beyond the channel on each side, so each node has a full cell around
  // it and none needs extrapolation.
  const std::vector<double> lons = {19, 20, 21, 22, 23, 24}, lats = {49, 50, 51, 52};
  auto at = [&](double (*f)(int, double, double)) {
    // The inner lambda captures by value because f is a parameter of at and is gone once at
    // returns. Indices i and j count from 1.
    return [=](int r, int i, int j) {
      return f(r, lons[std::size_t(i - 1)], lats[std::size_t(j - 1)]);
    };
  };
  orvane_test::CfGridFile w;
  w.lons = lons, w.lats = lats, w.times = {0, 6, 12};
  // Doubles keep the stored values exact enough for the 1e-9 tolerances; a float near 1000 is
  // already off by up to 3e-5.
  w.field_type = NC_DOUBLE;
  w.fields = {CfField{"Uwind", at(u_of)}, CfField{"Vwind", at(v_of)}};
  dir.put("Wind.nc", w.nc());
  // The copy keeps axes, times and type, so wind and pressure share the same records.
  orvane_test::CfGridFile p = w;
  p.fields = {CfField{"Pair", at(p_of)}};
  dir.put("Bulk.nc", p.nc());
}

// The same fields per global node: f(record, g) = 1000 record + g.
void put_node_files(const CfDir& dir) {
  orvane_test::CfNodeFile w;
  w.nodes = orvane_glbl::np_global;
  w.times = {0, 6, 12};
  // V is the negative of U, so swapped components cannot pass. Record 2 at node 5 holds 2005 and
  // -2005, and the pressure file 25.
  w.fields = {CfField{"Uwind", [](int r, int g, int) { return 1000.0 * r + g; }},
              CfField{"Vwind", [](int r, int g, int) { return -1000.0 * r - g; }}};
  dir.put("Wind.nc", w.nc());
  orvane_test::CfNodeFile p = w;
  p.fields = {CfField{"Pair", [](int r, int g, int) { return 10.0 * r + g; }}};
  dir.put("Bulk.nc", p.nc());
}

// Output arrays for one call of the reader, sized by npa at construction; the grid in use at that
// moment must be the one the values are read for.
struct Values {
  orvane::Array1<double> u, v, p;
  Values() {
    orvane::AllocGroup("test: values")(u, orvane_glbl::npa)(v, orvane_glbl::npa)(p,
                                                                                 orvane_glbl::npa);
  }
  void at(double seconds) { read_netcdf_cf_allvar(seconds, u, v, p); }
};

// Collective: each process of comm has to call it, at the same point of the test.
std::vector<int> allgather(int x) {
  std::vector<int> all(static_cast<std::size_t>(nproc));
  mpi_check(MPI_Allgather(&x, 1, MPI_INT, all.data(), 1, MPI_INT, comm), "MPI_Allgather");
  return all;
}

TEST(CfScatter, NodeListsAndPerNodeValues) {
  CfDir dir;
  set_up_channel();
  using orvane_glbl::iplg;
  using orvane_glbl::npa;
  collect_all_iplg();
  const std::vector<int> nps = allgather(orvane_glbl::np), npas = allgather(npa);
  // listiplg joins the iplg lists of the processes in rank order, so this rank's part starts after
  // the npa entries of all lower ranks. With npa of 10 and 12, rank 1 starts at offset 10.
  int off = 0, total = 0;
  for (int r = 0; r < nproc; ++r) {
    EXPECT_EQ(listnp(r), nps[std::size_t(r)]) << r;
    EXPECT_EQ(listnpa(r), npas[std::size_t(r)]) << r;
    if (r < myrank) off += npas[std::size_t(r)];
    total += npas[std::size_t(r)];
  }
  ASSERT_EQ(listiplg.size(), total);
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(listiplg(off + i), iplg(i)) << i;

  // Follows collect_all_iplg, in the order cf_case also uses, and comes before the first scatter.
  setup_oned_scatter_array();
  const int rec = 3;
  orvane::Array1<double> global, out;
  orvane::AllocGroup("test: fields")(global, orvane_glbl::np_global)(out, npa);
  // Only rank 0 fills the global field, so right values elsewhere must have come through the
  // scatter. Global node 7 holds 3007.
  if (myrank == 0)
    for (int g = 1; g <= orvane_glbl::np_global; ++g) global(g) = 1000.0 * rec + g;
  scatter_oned_array({global.data(), std::size_t(global.size())}, {out.data(), std::size_t(npa)});
  for (int i = 1; i <= npa; ++i) EXPECT_EQ(out(i), 1000.0 * rec + iplg(i)) << i;
}

TEST(CfScatter, NodeDimensionMustBeTheGlobalNodeCount) {
  CfDir dir;
  set_up_channel();
  orvane_test::CfNodeFile f;
  // One node short: the file has 20 where the grid has 21.
  f.nodes = orvane_glbl::np_global - 1;
  f.fields = {CfField{"Pair", [](int, int g, int) { return double(g); }}};
  dir.put("Bulk.nc", f.nc());
  cf_forcing_record rec;
  rec.var_code = "Pair";
  rec.is_direct = true;
  orvane::Array2<double> v;
  orvane::AllocGroup("test: values")(v, orvane_glbl::npa, 1)(rec.global_field,
                                                             orvane_glbl::np_global, 1);
  // Rank 0 stops before its first send.
  if (myrank == 0) {
    // The other ranks skip the call, which works because the stop comes before any message that
    // would need a partner.
    EXPECT_EQ(abort_text([&] { read_direct_netcdf_cf(rec, 1, "Bulk.nc", v); }),
              orvane::free_format("READ_DIRECT_NETCDF_CF: Pair of Bulk.nc is not (time, node) with",
                                  orvane_glbl::np_global, "nodes; node dimension",
                                  std::int64_t(orvane_glbl::np_global - 1)));
  }
}

TEST(CfEntry, InterpolatedWindAndPressure) {
  CfDir dir;
  set_up_channel();
  put_grid_files(dir);
  std::string lines;
  lines = orvane_test::capture_stdout([] { init_netcdf_cf_allvar(5, 2000, 1, 1, 0, 0, 0); });
  EXPECT_EQ(estartsim, 51544);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), " eYear  = 2000  year_i =        2000");
  EXPECT_FALSE(var_wind.is_direct);
  EXPECT_EQ(var_wind.ncomp, 2);
  EXPECT_EQ(var_pres.ncomp, 1);

  // Every rank holds rank 0's axis, scale and offset bit for bit.
  for (cf_forcing_record* r : {&var_wind, &var_pres}) {
    // The broadcast overwrites n on all ranks but 0, so the comparison sets the local count
    // against that of rank 0. It comes first because n is then the length of the broadcasts into
    // buffers sized by the local lists.
    int n = r->nbtime;
    mpi_check(MPI_Bcast(&n, 1, MPI_INT, 0, comm), "MPI_Bcast");
    ASSERT_EQ(r->nbtime, n);
    ASSERT_EQ(n, 3);
    std::vector<double> t(r->list_time.begin(), r->list_time.end());
    std::vector<int> f(r->list_ifile.begin(), r->list_ifile.end());
    std::vector<int> l(r->list_itime.begin(), r->list_itime.end());
    double sa[2] = {r->scale_factor, r->add_offset};
    mpi_check(MPI_Bcast(t.data(), n, MPI_DOUBLE, 0, comm), "MPI_Bcast");
    mpi_check(MPI_Bcast(f.data(), n, MPI_INT, 0, comm), "MPI_Bcast");
    mpi_check(MPI_Bcast(l.data(), n, MPI_INT, 0, comm), "MPI_Bcast");
    mpi_check(MPI_Bcast(sa, 2, MPI_DOUBLE, 0, comm), "MPI_Bcast");
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(r->list_time(i), t[std::size_t(i - 1)]);
      EXPECT_EQ(r->list_ifile(i), f[std::size_t(i - 1)]);
      EXPECT_EQ(r->list_itime(i), l[std::size_t(i - 1)]);
    }
    // Record 2 lies 6 hours after the start, a quarter of a day past 51544.
    EXPECT_EQ(r->list_time(2), 51544.25);
    EXPECT_EQ(r->scale_factor, sa[0]);
    EXPECT_EQ(r->add_offset, sa[1]);
  }

  Values val;
  const int npa = orvane_glbl::npa;
  struct Step {
    double seconds;
    int r1;
    double w2;  // weight of record r1 + 1
  };
  // The start, half-way, and a second time in the same bracket with the files gone: the held
  // records serve it.
  for (const Step& s : {Step{0, 1, 0}, Step{3 * 3600, 1, 0.5}, Step{4 * 3600, 1, 2.0 / 3}}) {
    if (s.seconds == 4 * 3600 && myrank == 0) {
      std::filesystem::rename("Wind.nc", "Wind.old");
      std::filesystem::rename("Bulk.nc", "Bulk.old");
    }
    // Holds all ranks until rank 0 has renamed the files, so no read can still find them under
    // their old names.
    orvane_msgp::parallel_barrier();
    ASSERT_EQ(abort_text([&] { val.at(s.seconds); }), "") << s.seconds;
    for (int i = 1; i <= npa; ++i) {
      double lon = 0, lat = 0;
      node_deg(orvane_glbl::iplg(i), lon, lat);
      // At global node 1, u is 122 in record 1 and 132 in record 2, so 3 h must give 127.
      auto mix = [&](double (*f)(int, double, double)) {
        return (1 - s.w2) * f(s.r1, lon, lat) + s.w2 * f(s.r1 + 1, lon, lat);
      };
      EXPECT_NEAR(val.u(i), mix(u_of), 1e-9) << i << " at " << s.seconds;
      EXPECT_NEAR(val.v(i), mix(v_of), 1e-9) << i << " at " << s.seconds;
      // The factor 100 turns hPa into Pa, and the tolerance grows with it.
      EXPECT_NEAR(val.p(i), 100 * mix(p_of), 1e-7) << i << " at " << s.seconds;
    }
  }
  // A second set-up is refused while the first one stands; cf_reset has to come between them.
  EXPECT_EQ(abort_text([] { init_netcdf_cf_allvar(5, 2000, 1, 1, 0, 0, 0); }),
            "init_netcdf_cf_allvar: already set up");
}

// Values of every global node on rank 0, (u, v, p) by global number, from the resident nodes
// of all processes.
std::vector<double> gather_by_global(const Values& val) {
  using orvane_glbl::iplg;
  std::vector<double> mine;
  // Four doubles go out per node, led by its global number, which a double holds exactly. Nodes
  // beyond np are left out.
  for (int i = 1; i <= orvane_glbl::np; ++i)
    mine.insert(mine.end(), {double(iplg(i)), val.u(i), val.v(i), val.p(i)});
  const std::vector<int> counts = allgather(int(mine.size()));
  std::vector<int> displs(std::size_t(nproc), 0);
  // Offsets are running sums of the counts, in doubles rather than nodes: counts 40 and 44 give 0
  // and 40.
  for (int r = 1; r < nproc; ++r)
    displs[std::size_t(r)] = displs[std::size_t(r - 1)] + counts[std::size_t(r - 1)];
  std::vector<double> all(std::size_t(displs.back() + counts.back()));
  mpi_check(MPI_Gatherv(mine.data(), int(mine.size()), MPI_DOUBLE, all.data(), counts.data(),
                        displs.data(), MPI_DOUBLE, 0, comm),
            "MPI_Gatherv");
  // Stays zero on all ranks but 0. The v of node 3 goes to 3 * 2 + 1 = 7; a node sent by several
  // processes is written again, the highest rank last.
  std::vector<double> by(3 * std::size_t(orvane_glbl::np_global), 0.0);
  if (myrank == 0)
    for (std::size_t k = 0; k < all.size(); k += 4)
      for (std::size_t c = 0; c < 3; ++c) by[3 * (std::size_t(all[k]) - 1) + c] = all[k + 1 + c];
  return by;
}

TEST(CfEntry, InterpolatedValuesDoNotDependOnTheProcesses) {
  CfDir dir;
  set_up_channel();
  put_grid_files(dir);
  orvane_test::capture_stdout([] { init_netcdf_cf_allvar(5, 2000, 1, 1, 0, 0, 0); });
  Values val;
  val.at(2.5 * 3600);
  const std::vector<double> split = gather_by_global(val);
  const int np_global = orvane_glbl::np_global;
  // Without this the set-up on rank 0 below would stop as already set up.
  cf_reset();

  // Rank 0 alone, as a run of one process over every node in global order.
  orvane_msgp::parallel_barrier();
  if (myrank == 0) {
    const MPI_Comm world = comm;
    const int procs = nproc;
    // With comm and nproc replaced, the collective calls of the readers involve rank 0 alone,
    // while the others wait at the barrier after this block.
    comm = MPI_COMM_SELF, nproc = 1;
    std::vector<double> lon(static_cast<std::size_t>(np_global)), lat(lon);
    for (int g = 1; g <= np_global; ++g)
      node_deg(g, lon[std::size_t(g - 1)], lat[std::size_t(g - 1)]);
    {
      // The inner braces end the lives of the one-process nodes and values before comm and nproc
      // are restored.
      orvane_test::HandNodes all(lon, lat);
      orvane_test::capture_stdout([] { init_netcdf_cf_allvar(5, 2000, 1, 1, 0, 0, 0); });
      Values one;
      one.at(2.5 * 3600);
      for (int g = 1; g <= np_global; ++g) {
        // Equality is exact on purpose: the split must not change even the last bit of a value.
        EXPECT_EQ(split[3 * std::size_t(g - 1)], one.u(g)) << g;
        EXPECT_EQ(split[3 * std::size_t(g - 1) + 1], one.v(g)) << g;
        EXPECT_EQ(split[3 * std::size_t(g - 1) + 2], one.p(g)) << g;
      }
    }
    // Must precede the barrier, which would otherwise run on MPI_COMM_SELF and leave the other
    // ranks waiting.
    comm = world, nproc = procs;
  }
  orvane_msgp::parallel_barrier();
}

TEST(CfEntry, PerNodeWindAndPressure) {
  CfDir dir;
  set_up_channel();
  put_node_files(dir);
  orvane_test::capture_stdout([] { init_netcdf_cf_allvar(0, 2000, 1, 1, 0, 0, 0); });
  EXPECT_TRUE(var_wind.is_direct);
  EXPECT_TRUE(var_pres.is_direct);
  Values val;
  // 0 h falls on a record, 3 h between records 1 and 2, and 7.5 h between 2 and 3, so the held
  // pair has to move on.
  for (const double hours : {0.0, 3.0, 7.5}) {
    val.at(hours * 3600);
    // At 7.5 h this is 2.25, and node 5 expects u = 2255, v = -2255 and p = 100 * 27.5 = 2750.
    const double rec = 1 + hours / 6;  // records 1, 2, 3 at 0, 6, 12 hours
    for (int i = 1; i <= orvane_glbl::npa; ++i) {
      const int g = orvane_glbl::iplg(i);
      EXPECT_NEAR(val.u(i), 1000 * rec + g, 1e-9) << i << " at " << hours;
      EXPECT_NEAR(val.v(i), -1000 * rec - g, 1e-9) << i << " at " << hours;
      EXPECT_NEAR(val.p(i), 100 * (10 * rec + g), 1e-8) << i << " at " << hours;
    }
  }
}

}  // namespace
