// Benchmark of the momentum stage's side loop (stage 14 without the elevation solve and the
// filter) on a generated channel of triangles: every side a 10 m column of S levels with a
// sheared flow, a viscosity profile, drag, surface stress and elevation gradients.
//   mpiexec --bind-to none -n P bench_momentum [elements (200000)] [levels (20)] [repeats (5)]
// Prints, as medians over the repeats with their range (the slowest process each time): the
// side loop's time per side next to the floor of one two-right-hand-side tridag call per side
// of the same size with coefficients made beforehand, and their ratio.
//   mpiexec --bind-to none -n P bench_momentum step [elements (200000)] [levels (20)] [steps (5)]
// runs the whole hydrostatic step (stages 4 to 16, then the levels and node velocities, the
// epilogue) on a closed basin of that size with a seiche, the first step left out, and prints
// its time per element-level and that times the process count; run it at 1 and at 4
// processes: the parallel efficiency is the first figure at 1 over the second at 4.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/solver_subs.h"
#include "Hydro/step_momentum.h"
#include "bench/channel_files.h"
#include "bench/timing.h"
#include "param_file.h"
#include "tools/gridgen.h"

namespace {

using namespace orvane_glbl;

constexpr int kRhsDim = 100;  // values per row of the tridiagonal right-hand sides

// ---------------------------------------------------------------- the side loop
void set_sides() {
  auto& g = orvane::side_grad;
  for (int i = 1; i <= npa; ++i) {
    tau(1, i) = 1e-4, tau(2, i) = -5e-5;
    for (int k = 1; k <= nvrt; ++k) dfv(k, i) = 1e-3 * (1 + std::sin(0.3 * k + 0.01 * iplg(i)));
  }
  for (int j = 1; j <= nsa; ++j) {
    orvane::hhat(j) = zs(nvrt, j) - zs(kbs(j), j);
    cd(j) = 2.5e-3, chi(j) = 1e-3, cori(j) = 1e-4;
    g.deta2_dx(j) = 1e-5, g.deta1_dx(j) = 1.1e-5, g.deta2_dy(j) = -2e-6, g.deta1_dy(j) = -1e-6;
    for (int k = 1; k <= nvrt; ++k) {
      const double f = (zs(std::max(k, kbs(j)), j) + dps(j)) / dps(j);
      sdbt(1, k, j) = su2(k, j) = 0.3 * f;
      sdbt(2, k, j) = sv2(k, j) = -0.1 * f;
      d2uv(1, k, j) = 1e-6 * f, d2uv(2, k, j) = -1e-6 * f;
    }
  }
}

// The floor: per side one tridag call of the side's rows and two right-hand sides, the
// coefficients made beforehand.
double floor_pass(double& sum) {
  const int n = nvrt;
  std::vector<double> lo(n, -0.2), di(n, 1.5), up(n, -0.2), rhs(kRhsDim * n), sol(kRhsDim * n),
      fac(n);
  for (int r = 0; r < n; ++r) rhs[r * kRhsDim] = 1, rhs[r * kRhsDim + 1] = -1;
  const auto t0 = bench::Clock::now();
  for (int j = 1; j <= nsa; ++j) {
    if (idry_s(j) == 1) continue;
    rhs[0] = 1 + 1e-9 * j;
    orvane::tridag(n, kRhsDim, n - kbs(j), 2, lo.data(), di.data(), up.data(), rhs.data(),
                   sol.data(), fac.data());
    sum += sol[kRhsDim];
  }
  return bench::seconds_since(t0);
}

int side_loop(long elements, int levels, int repeats) {
  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.dx = c.dy = 100, c.depth0 = 10, c.depth_x = 0, c.nvrt = levels;
  bench::write_channel_files(c);
  ntracers = 2, indvel = 1, h0 = 0.01, dt = 100, thetai = 0.6, rmaxvel1 = 5, rmaxvel2 = 5.065;
  ibc = 1, orvane::mxnbt = 4;
  bench::init_channel_at_rest();
  orvane::step_prologue(1);
  orvane::alloc_side_gradients();
  set_sides();
  orvane::momentum_sides(1);  // warm-up

  // Seconds of the slowest process.
  const auto slowest = [](double s) { return orvane_msgp::allreduce_max(s, "MPI_Allreduce"); };
  std::vector<double> t_loop, t_floor;
  double sum = 0;
  for (int r = 0; r < repeats; ++r) {
    set_sides();  // the same inputs every time
    orvane_msgp::parallel_barrier();
    const auto t0 = bench::Clock::now();
    orvane::momentum_sides(2 + r);
    t_loop.push_back(slowest(bench::seconds_since(t0)));
    orvane_msgp::parallel_barrier();
    t_floor.push_back(slowest(floor_pass(sum)));
  }
  const double sides = orvane_msgp::allreduce_max(double(nsa), "MPI_Allreduce");
  double u_top = 0;  // a check value that does not depend on the process count
  for (int j = 1; j <= ns; ++j) u_top = std::max(u_top, su2(nvrt, j));
  u_top = orvane_msgp::allreduce_max(u_top, "MPI_Allreduce");
  if (orvane_msgp::myrank == 0) {
    const bench::Stat s = bench::stat(t_loop), f = bench::stat(t_floor);
    std::printf("elements %d  sides %d  levels %d  processes %d  repeats %d\n", ne_global,
                ns_global, nvrt, orvane_msgp::nproc, repeats);
    for (const auto& [label, t] : {std::pair{"side loop:", s}, std::pair{"floor:    ", f}})
      std::printf("%s %.1f ns per side (%.1f..%.1f)\n", label, 1e9 * t.median / sides,
                  1e9 * t.lo / sides, 1e9 * t.hi / sides);
    std::printf("side loop / floor %.2f  (largest surface u %.17g, floor sum %.6g)\n",
                s.median / f.median, u_top, sum / repeats);
  }
  orvane::release_momentum_work();
  orvane::step_release();
  return 0;
}

// ---------------------------------------------------------------- the whole step
// A closed basin of triangles, 10 m deep, S levels, a seiche of 10 cm along it; barotropic
// with constant vertical mixing, log-law drag and the example's sediment class.
void write_basin(long elements, int levels) {
  orvane_gridgen::Channel c = orvane_gridgen::triangle_channel(elements);
  c.open_west = c.open_east = false;
  c.dx = c.dy = 100, c.depth0 = 10, c.depth_x = 0.001, c.nvrt = levels;
  if (orvane_msgp::myrank == 0) {
    std::filesystem::create_directories("outputs");
    std::ofstream("hgrid.gr3", std::ios::binary) << orvane_gridgen::hgrid_text(c);
    std::ofstream("vgrid.in", std::ios::binary) << orvane_gridgen::vgrid_text(c);
    orvane_test::ParamFile p;
    p.set("ibcc", "1").set("itur", "0").set("bfric", "1").set("nramp", "0").set("ic_elev", "1");
    std::ofstream("param.in") << p.text();
    std::ofstream("bctides.in") << "closed basin\n0 50.\n0\n0\n";
    bench::write_constant("rough.gr3", 1e-4, c);
    {
      const int nn = (c.nx + 1) * (c.ny + 1);
      std::ofstream ic("elev.ic", std::ios::binary);
      ic << "elev.ic\n" << orvane_gridgen::element_count(c) << ' ' << nn << '\n';
      for (int g = 1; g <= nn; ++g) {
        const double x = c.dx * ((g - 1) % (c.nx + 1));
        ic << g << " 0 0 "
           << orvane_gridgen::num(0.1 * std::cos(3.141592653589793 * x / (c.nx * c.dx))) << '\n';
      }
    }
    bench::write_constant("temp.ic", 15, c);
    bench::write_constant("salt.ic", 30, c);
    bench::write_constant("SED_hvar_1.ic", 0, c);
    bench::write_constant("bedthick.ic", 1, c);
    bench::write_constant("bed_frac_1.ic", 1, c);
    std::ofstream t("tvd.prop");
    for (long k = 1; k <= orvane_gridgen::element_count(c); ++k) t << k << " 1\n";
    std::error_code ec;
    std::filesystem::copy_file(
        std::filesystem::path(ORVANE_SOURCE_DIR) / "examples" / "estuary" / "sediment.in",
        "sediment.in", std::filesystem::copy_options::overwrite_existing, ec);
  }
  orvane_msgp::parallel_barrier();
}

int whole_step(long elements, int levels, int steps) {
  write_basin(elements, levels);
  int iths = 0, ntime = 0;
  orvane::orvane_init_upto(orvane::init_stages, iths, ntime);
  std::vector<double> t;
  for (int it = 1; it <= steps + 1; ++it) {
    orvane_msgp::parallel_barrier();
    const auto t0 = bench::Clock::now();
    it_hydro = it;
    orvane::step_prologue(it);
    orvane::step_stages(it, 16);
    if (inunfl == 0) {
      orvane::levels0(iths_main, it);
    } else {
      orvane::levels1(iths_main, it);
    }
    orvane::nodalvel();
    orvane::step_epilogue(it);
    const double s = orvane_msgp::allreduce_max(bench::seconds_since(t0), "MPI_Allreduce");
    if (it > 1) t.push_back(s);  // the first step makes the solver's kept work
  }
  if (orvane_msgp::myrank == 0) {
    const bench::Stat s = bench::stat(t);
    const double el = double(ne_global) * nvrt;
    std::printf("elements %d  levels %d  processes %d  steps %d\n", ne_global, nvrt,
                orvane_msgp::nproc, steps);
    std::printf("hydrostatic step: %.1f ns per element-level (%.1f..%.1f); x processes %.1f\n",
                1e9 * s.median / el, 1e9 * s.lo / el, 1e9 * s.hi / el,
                1e9 * s.median / el * orvane_msgp::nproc);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const bool step = argc > 1 && std::string(argv[1]) == "step";
  const int first = step ? 2 : 1;
  const auto arg = [&](int i, long fallback) {
    return argc > first + i ? std::atol(argv[first + i]) : fallback;
  };
  const long elements = std::max(8L, arg(0, 200000));
  const int levels = int(std::max(3L, arg(1, 20))), repeats = int(std::max(1L, arg(2, 5)));
  const int rc =
      step ? whole_step(elements, levels, repeats) : side_loop(elements, levels, repeats);
  orvane::close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return rc;
}
