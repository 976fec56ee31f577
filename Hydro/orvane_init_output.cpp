// Stage 15: output set-up and the end of initialisation. Reads the output table, the grid and
// its numbering, the vertical grid, the initial state of stage 14. Leaves set: eta1 and etaic,
// the stack number and its text, the output channel of every row with the global output
// files of the first stack created empty, outputs/local_to_global_<rank> written, bdef1,
// hmod, dps, dpe, the levels, nodal velocities, prho, erho, rho_mean, sflux (ihconsv) and
// the "time stepping begins..." line of mirror.out.
#include <algorithm>
#include <cstdio>
#include <numbers>
#include <string>

#include "Core/misc_modules.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"
#include "Sediment/sed_mod.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
using orvane_msgp::myrank;

static_assert(unit::ichan_count == mnout, "one output channel per row of the output table");

constexpr std::size_t kTextLength = 48;    // length of the three header texts
constexpr double kUndefinedDensity = -99;  // density of a dry node or element [kg m-3]
constexpr int kHeaderField = 10;           // width of each integer of line 1, after a blank
constexpr const char* kDataFormat = "DataFormat v5.0";

void open_global_outputs() {
  ifile = ihot <= 1 ? 1 : ifile;
  for (int i = 1; i <= noutput; ++i) ichan[i] = unit::ichan_first + i - 1;
  misc_modules::open_global_stack("INIT");
}

// x, y of a resident node as the grid description gives them: metres, or degrees.
void node_position(int i, double& x, double& y) {
  if (ics == 1) {
    x = xnd(i);
    y = ynd(i);
    return;
  }
  constexpr double pi = std::numbers::pi;
  x = xlon(i) / pi * 180;
  y = ylat(i) / pi * 180;
}

void write_grid_description() {
  name_rank_file("local_to_global_", myrank);
  const std::string path = "outputs/" + std::string(trim_right(fdb));
  const int u = unit::local_to_global;
  if (!open_unit(u, path, FileStatus::replace)) stop_run("INIT: cannot create file " + path);

  std::string first;
  for (int v : {ne_global, np_global, nvrt, orvane_msgp::nproc})
    first += ' ' + fmt_i(v, kHeaderField);
  for (int m = 1; m <= natrm; ++m) first += ' ' + fmt_i(ntrs[m], kHeaderField);
  write_line(u, first);
  write_line(u, free_format("local to global mapping:"));
  auto numbering = [u](int count, const Array1<int>& l2g) {
    write_line(u, free_format(count));
    for (int i = 1; i <= count; ++i) write_line(u, free_format(i, l2g(i)));
  };
  numbering(ne, ielg);
  numbering(np, iplg);
  numbering(ns, islg);
  write_line(u, free_format("Header:"));
  data_format = pad_to(kDataFormat, kTextLength);
  for (const std::string* t : {&data_format, &version, &start_time})
    write_line(u, pad_to(*t, kTextLength));
  write_line(u, free_format(nrec, single(dt * nspool), nspool, nvrt, kz, single(h0), single(h_s),
                            single(h_c), single(theta_b), single(theta_f)));
  FreeLine levels;
  for (int k = 1; k <= kz - 1; ++k) levels.num(single(ztot(k)));
  for (int k = 1; k <= nvrt - kz + 1; ++k) levels.num(single(sigma(k)));
  write_line(u, levels.str());
  FreeLine grid;
  grid.num(np).num(ne);
  for (int i = 1; i <= np; ++i) {
    double x = 0, y = 0;
    node_position(i, x, y);
    grid.num(single(x)).num(single(y)).num(single(dp00(i))).num(kbp00(i));
  }
  for (int e = 1; e <= ne; ++e) {
    grid.num(i34(e));
    for (int m = 1; m <= i34(e); ++m) grid.num(elnode(m, e));
  }
  write_line(u, grid.str());
  close_unit(u);
}

void depths(int iths) {
  for (int i = 1; i <= npa; ++i) {
    bdef1(i) = bdef(i) / ibdef * std::min(iths, ibdef);
    if (ivcor == 2) hmod(i) = std::min(dp(i), h_s);
  }
  for (int j = 1; j <= nsa; ++j) dps(j) = (dp(isidenode(1, j)) + dp(isidenode(2, j))) * 0.5;
  for (int e = 1; e <= nea; ++e) {
    double d = dp(elnode(1, e));
    for (int m = 2; m <= i34(e); ++m) d = std::min(d, dp(elnode(m, e)));
    dpe(e) = d;
  }
}

// rho(k, n) of every entity n = 1..count not dry, at every level, from the tracers `tr` at
// the heights z(max(k, kb(n)), n); -99 elsewhere.
void density_of(Array2<double>& rho, int tag, int count, const Array1<int>& dry,
                const Array1<int>& l2g, const Array3<double>& tr, const Array2<double>& z,
                const Array1<int>& kb) {
  const int nsed = ntrs[itr_sed];
  const int first_sed = irange_tr[1][itr_sed];
  const double* grain = nsed > 0 ? sed_mod::srho.data() : nullptr;
  rho.fill(kUndefinedDensity);
  for (int n = 1; n <= count; ++n) {
    if (dry(n) == 1) continue;
    for (int k = 1; k <= nvrt; ++k)
      rho(k, n) =
          eqstate(tag, l2g(n), tr(itr_tem, k, n), tr(itr_sal, k, n), z(std::max(k, kb(n)), n), nsed,
                  nsed > 0 ? tr.ptr(first_sed, k, n) : nullptr, grain);
  }
}

}  // namespace

void update_densities(int node_tag, int element_tag) {
  density_of(prho, node_tag, npa, idry, iplg, tr_nd, znl, kbp);
  density_of(erho, element_tag, nea, idry_e, ielg, tr_el, ze, kbe);
  if (ibcc_mean == 1 || (ihot == 0 && flag_ic(1) == 2))
    mean_density();
  else
    rho_mean.fill(0);
}

void init_output_setup(int iths, int ntime) {
  std::copy(eta2.begin(), eta2.end(), eta1.begin());
  std::copy(eta2.begin(), eta2.end(), etaic.begin());
  mirror_line("Done initializing variables");

  open_global_outputs();
  write_grid_description();
  mirror_line("Done initializing outputs");

  if (ihot == 0) iths = 0;
  depths(iths);
  if (inunfl != 0)
    levels1(iths, iths);
  else
    levels0(iths, iths);
  mirror_line(free_format("done computing initial vgrid..."));
  nodalvel();
  mirror_line(free_format("done computing initial nodal vel..."));
  update_densities(1, 2);
  mirror_line(free_format("done computing initial density..."));
  if (ihconsv != 0) {
    for (int i = 1; i <= npa; ++i) sflux(i) = -fluxsu(i) - fluxlu(i) - (hradu(i) - hradd(i));
    mirror_line(free_format("heat budge model completes..."));
  }

  mirror_line(free_format("time stepping begins...", iths + 1, ntime));
  if (myrank == 0) std::fflush(unit_stream(unit::mirror));
  iwbl_itmax = 0;
  difnum_max_l2 = 0;
  iths_main = iths;
}

}  // namespace orvane
