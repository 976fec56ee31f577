// Trajectories per second of btrack from every side and level of a generated channel with a
// smooth flow, next to one nodalvel pass over the same grid (the floor of touching the same
// data). Usage: bench_btrack [elements] [levels] (run in an empty folder).
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/grid_subs.h"
#include "Hydro/misc_subs.h"
#include "tools/gridgen.h"

using namespace orvane;
using namespace orvane_glbl;
using orvane_msgp::comm;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

namespace {

double now() {
  return MPI_Wtime();
}

template <class A, class... E>
void need(A& a, E... e) {
  a.deallocate();
  if (!a.allocate(e...)) orvane_msgp::parallel_abort("bench_btrack: allocation failure");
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
  MPI_Barrier(comm);
  if (myrank == 0 && !open_unit(unit::mirror, "mirror.out", FileStatus::replace))
    orvane_msgp::parallel_abort("bench_btrack: mirror.out");
  if (!open_unit(unit::nonfatal, "outputs/nonfatal_" + fmt_i(myrank, 4, 4), FileStatus::replace))
    orvane_msgp::parallel_abort("bench_btrack: warning file");
  aquire_vgrid();
  const int neg = int(orvane_gridgen::element_count(c));
  need(iegrpv, neg);
  for (int ie = 1; ie <= neg; ++ie) iegrpv(ie) = int((long long)(ie - 1) * nproc / neg);
  aquire_hgrid(true);
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();

  // Wet state at rest, a smooth flow that turns slowly along the channel.
  ntracers = 2;
  h0 = 0.01;
  dt = 100;
  velmin_btrack = 1e-4;
  need(eta2, npa), need(idry, npa), need(idry_e, nea), need(idry_s, nsa);
  need(kbp, npa), need(kbe, nea), need(kbs, nsa);
  need(znl, nvrt, npa), need(ze, nvrt, nea), need(zs, nvrt, nsa);
  need(su2, nvrt, nsa), need(sv2, nvrt, nsa), need(uu2, nvrt, npa), need(vv2, nvrt, npa);
  need(ww2, nvrt, npa), need(tr_nd, ntracers, nvrt, npa), need(snx, nsa), need(sny, nsa);
  need(krvel, nea), need(ie_kr, nea), need(isblock_sd, 2, nsa);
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
  need(we, nvrt, nea);
  need(ifltype, std::max(nope_global, 1));
  nodalvel();
  MPI_Barrier(comm);
  const double t0 = now();
  nodalvel();
  const double t_floor = now() - t0;

  // One foot per resident side and level (3 Euler sub-steps of 30 s).
  const double org[3] = {0, 0, 0};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  long traced = 0, handed = 0;
  MPI_Barrier(comm);
  const double t1 = now();
  for (int s = 1; s <= ns; ++s) {
    if (idry_s(s) == 1) continue;
    const int ie = isdel(1, s);
    for (int k = kbs(s) + 1; k <= nvrt; ++k) {
      double time_left = 90, first = -99, u = su2(k, s), v = sv2(k, s), w = 0;
      double xt = xcj(s) + 0.01 * (xctr(ie) - xcj(s)), yt = ycj(s) + 0.01 * (yctr(ie) - ycj(s));
      double zt = 0.5 * (zs(k - 1, s) + zs(k, s));
      int elem = ie, level = k, exit_flag = 0;
      double foot[4];
      btrack(2, islg(s), 0, k, 0, org, frame, 30, 0, time_left, first, u, v, w, elem, level, xt, yt,
             zt, foot, exit_flag);
      ++traced;
      handed += exit_flag;
    }
  }
  const double t_bt = now() - t1;
  long traced_all = 0;
  double t_bt_max = 0, t_floor_max = 0;
  MPI_Reduce(&traced, &traced_all, 1, MPI_LONG, MPI_SUM, 0, comm);
  MPI_Reduce(&t_bt, &t_bt_max, 1, MPI_DOUBLE, MPI_MAX, 0, comm);
  MPI_Reduce(&t_floor, &t_floor_max, 1, MPI_DOUBLE, MPI_MAX, 0, comm);
  if (myrank == 0) {
    std::printf("btrack: %d processes, %d elements, %d levels\n", nproc, ne_global, nvrt);
    std::printf("  trajectories      %ld in %.3f s: %.0f per second\n", traced_all, t_bt_max,
                traced_all / std::max(t_bt_max, 1e-9));
    std::printf("  floor (nodalvel)  %.4f s; btrack time / floor = %.1f\n", t_floor_max,
                t_bt_max / std::max(t_floor_max, 1e-9));
  }
  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
