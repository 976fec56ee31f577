// Trajectories per second of btrack from every side and level of a generated channel with a
// smooth flow, next to one nodalvel pass over the same grid (the floor of touching the same
// data). Usage: mpiexec --bind-to none -n P bench_btrack [elements] [levels] (run in an empty
// folder; --bind-to none: at one or two processes mpiexec binds rank 0 to core 0, which
// other jobs share).
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "tools/gridgen.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

namespace {

double now() {
  return MPI_Wtime();
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long target = argc > 1 ? std::atol(argv[1]) : 200000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  init_index_tables();

  // A channel of quadrilaterals about 4 times longer than wide.
  orvane_gridgen::Channel c;
  c.ny = std::max(1, int(std::sqrt(double(target) / 4)));
  c.nx = std::max(2, int(target / c.ny));
  c.cells = orvane_gridgen::Cells::quad;
  c.dx = c.dy = 100;
  c.depth0 = 20;
  c.nvrt = levels;
  c.open_west = c.open_east = false;
  if (myrank == 0) {
    std::filesystem::create_directories("outputs");
    std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  }
  orvane_msgp::parallel_barrier();
  if (myrank == 0 && !open_unit(unit::mirror, "mirror.out", FileStatus::replace))
    orvane_msgp::parallel_abort("bench_btrack: mirror.out");
  if (!open_unit(unit::nonfatal, "outputs/nonfatal_" + rank4(myrank), FileStatus::replace))
    orvane_msgp::parallel_abort("bench_btrack: warning file");
  aquire_vgrid();
  const int neg = int(orvane_gridgen::element_count(c));
  alloc_or_stop("bench_btrack: iegrpv allocation failure", iegrpv, neg);
  for (int ie = 1; ie <= neg; ++ie) iegrpv(ie) = int((long long)(ie - 1) * nproc / neg);
  aquire_hgrid(true);
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();

  // Wet state at rest, a smooth flow that turns slowly along the channel.
  ntracers = 2;
  h0 = 0.01;
  dt = 100;
  velmin_btrack = 1e-4;
  alloc_model_state();
  levels0(0, 0);
  const double width = c.ny * c.dy;
  auto flow = [&](double x, double y, int k, double& u, double& v) {
    u = 0.5 + 0.2 * std::sin(y / width * 3.14159) + 0.01 * k;
    v = 0.05 * std::cos(x / (10 * width));
  };
  for (int s = 1; s <= nsa; ++s) {
    snx(s) = sframe(1, 1, s), sny(s) = sframe(2, 1, s);
    for (int k = 1; k <= nvrt; ++k) flow(xcj(s), ycj(s), k, su2(k, s), sv2(k, s));
  }
  // Node velocities from the sides by the inverse-distance method (it needs no element
  // coefficients of initialisation); a second pass, timed, is the floor of touching the data.
  indvel = 1;
  nodalvel();
  orvane_msgp::parallel_barrier();
  const double t0 = now();
  nodalvel();
  const double t_floor = now() - t0;

  // One foot per resident side and level (3 Euler sub-steps of 30 s), each trajectory in a
  // record of its own as the time step makes them.
  bt_type start;
  start.start_kind = 2;
  start.dtb = 30;
  start.first_dtb = -99;
  start.start_frame[0] = start.start_frame[4] = start.start_frame[8] = 1;
  std::int64_t traced = 0, handed = 0;
  // Sum of the feet and their velocities, to compare builds bit for bit.
  double check = 0;
  orvane_msgp::parallel_barrier();
  const double t1 = now();
  for (int s = 1; s <= ns; ++s) {
    if (idry_s(s) == 1) continue;
    const int ie = isdel(1, s);
    for (int k = kbs(s) + 1; k <= nvrt; ++k) {
      bt_type r = start;
      r.start_gid = islg(s);
      r.start_level = k;
      r.cur_level = k;
      r.time_left = 90;
      r.uvel = su2(k, s), r.vvel = sv2(k, s);
      r.xt = xcj(s) + 0.01 * (xctr(ie) - xcj(s)), r.yt = ycj(s) + 0.01 * (yctr(ie) - ycj(s));
      r.zt = 0.5 * (zs(k - 1, s) + zs(k, s));
      int elem = ie;
      handed += btrack(r, elem);
      check += r.xt + r.yt + r.zt + r.uvel + r.vvel + r.wvel + r.foot_vals[0];
      ++traced;
    }
  }
  const double t_bt = now() - t1;
  const std::int64_t traced_all = orvane_msgp::allreduce_sum(traced, "bench_btrack: traced");
  const double t_bt_max = orvane_msgp::reduce_max(t_bt, "bench_btrack: time");
  const double t_floor_max = orvane_msgp::reduce_max(t_floor, "bench_btrack: floor");
  const double check_all = orvane_msgp::allreduce_sum(check, "bench_btrack: checksum");
  if (myrank == 0) {
    std::printf("btrack: %d processes, %d elements, %d levels\n", nproc, ne_global, nvrt);
    std::printf("  trajectories      %lld in %.3f s: %.0f per second, %.3f us each\n",
                (long long)traced_all, t_bt_max, double(traced_all) / std::max(t_bt_max, 1e-9),
                1e6 * t_bt_max * nproc / std::max<double>(double(traced_all), 1));
    std::printf("  floor (nodalvel)  %.4f s; btrack time / floor = %.1f\n", t_floor_max,
                t_bt_max / std::max(t_floor_max, 1e-9));
    std::printf("  checksum of the feet %.17g\n", check_all);
  }
  release_model_state();
  release(iegrpv);
  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
