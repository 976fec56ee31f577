// Stages 10 and 11: the run length, the non-hydrostatic region, the side neighbours and the
// stop of a pre-processing run, then the per-node property files; the vertical mixing and
// closure set-up, the diffusivity limits, the Kriging flags, the sponge and tracer nudging
// factors and the transport switch. Reads the property files the options ask for (.gr3,
// hgrid.ll, vvd.in, hvd.mom with hvd.tran, tvd.prop) and opens <MOD>_nu.in; leaves ntime,
// nrec, isidenei2 and every property array of the run set, and coriolis.out written by rank 0
// when the Coriolis parameter varies.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/history_files.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
namespace km = orvane_init_mod;

constexpr std::string_view kPrefix = "INIT: ";  // stage prefix of a failed read
constexpr double kTwoOmega = 0.00014584;        // twice the earth's rotation rate [s-1]

double rad_to_deg(double x) {
  return x * 180 / std::numbers::pi;
}

// A property file without a range test.
void read_nodes(std::string_view name, Array1<double>& a) {
  read_node_values(name, [&a](int, double v, int ip) {
    if (ip > 0) a(ip) = v;
  });
}

// Node values of a file that becomes a side or element value.
Array1<double> node_work() {
  Array1<double> w;
  alloc_or_stop("INIT: node work array allocation failure", w, npa);
  return w;
}

double side_mean(const Array1<double>& nodal, int s) {
  return (nodal(isidenode(1, s)) + nodal(isidenode(2, s))) / 2;
}

// ---------------------------------------------------------------- stage 10, step by step
void set_run_length(int& nt) {
  const double steps = rnday * 86400 / dt + 0.5;
  // Beyond the 32-bit range the step count has no value (NaN fails too).
  if (!(steps > -2147483649.0 && steps < 2147483648.0))
    stop_with("MAIN: wrong run length:", rnday, dt);
  ntime = int(steps);  // the integer part
  nrec = std::min(ntime, ihfskip) / nspool;
  nt = ntime;
}

void read_hydro_region() {
  if (nonhydro != 1) return;
  if (ihydro_region != 1) {
    ihydro.fill(0);
    return;
  }
  read_node_values("hydro_region.gr3", [](int, double v, int ip) {
    int flag = 0;
    if (!int_nearest(v, 0, 1, flag)) stop_run("MAIN: check hydro_region.gr3");
    if (ip > 0) ihydro(ip) = flag;
  });
}

// For each resident interior side, the next and the previous side of each of its elements.
void side_neighbours() {
  for (int s = 1; s <= ns; ++s) {
    if (isdel(2, s) == 0) continue;
    for (int j = 0; j < 2; ++j) {
      const int e = isdel(j + 1, s), n = i34(e);
      const int p = lindex_s(s, e);
      if (p == 0) stop_run("Cannot find a side");
      isidenei2(2 * j + 1, s) = elside(nxq(1, p, n), e);
      isidenei2(2 * j + 2, s) = elside(nxq(n - 1, p, n), e);
    }
  }
}

void stop_preprocessing() {
  if (ipre == 0) return;
  write_line(unit::stdout_unit, free_format("Pre-processing completed successfully!"));
  // Flushed and closed before MPI ends, so that mirror.out and the warning files are whole.
  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  std::exit(0);
}

void read_bed_deformation() {
  bdef.fill(0);
  ibdef = 1;
  if (imm == 1) read_nodes("bdef.gr3", bdef);
}

void set_filter_strength() {
  if (ishapiro == 1) shapiro.fill(km::shapiro);
  if (ishapiro != -1) return;
  Array1<double> nodal = node_work();
  read_nodes("shapiro.gr3", nodal);
  for (int s = 1; s <= nsa; ++s) {
    shapiro(s) = side_mean(nodal, s);
    if (!(shapiro(s) >= 0 && shapiro(s) <= 0.5)) stop_run("INIT: shapiro>0.125");
  }
}

void read_horizontal_diffusivity() {
  if (ihdif == 0) {
    hdif.fill(0);
    return;
  }
  read_node_values("hdif.gr3", [](int k, double v, int ip) {
    if (!(v >= 0)) stop_with("hdif out of bound:", v, k);
    if (ip > 0)
      for (int l = 1; l <= nvrt; ++l) hdif(l, ip) = v;
  });
}

void set_advection_modes() {
  if (km::nadv != 0) {
    iadv.fill(km::nadv);
    return;
  }
  read_node_values("adv.gr3", [](int k, double v, int ip) {
    int mode = 0;
    if (!int_truncated(v, 0, 2, mode)) stop_with("Unknown iadv", k);
    if (ip > 0) iadv(ip) = mode;
  });
}

void read_bottom_friction() {
  switch (nchi) {
    case -1:
      read_node_values("manning.gr3", [](int, double v, int ip) {
        if (!(v >= 0)) stop_with("Negative Manning", v);
        if (ip > 0) rmanning(ip) = v;
      });
      return;
    case 0:
      read_node_values("drag.gr3", [](int, double v, int ip) {
        if (!(v >= 0)) stop_with("Negative bottom drag", v);
        if (ip > 0) cdp(ip) = v;
      });
      for (int s = 1; s <= nsa; ++s) cd(s) = side_mean(cdp, s);
      return;
    case 1:
      read_nodes("rough.gr3", rough_p);
      return;
    default:
      stop_with("Unknown bfric", nchi);
  }
}

void set_coriolis() {
  if (km::ncor == -1 || km::ncor == 0) {
    cori.fill(km::coriolis);
    return;
  }
  if (ics == 1) mirror_line(free_format("Check slam0 and sfea0 as variable Coriolis is used"));
  read_hgrid_ll();
  const double lat0 = km::cpp_lat;  // radians by now
  const double f0 = kTwoOmega * std::sin(lat0), beta = kTwoOmega * std::cos(lat0);
  const bool log = orvane_msgp::myrank == 0;
  if (log && !open_unit(unit::coriolis_out, "coriolis.out", FileStatus::replace))
    stop_run("INIT: cannot create file coriolis.out");
  for (int s = 1; s <= nsa; ++s) {
    const int n1 = isidenode(1, s), n2 = isidenode(2, s);
    const double phi = (ylat(n1) + ylat(n2)) / 2;
    cori(s) = ics == 1 ? f0 + beta * (phi - lat0) : kTwoOmega * std::sin(phi);
    if (log)
      write_line(unit::coriolis_out,
                 free_format(s, rad_to_deg(xlon(n1)), rad_to_deg(ylat(n1)), cori(s)));
  }
  if (log) close_unit(unit::coriolis_out);
}

void read_wind_factor() {
  windfactor.fill(1);
  if (nws <= 0 || km::iwindoff == 0) return;
  read_node_values("windfactor.gr3", [](int k, double v, int ip) {
    if (!(v >= 0)) stop_with("Wind scaling factor must be positive:", k, v);
    if (ip > 0) windfactor(ip) = v;
  });
}

void create_wind_work() {
  const char* msg = nws == 4               ? "MAIN: failed to alloc. (71)"
                    : nws == 5 || nws == 6 ? "MAIN: failed to alloc. (72)"
                                           : nullptr;
  if (msg == nullptr) return;
  // A test or the probe may run the stages again in one process.
  release(wind_work);
  const std::int64_t n = 3 * std::int64_t(np_global);
  if (n > std::numeric_limits<int>::max()) stop_run(msg);
  alloc_or_stop(msg, wind_work, int(n));
}

void read_heat_budget() {
  if (ihconsv == 0) return;
  mirror_line(free_format("Warning: you have chosen a heat conservation model"));
  mirror_line(free_format("which assumes start time specified in sflux_inputs.txt!"));
  read_node_values("albedo.gr3", [](int k, double v, int ip) {
    if (!(v >= 0 && v <= 1)) stop_with("Albedo out of bound:", k, v);
    if (ip > 0) albedo(ip) = v;
  });
  read_node_values("watertype.gr3", [](int k, double v, int ip) {
    int type = 0;
    if (!int_truncated(v, 1, 7, type)) stop_with("Unknown water type:", k, v);
    if (ip > 0) iwater_type(ip) = type;
  });
}

// ---------------------------------------------------------------- stage 11, step by step
void read_vvd() {
  FreeReader rd;
  if (!rd.open("vvd.in")) read_failure(rd, kPrefix);
  std::string title;
  read_line_or_stop(rd, kPrefix, title);
  for (int k = 1; k <= nvrt; ++k) {
    int level = 0;  // as written, not used
    double v = 0, d = 0;
    read_or_stop(rd, kPrefix, level, v, d);
    for (int i = 1; i <= npa; ++i) dfv(k, i) = v, dfh(k, i) = d;
  }
}

void read_hvd() {
  read_node_value_pairs("hvd.mom", "hvd.tran", NodeFile::Header::skip2,
                        [](int, double v, double d, int ip) {
                          if (ip > 0)
                            for (int l = 1; l <= nvrt; ++l) dfv(l, ip) = v, dfh(l, ip) = d;
                        });
}

void read_diffusivity_limits() {
  read_node_value_pairs("diffmin.gr3", "diffmax.gr3", NodeFile::Header::counts,
                        [](int k, double a, double b, int ip) {
                          if (!(a <= b)) stop_with("diffmin > diffmax:", k);
                          if (ip > 0) diffmin(ip) = a, diffmax(ip) = b;
                        });
}

// Constants of one method of the two-equation closure; sp() marks single-precision ones.
struct ClosureMethod {
  const char* mid;
  double rpub, rmub, rnub, schk, schpsi, cpsi1, cpsi2, q2min, psimin;
  bool schmidt;  // false: schk and schpsi keep their values
};
constexpr ClosureMethod kMethods[] = {
    {"KE", 3, 1.5, -1, 1, sp(1.3), sp(1.44), sp(1.92), sp(7.6e-6), sp(1.0e-12), true},
    {"KL", 0, 1, 1, sp(2.44), sp(2.44), sp(0.9), 0.5, sp(5.0e-6), sp(1.0e-8), true},
    {"KW", -1, 0.5, -1, 2, 2, sp(0.555), sp(0.833), sp(7.6e-6), sp(1.0e-12), true},
    {"MY", 0, 1, 1, 0, 0, sp(0.9), 0.5, sp(5.0e-6), sp(1.0e-8), false},
    {"UB", 2, 1, sp(-0.67), sp(0.8), sp(1.07), 1, sp(1.22), sp(7.6e-6), sp(1.0e-12), true},
};

void set_closure_constants() {
  a2_cm03 = 2 / (cmiu0 * cmiu0 * cmiu0);
  eps_min = sp(1.0e-12);
  const ClosureMethod* m = nullptr;
  for (const auto& c : kMethods)
    if (mid == c.mid) m = &c;
  if (m == nullptr) stop_with("Unknown turb_met:", mid);
  if (mid == "MY" && stab != "GA") stop_with("MY must use Galperins ASM:", stab);
  rpub = m->rpub, rmub = m->rmub, rnub = m->rnub;
  if (m->schmidt) schk = m->schk, schpsi = m->schpsi;
  cpsi1 = m->cpsi1, cpsi2 = m->cpsi2, q2min = m->q2min, psimin = m->psimin;
  if (rnub == 0) stop_with("Wrong input for rnub:", rnub);
  if (stab != "GA" && stab != "KC") stop_with("Unknown turb_stab:", stab);

  ubs0 = 22.728403707415772, ubs1 = 0.9245631499706721, ubs2 = -0.0064200002378225355;
  ubs4 = sp(23.8), ubs5 = sp(0.24), ubs6 = 0.04670241461824903;
  ubd0 = 424.82997276306196, ubd1 = 27.131998523801585, ubd2 = 3.0498888281903858;
  ubd3 = 0.2303999897003175, ubd4 = 0.13866000349205415, ubd5 = -0.0008953856731774352;

  for (int i = 1; i <= npa; ++i) {
    xlmin2(i) = 2 * q2min * sp(0.1) * std::max(h0, dp(i));
    for (int k = 1; k <= nvrt; ++k) q2(k, i) = q2min, xl(k, i) = xlmin2(i);
  }
  for (auto* a : {&dfv, &dfh, &dfq1, &dfq2}) a->fill(0);
}

void set_vertical_mixing() {
  switch (itur) {
    case 0:
      dfv.fill(km::dfv0);
      dfh.fill(km::dfh0);
      return;
    case -1:
      read_vvd();
      return;
    case -2:
      read_hvd();
      return;
    case 3:
    case 4:
      cmiu0 = 0.5477225575051661;  // sqrt(0.3)
      read_diffusivity_limits();
      if (itur == 4) stop_with("Compile with GOTM:", itur);
      set_closure_constants();
      return;
    default:
      return;  // the other closures take their parameters from param.in
  }
}

void set_kriging_flags() {
  if (inter_mom == -1) {
    Array1<double> nodal = node_work();
    read_node_values("krvel.gr3", [&nodal](int k, double v, int ip) {
      if (!(v >= 0 && v <= 1)) stop_with("Unknown interpolation flag in krvel.gr3:", k);
      if (ip > 0) nodal(ip) = v;
    });
    // 1 only when every node of the element has 1.
    for (int e = 1; e <= nea; ++e) {
      double low = nodal(elnode(1, e));
      for (int j = 2; j <= i34(e); ++j) low = std::min(low, nodal(elnode(j, e)));
      krvel(e) = int(low);
    }
  } else {
    krvel.fill(inter_mom);
  }
  islip = 0;
}

void read_sponge(const char* file, const char* msg, Array1<double>& rate) {
  read_node_values(file, [msg, &rate](int k, double v, int ip) {
    // A rate above 1/dt would overshoot the target within one step.
    if (!(v >= 0 && v * dt <= 1)) stop_with(msg, k, v);
    if (ip > 0) rate(ip) = v;
  });
}

void read_tracer_nudging() {
  for (int m = 1; m <= natrm; ++m) {
    if (ntrs[m] < 1 || inu_tr[m] == 0) continue;
    const std::string mod(trim_right(tr_mname[m]));
    read_node_values(
        mod + "_nudge.gr3",
        [m](int k, double v, int ip) {
          if (!(v >= 0 && v <= 1)) stop_with("Wrong nudging factor at node (1):", k, v);
          if (ip > 0) tr_nudge(m, ip) = v;
        },
        "Check tracer_nudge.gr3");
    if (inu_tr[m] == 2 && !nu_file[m].open(mod + "_nu.in", BinaryForm::sequential, "r"))
      stop_with(kPrefix, nu_file[m].error());
  }
}

void read_transport_switch() {
  itvd_e.fill(0);
  if (itr_met < 2) return;
  NodeFile f;
  f.open("tvd.prop", NodeFile::Header::none);
  for (int k = 1; k <= ne_global; ++k) {
    const double v = f.value_after(1);
    int flag = 0;
    if (!int_nearest(v, 0, 1, flag)) stop_with("Unknown TVD flag:", k, v);
    if (const int ie = local_of(iegl, k); ie > 0) itvd_e(ie) = flag;
  }
  f.close();
}

}  // namespace

// ---------------------------------------------------------------- the stages
void init_property_files(int& nt) {
  set_run_length(nt);
  read_hydro_region();
  side_neighbours();
  stop_preprocessing();
  read_bed_deformation();
  km::cpp_lon = deg_to_rad(km::cpp_lon);
  km::cpp_lat = deg_to_rad(km::cpp_lat);
  set_filter_strength();
  read_horizontal_diffusivity();
  set_advection_modes();
  read_bottom_friction();
  set_coriolis();
  if (nws == 2 || nws == 3) read_hgrid_ll();  // for the atmospheric forcing
  read_wind_factor();
  create_wind_work();
  read_heat_budget();
}

void init_closure() {
  set_vertical_mixing();
  set_kriging_flags();
  if (inu_elev == 1) read_sponge("elev_nudge.gr3", "Wrong nudging factor at node (1):", elev_nudge);
  if (inu_uv == 1) read_sponge("uv_nudge.gr3", "Wrong nudging factor at node (2):", uv_nudge);
  read_tracer_nudging();
  read_transport_switch();
}

}  // namespace orvane
