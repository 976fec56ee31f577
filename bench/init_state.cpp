// Benchmark of initialisation stages 5 and 6 (model state created, first values, geometry)
// on a generated channel of triangles with 20 levels.
//   mpiexec --bind-to none -n P bench_init_state [elements] [repeats]
//   (default 250000 elements, 5 repeats; a few thousand for a quick run)
// Prints, as medians over the repeats with their range: the time of stages 5 and 6 next to
// one memset of the bytes the state arrays hold (the floor: every byte is written once), and
// the bytes of the state per process next to the bytes one process would hold alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;
using bench::Clock;
using bench::seconds_since;
using bench::Stat;
using bench::stat;

// Bytes held by the model state of this process (an approximation by the largest arrays'
// shapes is not needed: the arrays know their sizes).
double state_bytes() {
  double b = 0;
  auto add = [&](const auto&... a) { ((b += double(a.size()) * sizeof(*a.data())), ...); };
  add(kbe, idry_e, ie_kr, krvel, itvd_e, idry_e_2t, ze, dldxy, shape_c2, dp00, hmod, kfp, kbp,
      kbp00, idry, kbp_e, znl, sigma_lcl, kbs, idry_s, isidenei2, zs, delj, pframe, snx, sny);
  add(eta1, eta2, xlmin2, bdef, bdef1, bdef2, albedo, we, su2, sv2, ufg, vfg, prho, q2, xl, uu2,
      vv2, ww2, dfh, bdy_frc, flx_sf, flx_bt, flux_adv_vface, wsett);
  add(iettype, ifltype, itrtype, trobc, vobc1, vobc2, qthcon, carea, clen, eth, th_dt, th_time, uth,
      vth, ath, ath2, uthnd, vthnd, eta_mean, trth);
  add(sdbt, ptbt, webt, rho_mean, erho, windx1, windy1, windx2, windy2, windx, windy, windfactor,
      pr1, airt1, shum1, pr2, airt2, shum2, pr, sflux, srad, tauxz, tauyz, fluxsu, fluxlu, hradu,
      hradd, cdp, rmanning, rough_p, elev_nudge, uv_nudge, fluxprc, fluxevp, elevmax, dav_maxmag,
      diffmax, diffmin, etaic, tau, dav, dav_max, iadv, iwater_type, chi, cori, cd, shapiro, dfv,
      hdif, dfq1, dfq2, d2uv, bcc, dr_dxy, sparsem, tr_nudge, fun_lat, tr_el, tr_nd0, tr_nd);
  add(trnd_nu1, trnd_nu2, trnd_nu, qnon);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const long elements = argc > 1 ? std::atol(argv[1]) : 250000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  using orvane_msgp::myrank;
  using orvane_msgp::nproc;

  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.nvrt = 20;
  bench::write_channel_files(c);
  ntracers = 3, indvel = 1, prmsl_ref = 101325;
  orvane::init_node_tables();
  orvane::init_grid_messaging();

  std::vector<double> t_stage, t_floor;
  double bytes = 0;
  for (int r = 0; r < repeats; ++r) {
    release_model_state();
    orvane_msgp::parallel_barrier();
    auto t0 = Clock::now();
    orvane::init_model_state();
    orvane::init_geometry();
    t_stage.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    bytes = state_bytes();
    // The floor: one pass writing the same bytes into fresh memory.
    std::unique_ptr<char[]> buf(new char[std::size_t(bytes)]);
    orvane_msgp::parallel_barrier();
    t0 = Clock::now();
    std::memset(buf.get(), 1, std::size_t(bytes));
    t_floor.push_back(orvane_msgp::allreduce_max(seconds_since(t0), "MPI_Allreduce"));
    if (buf[std::size_t(bytes) / 2] != 1) std::abort();
  }
  const double most = orvane_msgp::allreduce_max(bytes, "MPI_Allreduce");
  const double total = orvane_msgp::allreduce_sum(bytes, "MPI_Allreduce");
  if (myrank == 0) {
    const Stat s = stat(t_stage), f = stat(t_floor);
    std::printf("elements %d  levels %d  processes %d  repeats %d\n", ne_global, nvrt, nproc,
                repeats);
    std::printf(
        "stages 5+6: %.4f s (%.4f..%.4f)   memset floor: %.4f s (%.4f..%.4f)   ratio %.2f\n",
        s.median, s.lo, s.hi, f.median, f.lo, f.hi, s.median / f.median);
    std::printf("state bytes: largest process %.1f MB, all processes %.1f MB, largest / all %.3f\n",
                most / 1e6, total / 1e6, most / total);
  }
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
