// Stage 14: the initial state. Reads elev.ic (ic_elev 1), ts.ic (ibcc_mean 1, or a cold start
// with flag_ic(1) 2), temp.ic and salt.ic (cold start, flag_ic(1) 1), the tracer files
// <MOD>_hvar_<k>.ic or <MOD>_vvar_<k>.ic of the modules from slot 3 on, and through the
// sediment routines sediment.in, bedthick.ic and bed_frac_<n>.ic; on a cold start also the
// first records of wind.th (nws 1, 4), sflux.th (nws 3) and the nudging files. Leaves set: eta2,
// the zero velocities, the first levels and wet/dry flags, rough_p (nchi 0), kbp00, the ts.ic
// profile and its splines, tr_nd0, tr_nd, tr_el, the first two atmospheric records by nws (wind.th,
// sflux.th, left open) and their times, the first two nudging blocks and time_nu_tr, and the
// sediment parameters, arrays and bed. A hot start then loads hotstart.in and positions the
// histories (Hydro/orvane_init_hot) before the bed set-up.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_init_hot.h"
#include "Hydro/stop_run.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
namespace km = orvane_init_mod;

constexpr double kBarotropicTem = 10;           // temperature of a run that carries no T and S [C]
constexpr double kBarotropicSal = 0;            // its salinity [psu]
constexpr double kKarman = sp(0.4);             // von Karman's constant of the drag roughness [-]
constexpr std::string_view kPrefix = "INIT: ";  // stage prefix of a failed read
constexpr double kWindTimeTol = sp(1.0e-4);     // tolerance of the first two wind.th times [s]

// tr_nd(j, k, i) = v(i) at every level of every node.
void fill_levels(Array3<double>& tr, int j, const Array1<double>& v) {
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) tr(j, k, i) = v(i);
}

// Element values of tracers lo..hi as the means over the element's nodes of the layer means
// of `nd`; level 1 takes level 2.
void element_means(const Array3<double>& nd, int lo, int hi) {
  for (int e = 1; e <= nea; ++e) {
    const int n = i34(e);
    for (int j = lo; j <= hi; ++j) {
      for (int k = 2; k <= nvrt; ++k) {
        double s = 0;
        for (int m = 1; m <= n; ++m) {
          const int p = elnode(m, e);
          s += nd(j, k, p) + nd(j, k - 1, p);
        }
        tr_el(j, k, e) = 0.5 * s / n;
      }
      tr_el(j, 1, e) = tr_el(j, 2, e);
    }
  }
}

// ---------------------------------------------------------------- steps 1 to 6
void initial_elevation() {
  eta2.fill(0);
  if (km::ic_elev != 1) return;
  NodeFile f;
  f.open("elev.ic", NodeFile::Header::skip2);
  read_ic_values(f, eta2, [](int, double) {});
  f.close();
}

void first_levels_and_roughness() {
  su2.fill(0);
  sv2.fill(0);
  we.fill(0);
  if (izonal5 != 0) {
    if (orvane_msgp::myrank == 0)
      write_line(unit::stdout_unit, "Calling Zonal flow calculation in Williamson test.");
    zonal_flow();
  }
  if (inunfl != 0)
    levels1(0, 0);
  else
    levels0(0, 0);

  if (nchi == 0) {
    for (int i = 1; i <= npa; ++i) {
      if (idry(i) == 1 || cdp(i) == 0) {
        rough_p(i) = 0;
        continue;
      }
      const int kb = kbp(i);
      rough_p(i) = (znl(kb + 1, i) - znl(kb, i)) * std::exp(-kKarman / std::sqrt(cdp(i)));
    }
  }
  std::copy(kbp.begin(), kbp.end(), kbp00.begin());
}

// ---------------------------------------------------------------- step 7: ts.ic
void read_ts_profile() {
  ProfileFile f;
  nz_r = f.open("ts.ic");
  if (nz_r <= 1) stop_with("Change nz_r:", nz_r);
  f.check_levels(nz_r);
  release(z_r, tem1, sal1, cspline_ypp);
  AllocGroup("INIT: ts.ic allocation failure")(z_r, nz_r)(tem1, nz_r)(sal1, nz_r)(cspline_ypp, nz_r,
                                                                                  2);
  for (int k = 1; k <= nz_r; ++k) {
    double ts[2];
    f.level(z_r(k), ts);
    tem1(k) = ts[0];
    sal1(k) = ts[1];
    if (!(ts[0] >= tempmin && ts[0] <= tempmax && ts[1] >= saltmin && ts[1] <= saltmax))
      stop_with("Initial invalid S,T at", k, ts[0], ts[1]);
    if (k > 1 && !(z_r(k - 1) < z_r(k))) stop_with("Inverted z-level (0):", k);
  }
  f.close();

  std::vector<double> slope(static_cast<std::size_t>(nz_r));
  cubic_spline(nz_r, z_r.data(), tem1.data(), 0, 0, cspline_ypp.ptr(1, 1), slope.data());
  cubic_spline(nz_r, z_r.data(), sal1.data(), 0, 0, cspline_ypp.ptr(1, 2), slope.data());

  // Nodes at their levels, elements at mid-layer heights: tr(1:2, k, n) of a dry entity
  // takes the top values; a wet one the profile at height(k, n) for k = lo(n)..nvrt and the
  // value of lo(n) below, after the check that the profile reaches down to floor(n).
  std::vector<double> z(std::size_t(nvrt) + 1), t(z.size()), s(z.size());
  auto columns = [&](Array3<double>& tr, int count, const Array1<int>& dry, auto lo, auto floor,
                     auto height, const char* too_deep) {
    for (int n = 1; n <= count; ++n) {
      if (dry(n) == 1) {
        for (int k = 1; k <= nvrt; ++k)
          tr(itr_tem, k, n) = tem1(nz_r), tr(itr_sal, k, n) = sal1(nz_r);
        continue;
      }
      if (z_r(1) > floor(n)) stop_run(too_deep);
      const int kb = lo(n);
      if (kb > nvrt) continue;
      for (int k = kb; k <= nvrt; ++k) z[k] = height(k, n);
      eval_cubic_spline(nz_r, z_r.data(), tem1.data(), cspline_ypp.ptr(1, 1), nvrt - kb + 1, &z[kb],
                        0, z_r(1), z_r(nz_r), &t[kb]);
      eval_cubic_spline(nz_r, z_r.data(), sal1.data(), cspline_ypp.ptr(1, 2), nvrt - kb + 1, &z[kb],
                        0, z_r(1), z_r(nz_r), &s[kb]);
      for (int k = 1; k <= nvrt; ++k)
        tr(itr_tem, k, n) = t[std::max(k, kb)], tr(itr_sal, k, n) = s[std::max(k, kb)];
    }
  };
  columns(
      tr_nd0, npa, idry, [](int i) { return kbp(i); }, [](int i) { return znl(kbp(i), i); },
      [](int k, int i) { return znl(k, i); }, "MAIN: node depth too big for ts.ic");
  columns(
      tr_el, nea, idry_e, [](int e) { return kbe(e) + 1; }, [](int e) { return ze(kbe(e), e); },
      [](int k, int e) { return (ze(k, e) + ze(k - 1, e)) / 2; },
      "MAIN: ele. depth too big for ts.ic");
}

// ---------------------------------------------------------------- steps 8 to 11 (cold start)
void cold_temperature_salinity() {
  if (ibc == 1 && ibtp == 0) {
    flag_ic(1) = flag_ic(2) = 1;
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k)
        tr_nd0(itr_tem, k, i) = kBarotropicTem, tr_nd0(itr_sal, k, i) = kBarotropicSal;
    for (int e = 1; e <= nea2; ++e)
      for (int k = 1; k <= nvrt; ++k)
        tr_el(itr_tem, k, e) = kBarotropicTem, tr_el(itr_sal, k, e) = kBarotropicSal;
  } else if (flag_ic(1) == 1) {
    NodeFile tf, sf;
    tf.open("temp.ic", NodeFile::Header::skip2);
    sf.open("salt.ic", NodeFile::Header::skip2);
    Array1<double> v;
    alloc_or_stop("INIT: temp.ic allocation failure", v, npa);
    read_ic_values(tf, v, [](int node, double t) {
      if (!(t >= tempmin && t <= tempmax)) stop_with("Initial invalid T at", node, t);
    });
    fill_levels(tr_nd0, itr_tem, v);
    read_ic_values(sf, v, [](int node, double s) {
      if (!(s >= saltmin && s <= saltmax)) stop_with("Initial invalid S at", node, s);
    });
    fill_levels(tr_nd0, itr_sal, v);
    tf.close();
    sf.close();
    element_means(tr_nd0, itr_tem, itr_sal);
  } else if (flag_ic(1) != 2) {
    // Left alone, the run would start from water at 0 C and salinity 0.
    stop_run("INIT: Check  flag_ic!!!");
  }
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int m : {itr_tem, itr_sal}) tr_nd(m, k, i) = tr_nd0(m, k, i);
}

// Step 10: the first two atmospheric records by nws. wind.th and sflux.th stay open for the
// step.
void first_atmospheric_records() {
  for (auto* a : {&windx1, &windy1, &windx2, &windy2, &windx, &windy}) a->fill(0);
  // The first two wind.th records lie at 0 and wtiminc.
  auto times_ok = [](double t1, double t2) {
    return std::abs(t1) <= kWindTimeTol && std::abs(t2 - wtiminc) <= kWindTimeTol;
  };
  TextHistory& wind = history_files.wind;
  double t1 = 0, t2 = 0;
  switch (nws) {
    case 1: {
      wind.open("wind.th");
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      read_wind_uniform(wind, t1, x1, y1);
      read_wind_uniform(wind, t2, x2, y2);
      if (!times_ok(t1, t2)) stop_run("check time stamp in wind.th");
      windx1.fill(x1), windy1.fill(y1), windx2.fill(x2), windy2.fill(y2);
      break;
    }
    case 4: {
      wind.open("wind.th");
      const std::span<double> rec(wind_work.data(), std::size_t(wind_work.size()));
      read_wind_field(wind, t1, rec, windx1, windy1, pr1);
      read_wind_field(wind, t2, rec, windx2, windy2, pr2);
      if (!times_ok(t1, t2)) stop_run("check time stamp in wind.th (4)");
      break;
    }
    case 3: {
      TextHistory& sf = history_files.sflux;
      sf.open("sflux.th");
      sf.skip_line();
      double t = 0;
      read_sflux_line(sf, t, fluxsu00, srad00);
      break;
    }
    default:
      break;
  }
  if (nws >= 1 && nws <= 4) {
    wtime1 = 0;
    wtime2 = wtiminc;
  }
}

// ---------------------------------------------------------------- step 13: tracers from slot 3
std::string tracer_file(int m, const char* kind, int k) {
  return std::string(trim_right(tr_mname[m])) + kind + std::to_string(k) + ".ic";
}

void tracer_from_hvar(int m, int j) {
  NodeFile f;
  f.open(tracer_file(m, "_hvar_", j - irange_tr[1][m] + 1), NodeFile::Header::skip2);
  Array1<double> v;
  alloc_or_stop("INIT: hvar allocation failure", v, npa);
  read_ic_values(f, v, [](int node, double c) {
    if (!(c >= 0)) stop_with("Initial invalid tracer at:", node, c);
  });
  f.close();
  fill_levels(tr_nd, j, v);
}

void tracer_from_vvar(int m, int j) {
  ProfileFile f;
  const int n = f.open(tracer_file(m, "_vvar_", j - irange_tr[1][m] + 1));
  if (n < 2) stop_with("Change nz_r2:", n);
  f.check_levels(n);
  std::vector<double> z(std::size_t(n) + 1), c(z.size()), dd(z.size()), d1(z.size());
  for (int k = 1; k <= n; ++k) {
    f.level(z[k], std::span<double>(&c[k], 1));
    if (!(c[k] >= 0)) stop_with("Initial invalid Tr at", k, c[k]);
    if (k > 1 && !(z[k - 1] < z[k])) stop_with("Inverted z-level (10):", k);
  }
  f.close();
  cubic_spline(n, &z[1], &c[1], 0, 0, &dd[1], &d1[1]);
  std::vector<double> zq(std::size_t(nvrt) + 1), cq(zq.size());
  for (int i = 1; i <= npa; ++i) {
    const int kb = kbp(i);
    if (kb == 0) continue;
    for (int l = kb; l <= nvrt; ++l) zq[l] = znl(l, i);
    eval_cubic_spline(n, &z[1], &c[1], &dd[1], nvrt - kb + 1, &zq[kb], 0, z[1], z[n], &cq[kb]);
    for (int l = 1; l <= nvrt; ++l) tr_nd(j, l, i) = cq[std::max(l, kb)];
  }
}

void other_tracers() {
  for (int m = 3; m <= natrm; ++m) {
    if (ntrs[m] <= 0) continue;
    const int lo = irange_tr[1][m], hi = irange_tr[2][m];
    if (lo > hi) continue;
    switch (flag_ic(m)) {
      case 1:
        for (int j = lo; j <= hi; ++j) tracer_from_hvar(m, j);
        break;
      case 2:
        for (int j = lo; j <= hi; ++j) tracer_from_vvar(m, j);
        break;
      case 0:
        stop_with("INIT: type 0 i.c.:", m);
      default:
        stop_run("INIT: Check  flag_ic!!!");
    }
    element_means(tr_nd, lo, hi);
  }
}

}  // namespace

void init_initial_state(int& iths) {
  initial_elevation();
  first_levels_and_roughness();
  if (ibcc_mean == 1 || (ihot == 0 && flag_ic(1) == 2)) read_ts_profile();
  if (ihot == 0) {
    cold_temperature_salinity();
    first_atmospheric_records();
    read_nudging_blocks(1, kPrefix);  // their times are not compared with anything
  }

  // Tracers from slot 3 on, every start; the sediment parameters and arrays come first, as the
  // sediment tracers' files need them.
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int j = 3; j <= ntracers; ++j) tr_nd(j, k, i) = 0;
  if (imm != 0) stop_run("INIT: imm and sediment model cannot be used at same time");
  read_sed_input();
  sed_alloc();
  other_tracers();
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k)
      for (int j = 3; j <= ntracers; ++j) tr_nd0(j, k, i) = tr_nd(j, k, i);
  mirror_line(free_format("done init. tracers.."));
  mirror_line(free_format("done initializing cold start"));

  double start_time_s = 0;  // model time the run starts from [s]
  if (ihot != 0) init_hot_start(iths, start_time_s);
  sed_init();
  if (ihydraulics != 0 && hydraulic_structures::nhtblocks > 0)
    hydraulic_structures::init_struct_time_series(start_time_s);
}

}  // namespace orvane
