// Stage 8: the open boundaries' wetted cross-sections and lengths and the velocities imposed at
// their sides. Reads ramp, time_stamp, eta2, the boundary tables, qthcon, uthnd, vthnd and the
// harmonic constants; leaves carea and clen (when some boundary has a flow condition) and
// uth, vth at the sides of the boundaries of flow types 1, 2, 3, -1, 4, 5, -4 and -5.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_forcing.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kUnset = -98;  // a boundary velocity at or below this was never given [m s-1]

// The side joining nodes a and b in the first local element of a's ball that has it; 0 none.
int side_of(int a, int b) {
  for (int m = 1; m <= nne(a); ++m) {
    const int ie = indel(m, a);
    if (ie <= 0) continue;
    for (int j = 1; j <= i34(ie); ++j) {
      const int isd = elside(j, ie);
      const int n1 = isidenode(1, isd), n2 = isidenode(2, isd);
      if ((n1 == a && n2 == b) || (n1 == b && n2 == a)) return isd;
    }
  }
  return 0;
}

// carea and clen of every boundary with a flow condition, summed over the processes; each
// side is counted where it is resident.
void cross_sections() {
  carea.fill(0);
  clen.fill(0);
  for (int k = 1; k <= nope; ++k) {
    const int j = iopelg(k);
    if (ifltype(j) == 0 || nond(k) < 2) continue;
    for (int p = 1; p < nond(k); ++p) {
      const int a = iond(k, p), b = iond(k, p + 1);
      const int isd = side_of(a, b);
      if (isd == 0 || isd > ns) continue;
      carea(j) += std::max(h0, (eta2(a) + eta2(b)) / 2 + dps(isd)) * distj(isd);
      clen(j) += distj(isd);
    }
  }
  orvane_msgp::allreduce_sum(std::span<double>(carea.data(), std::size_t(carea.size())),
                             "STEP: cross-section areas");
  orvane_msgp::allreduce_sum(std::span<double>(clen.data(), std::size_t(clen.size())),
                             "STEP: cross-section lengths");
  for (int j = 1; j <= nope_global; ++j)
    if (ifltype(j) != 0 && !(clen(j) > 0)) stop_with("cross lenth<=0:", j, clen(j));
}

// Position of node n on boundary j; 0 when it is not on it.
int position_on(int n, int j) {
  if (isbnd(1, n) == j) return isbnd(-1, n);
  if (isbnd(2, n) == j) return isbnd(-2, n);
  return 0;
}

void set_level(int isd, int k, double u, double v) {
  uth(k, isd) = u;
  vth(k, isd) = v;
}

void side_velocity(int isd, double t) {
  const int j = isbs(isd);
  const int n1 = isidenode(1, isd), n2 = isidenode(2, isd);
  const int p1 = position_on(n1, j), p2 = position_on(n2, j);
  if (p1 == 0 || p2 == 0) stop_with("Open bnd side has non-bnd node:", isd, j, iplg(n1), iplg(n2));
  const double nx = snx(isd), ny = sny(isd);
  const int type = ifltype(j);
  switch (type) {
    case 1:
    case 2: {
      if (carea(j) == 0) stop_with("Dry bnd side 2", j, carea(j));
      const double vn = ramp * qthcon(j) / carea(j);
      for (int k = 1; k <= nvrt; ++k) set_level(isd, k, vn * nx, vn * ny);
      return;
    }
    case -1:
      for (int k = 1; k <= nvrt; ++k) {
        if (uthnd(k, p1, j) < kUnset || uthnd(k, p2, j) < kUnset)
          stop_with("MAIN: Problem with Flather:", iplg(n1), iplg(n2));
        const double vn = (uthnd(k, p1, j) + uthnd(k, p2, j)) / 2;
        set_level(isd, k, vn * nx, vn * ny);
      }
      return;
    case 3: {
      double vn = 0;
      for (int f = 1; f <= nbfr; ++f) {
        const double a = reduced_phase(amig(f), t) + face(f);
        vn += ramp * ff(f) * vmo(j, 1, f) * std::cos(a - vfa(j, 1, f));
      }
      for (int k = 1; k <= nvrt; ++k) set_level(isd, k, vn * nx, vn * ny);
      return;
    }
    case 4:
    case 5:
    case -4:
    case -5: {
      for (int k = 1; k <= nvrt; ++k) {
        if (uthnd(k, p1, j) < kUnset || uthnd(k, p2, j) < kUnset || vthnd(k, p1, j) < kUnset ||
            vthnd(k, p2, j) < kUnset)
          stop_run("Wrong time series of vel.");
        set_level(isd, k, (uthnd(k, p1, j) + uthnd(k, p2, j)) * ramp * 0.5,
                  (vthnd(k, p1, j) + vthnd(k, p2, j)) * ramp * 0.5);
      }
      if (std::abs(type) != 5) return;
      // tidal velocities of both nodes, the angle not reduced by whole turns
      double u = 0, v = 0;
      for (const int p : {p1, p2})
        for (int f = 1; f <= nbfr; ++f) {
          const double a = t * amig(f) + face(f);
          u += ff(f) * umo(j, p, f) * std::cos(a - ufa(j, p, f));
          v += ff(f) * vmo(j, p, f) * std::cos(a - vfa(j, p, f));
        }
      for (int k = 1; k <= nvrt; ++k) {
        uth(k, isd) += u * ramp * 0.5;
        vth(k, isd) += v * ramp * 0.5;
      }
      return;
    }
    default:
      return;  // served elsewhere, or no flow condition
  }
}

}  // namespace

void step_obc_velocity(int) {
  const double t = time_stamp;
  if (lflbc != 0) cross_sections();
  for (int isd = 1; isd <= nsa; ++isd)
    if (isbs(isd) >= 1) side_velocity(isd, t);
  mirror_line(free_format("done flow b.c."));
}

}  // namespace orvane
