// Stage 9: bottom drag by nchi. Reads eta2, dp, idry, idry_s, kbp, znl, rmanning (nchi -1),
// rough_p (nchi 1, refreshed by sed_roughness when bedforms_rough >= 1), hmin_man, dzb_min,
// dzb_decay; leaves cdp and cd (nchi 0: those of initialisation) and, at the first step of a
// run with nchi 1, the drag range in the warning file.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"
#include "Sediment/sed_misc_subs.h"
#include "Sediment/sed_mod.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr double kGravity = 9.81;               // of the Manning drag [m s-2]
constexpr double kManningExponent = sp(0.333);  // exponent of the depth [-]
constexpr double kInverseKarman = 2.5;          // 1 / von Karman's constant of the log law [-]

void manning() {
  cdp.fill(0);
  cd.fill(0);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    double h = dp(i) + eta2(i);
    if (h <= hmin_man) h = hmin_man;
    const double n = rmanning(i);
    cdp(i) = kGravity * n * n / std::pow(h, kManningExponent);
  }
}

void roughness(int it) {
  if (sed_mod::bedforms_rough >= 1) {
    mirror_line(free_format("start sed_roughness"));
    sed_roughness();
    mirror_line(free_format("done sed_roughness"));
    double sum = 0;
    for (int i = 1; i <= npa; ++i) sum += rough_p(i);
    if (std::isnan(sum)) stop_run("ZIV3U gave NaN from sed_roughness");
  }
  cdp.fill(0);
  cd.fill(0);
  for (int i = 1; i <= npa; ++i) {
    if (idry(i) == 1) continue;
    const double r = rough_p(i);
    if (r <= 0) {
      cdp(i) = std::abs(r);
      continue;
    }
    const int kb = kbp(i);
    const double layer = znl(kb + 1, i) - znl(kb, i);
    const double b = std::max(layer, dzb_min);
    // also a roughness that is not a number
    if (!(r < b)) stop_with("MAIN: dzb_min <= roughness at node ", iplg(i), dzb_min, r);
    const double lg = kInverseKarman * std::log(b / r);
    cdp(i) = 1 / (lg * lg);
    if (dzb_decay != 0 && b > layer) cdp(i) = cdp(i) * std::exp(dzb_decay * (1 - layer / b));
  }
  if (it == iths_main + 1) {
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int i = 1; i <= npa; ++i) lo = std::min(lo, cdp(i)), hi = std::max(hi, cdp(i));
    write_line(unit::nonfatal, free_format("Cd min/max at 1st step= ", lo, hi));
  }
}

}  // namespace

void step_drag(int it) {
  if (nchi == -1) manning();
  if (nchi == 1) roughness(it);
  if (nchi == 0) return;
  for (int isd = 1; isd <= nsa; ++isd)
    if (idry_s(isd) != 1) cd(isd) = (cdp(isidenode(1, isd)) + cdp(isidenode(2, isd))) / 2;
}

}  // namespace orvane
