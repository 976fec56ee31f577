// Stage 19, second part (iout_sta not 0): the station values. Reads the station set-up of
// initialisation, nspool_sta, time_stamp and the fields of the step (eta2, pr, windx, windy,
// tr_nd, uu2, vv2, ww2 with idry_e, kbp and znl). Leaves on a station step one line per
// enabled variable appended by rank 0 to its outputs/staout_<j>, and on every step
// "done station outputs..." in mirror.out.
#include <string>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr int kSurfaceVariables = 4;  // variables 1..4 have no vertical dimension
constexpr double kDry = -999;         // every holder's element is dry (variables 5..9)
constexpr double kNotHeld = -9999;    // no process holds the station
constexpr int kWidth = 14, kDigits = 6;

std::string line;  // the line being written, kept so that its room is made once

// Value of variable j (5..9) at level k of node p.
double level_value(int j, int k, int p) {
  switch (j) {
    case 5:
      return tr_nd(1, k, p);
    case 6:
      return tr_nd(2, k, p);
    case 7:
      return uu2(k, p);
    case 8:
      return vv2(k, p);
    case 9:
      return ww2(k, p);
    default:
      stop_run("MAIN: unknown sta. output");
  }
}

// Value of variable j (1..4) at node p.
double surface_value(int j, int p) {
  switch (j) {
    case 1:
      return eta2(p);
    case 2:
      return pr(p);
    case 3:
      return windx(p);
    case 4:
      return windy(p);
    default:
      stop_run("MAIN: unknown sta. output");
  }
}

// Profile of variable j at node p at height z: the bottom value below the bottom, the
// surface value above the surface, linear between the two levels around z.
double at_height(int j, int p, double z) {
  const int kb = kbp(p);
  if (z <= znl(kb, p)) return level_value(j, kb, p);
  if (z >= znl(nvrt, p)) return level_value(j, nvrt, p);
  for (int k = kb; k < nvrt; ++k) {
    const double z0 = znl(k, p), z1 = znl(k + 1, p);
    if (z0 <= z && z <= z1) {
      const double r = (z - z0) / (z1 - z0);
      return (1 - r) * level_value(j, k, p) + r * level_value(j, k + 1, p);
    }
  }
  stop_run("MAIN: impossible (71)");
}

// This process's values of the enabled variables at the stations it holds.
void sample() {
  for (int i = 1; i <= nout_sta; ++i) iep_flag(i, 0) = iep_sta(i) != 0;
  for (int j = 1; j <= nvar_sta; ++j) {
    if (iof_sta(j) == 0) continue;
    for (int i = 1; i <= nout_sta; ++i) {
      const int e = iep_sta(i);
      sta_out(i, j) = 0;
      iep_flag(i, j) = 0;
      if (e == 0) continue;
      // A dry holder stays out of the mean of the profile variables: averaged with a wet
      // holder's value, its -999 would give neither.
      if (j > kSurfaceVariables && idry_e(e) == 1) continue;
      iep_flag(i, j) = 1;
      double v = 0;
      for (int n = 1; n <= i34(e); ++n) {
        const int p = elnode(n, e);
        const double f = j <= kSurfaceVariables ? surface_value(j, p) : at_height(j, p, zstal(i));
        v += arco_sta(i, n) * f;
      }
      sta_out(i, j) = v;
    }
  }
}

// Rank 0: the mean over the holders of each station of variable j, one line (more past 6000
// stations) appended to its file.
void write_variable(int j) {
  line = fmt_e(time_stamp, kWidth, kDigits);
  for (int i = 1; i <= nout_sta; ++i) {
    double v = kNotHeld;
    if (iep_flag_gb(i, j) > 0)
      v = sta_out_gb(i, j) / iep_flag_gb(i, j);
    else if (iep_flag_gb(i, 0) > 0)
      v = kDry;
    if (i > 1 && (i - 1) % station_values_per_line == 0) {
      write_line(unit::staout[j - 1], line);
      line.clear();
    }
    line += ' ';
    line += fmt_e(v, kWidth, kDigits);
  }
  write_line(unit::staout[j - 1], line);
}

}  // namespace

void step_station_outputs(int it) {
  const bool station_step = it % nspool_sta == 0;
  if (station_step) sample();

  // Both sums on every step, station step or not: no process may skip a collective.
  using orvane_msgp::comm;
  const int n = nout_sta;
  orvane_msgp::mpi_check(MPI_Reduce(iep_flag.data(), iep_flag_gb.data(), n * (nvar_sta + 1),
                                    orvane_msgp::itype, MPI_SUM, 0, comm),
                         "STEP: station holders: MPI_Reduce");
  orvane_msgp::mpi_check(MPI_Reduce(sta_out.data(), sta_out_gb.data(), n * nvar_sta,
                                    orvane_msgp::rtype, MPI_SUM, 0, comm),
                         "STEP: station values: MPI_Reduce");

  if (orvane_msgp::myrank == 0 && station_step)
    for (int j = 1; j <= nvar_sta; ++j)
      if (iof_sta(j) != 0) write_variable(j);
  mirror_line(free_format("done station outputs..."));
}

}  // namespace orvane
