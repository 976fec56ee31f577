// Benchmark of time-step stage 12 (momentum advection by backtracking, with ELAD) on a
// generated channel of triangles, next to its floor: the btrack calls of the same trajectories
// alone, their times summed, measured in the same run.
//   mpiexec --bind-to none -n P bench_advect [elements] [levels] [repeats]
//   (default 200000 elements, 20 levels, 3 repeats; a few thousand for a quick run)
// Prints, as medians over the repeats with their range (the slowest process each time): the
// stage, the floor and their ratio, and the trajectories that leave their process (the floor
// stops them there; the stage finishes them on the next processes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_advection.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;
using bench::Clock;
using bench::seconds_since;
using bench::Stat;
using bench::stat;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

// The floor: every trajectory the stage starts on this process, traced by btrack alone; only
// the btrack calls are timed, a side's levels at a time. Returns the seconds and counts the
// trajectories that leave the process.
double btrack_alone(long& handed) {
  std::vector<orvane::bt_type> recs(static_cast<std::size_t>(nvrt));
  std::vector<int> elems(static_cast<std::size_t>(nvrt));
  double t = 0;
  handed = 0;
  for (int j = 1; j <= ns; ++j) {
    if (idry_s(j) == 1) continue;
    const int ie = orvane::btrack_start_element(j);
    int n = 0;
    for (int k = kbs(j); k <= nvrt; ++k)
      if (orvane::btrack_side_start(j, k, ie, recs[std::size_t(n)])) elems[std::size_t(n++)] = ie;
    const auto t0 = Clock::now();
    for (int m = 0; m < n; ++m)
      handed += orvane::btrack(recs[std::size_t(m)], elems[std::size_t(m)]);
    t += seconds_since(t0);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long elements = argc > 1 ? std::atol(argv[1]) : 200000;
  const int levels = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.dx = c.dy = 100;
  c.depth0 = 20, c.depth_x = 0;
  c.nvrt = levels;
  bench::write_channel_files(c, [&] { bench::write_constant("rough.gr3", 0.001, c); });

  // Stages 3 to 6 with the channel cut across into equal lengths, one per process, the side
  // neighbours and property values of stage 10, the record capacity of stage 12.
  ntracers = 2, indvel = 1, prmsl_ref = 101325, h0 = 0.01;
  dt = 100, rnday = 1, nspool = 10, ihfskip = 860, nchi = 1, orvane_init_mod::nadv = 1;
  dtb_min = 10, dtb_max = 30, velmin_btrack = 1e-4, btrack_nudge = 0.01, s1_mxnbt = 1;
  iupwind_mom = 0, inter_mom = -1;  // ELAD on; krvel stays 0: linear interpolation at the feet
  const int ne_all = int(orvane_gridgen::element_count(c));
  orvane::init_owner_hook = [&] {
    iegrpv.deallocate();
    orvane::alloc_or_stop("bench_advect: iegrpv allocation failure", iegrpv, ne_all);
    // Two triangles per cell, cells row by row along the channel.
    for (int ie = 1; ie <= ne_all; ++ie) iegrpv(ie) = ((ie - 1) / 2 % c.nx) * nproc / c.nx;
  };
  orvane::init_node_tables();
  orvane::init_grid_messaging();
  orvane::init_model_state();
  orvane::init_geometry();
  int nt = 0;
  orvane::init_property_files(nt);
  orvane::init_inter_btrack();
  orvane::levels0(0, 0);

  // A smooth flow that turns slowly along the channel and grows toward the surface; its feet
  // lie 2 to 3 cells upstream, beyond the ghost elements near the cuts.
  const double width = c.ny * c.dy;
  auto flow = [&](double x, double y, double z, double& u, double& v) {
    u = 2.5 + 0.2 * std::sin(y / width * 3.14159) + 0.01 * z;
    v = 0.05 * std::cos(x / (10 * width));
  };
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) flow(xcj(j), ycj(j), zs(k, j), su2(k, j), sv2(k, j));
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) flow(xnd(i), ynd(i), znl(k, i), uu2(k, i), vv2(k, i));

  std::vector<double> t_stage, t_floor;
  long handed = 0;
  for (int r = 0; r < repeats; ++r) {
    orvane::step_prologue(1);
    orvane_msgp::parallel_barrier();
    auto t0 = Clock::now();
    orvane::step_advection(1);
    t_stage.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    orvane::step_release();
    t_floor.push_back(orvane_msgp::allreduce_max(btrack_alone(handed), "MPI_Allreduce"));
  }
  const long handed_all = orvane_msgp::allreduce_sum(handed, "MPI_Allreduce");
  long traced = 0;
  for (int j = 1; j <= ns; ++j)
    if (idry_s(j) == 0) traced += nvrt - kbs(j) + 1;
  const long traced_all = orvane_msgp::allreduce_sum(traced, "MPI_Allreduce");
  if (myrank == 0) {
    const Stat s = stat(t_stage), f = stat(t_floor);
    std::printf(
        "elements %d  levels %d  processes %d  repeats %d  trajectories %ld  handed on %ld\n",
        ne_global, nvrt, nproc, repeats, traced_all, handed_all);
    std::printf(
        "stage 12: %.3f s (%.3f..%.3f)   btrack calls alone: %.3f s (%.3f..%.3f)   ratio %.2f\n",
        s.median, s.lo, s.hi, f.median, f.lo, f.hi, s.median / f.median);
  }
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
