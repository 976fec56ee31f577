#include "Sediment/sed_misc_subs.h"

#include <cmath>

#include "Core/orvane_msgp.h"

namespace orvane {

using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

// Kinematic viscosity of water and its square as the model stores it [m2 s-1], [m4 s-2].
constexpr double kNu = 1.36e-6;
constexpr double kNu2 = 1.8495999999999997e-12;
constexpr double kThird = 0.3333333333333333;

// Dimensionless grain size of class i.
double dstar(int i) {
  const double s = sed_mod::srho(i) / sed_mod::rhom;
  return sed_mod::sd50(i) * std::pow((s - 1) * sed_mod::g / kNu2, kThird);
}

}  // namespace

void sed_settleveloc(int i) {
  const double d = sed_mod::sd50(i);
  const double ds = dstar(i);
  const double q = 1.049 * ds * ds * ds + 107.32959999999999;
  if (q < 0) {
    errmsg = free_format("ZIV3U; sed_misc_subs: tmp<0;", q);
    parallel_abort(errmsg);
  }
  sed_mod::wsed(i) = kNu / d * (std::sqrt(q) - 10.36);
  // Also refuses NaN: grains lighter than water give a NaN grain size.
  if (!(sed_mod::wsed(i) > 0)) {
    errmsg = free_format("ZIV3U; sed_misc_subs: Wsed<=0; ", sed_mod::wsed(i));
    parallel_abort(errmsg);
  }
}

void sed_taucrit(int i) {
  const double d = sed_mod::sd50(i);
  const double ds = dstar(i);
  if (1 + 1.2 * ds == 0) parallel_abort("ZIV3U; sed_misc_subs: dev. by 0");
  const double theta_cr = 0.3 / (1 + 1.2 * ds) + 0.055 * (1 - std::exp(-0.02 * ds));
  sed_mod::tau_ce(i) = theta_cr * sed_mod::g * (sed_mod::srho(i) - sed_mod::rhom) * d;
  if (!(sed_mod::tau_ce(i) > 0)) {
    errmsg = free_format("ZIV3U; sed_misc_subs: tau_ce(ised)<=0; ", sed_mod::tau_ce(i));
    parallel_abort(errmsg);
  }
}

}  // namespace orvane
