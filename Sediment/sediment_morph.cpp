// Stages of the sediment step after the bed layers: node arrays, the fixed single layer,
// the bed-level change with avalanching and morphology, and the bed-mass total.
#include <algorithm>
#include <cmath>

#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Sediment/sed_filter.h"
#include "Sediment/sed_misc_subs.h"
#include "Sediment/sediment.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::parallel_abort;

namespace {

constexpr double seconds_per_day = 86400;

// Area-weighted mean over the wet elements of the ball of resident node i; false when the
// ball has no wet element.
template <class F>
bool wet_ball_mean(int i, F value, double& mean) {
  double s = 0, w = 0;
  for (int m = 1; m <= nne(i); ++m) {
    const int ie = indel(m, i);
    // Empty slots of the ball (index 0 or less) and dry elements add neither value nor area, so
    // the mean is weighted by the wet area alone.
    if (ie <= 0 || idry_e(ie) != 0) continue;
    s += area(ie) * value(ie);
    w += area(ie);
  }
  // On false, mean keeps its old value. Otherwise, wet areas 100 and 300 with values 2 and 6 give
  // (200 + 1800) / 400 = 5.
  if (w == 0) return false;
  mean = s / w;
  return true;
}

}  // namespace

void sed_node_arrays(Array1<double>& buf) {
  mirror_line(free_format("SED: converting arrays to nodes..."));
  bed_d50n.fill(0);
  bed_fracn.fill(0);
  for (int i = 1; i <= np; ++i) {
    double w = 0;
    for (int m = 1; m <= nne(i); ++m) {
      const int ie = indel(m, i);
      // Dry elements count here, unlike in wet_ball_mean, because sed_bottom_mixture sets the
      // grain size for them as well.
      if (ie <= 0) continue;
      bed_d50n(i) += area(ie) * bottom(ie, isd50);
      for (int ised = 1; ised <= ntr_l; ++ised) {
        const double f = bed_frac(1, ie, ised);
        if (f < 0) {
          errmsg = free_format("ZIV3U, frac<0 (1):", f, ielg(ie));
          parallel_abort(errmsg);
        }
        bed_fracn(i, ised) += area(ie) * f;
      }
      w += area(ie);
    }
    if (w == 0) parallel_abort("SEDIMENT: elem2nod (1)");
    bed_d50n(i) /= w;
    for (int ised = 1; ised <= ntr_l; ++ised) bed_fracn(i, ised) /= w;
  }
  orvane_msgp::exchange_p2d(bed_d50n);
  // bed_fracn has one column per class, so each is exchanged on its own through buf.
  for (int ised = 1; ised <= ntr_l; ++ised) exchange_p2d_column(bed_fracn, ised, buf);

  // Dry nodes keep this zero stress; a wet node without a wet element around it aborts the run.
  bed_taun.fill(0);
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    if (!wet_ball_mean(
            i, [](int ie) { return tau_wc(ie); }, bed_taun(i)))
      parallel_abort("SEDIMENT: elem2nod (2)");
  }
  orvane_msgp::exchange_p2d(bed_taun);
}

void sed_fixed_thickness() {
  // The loop covers the ghost elements too, so bedthick_overall must already hold at ghost nodes;
  // no exchange follows.
  for (int ie = 1; ie <= nea; ++ie) {
    double t = 0;
    for (int j = 1; j <= i34(ie); ++j) t += bedthick_overall(elnode(j, ie));
    t /= i34(ie);
    bed(1, ie, ithck) = t;
    for (int ised = 1; ised <= ntr_l; ++ised) {
      // Thickness times solid density, solid share and class fraction: 0.5 m, 2650, porosity 0.4
      // and fraction 0.25 give 198.75 kg m-2.
      const double m = t * srho(ised) * (1 - bed(1, ie, iporo)) * bed_frac(1, ie, ised);
      if (m < 0) {
        errmsg = free_format("ZIV3U: mass<0; ", m, ie, nnew, ised);
        parallel_abort(errmsg);
      }
      bed_mass(1, ie, nnew, ised) = m;
    }
  }
}

void sed_morphology(const Array1<double>& hbed, const Array1<double>& susp_dh_e,
                    Array1<double>& susp_dh_nd, Array1<double>& dhnd) {
  // 1. Suspended-load change at the wet nodes.
  susp_dh_nd.fill(0);
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    if (!wet_ball_mean(
            i, [&](int ie) { return susp_dh_e(ie); }, susp_dh_nd(i)))
      parallel_abort("SEDIMENT: (4)");
  }
  orvane_msgp::exchange_p2d(susp_dh_nd);

  // 2. Total change.
  dhnd.fill(0);
  for (int i = 1; i <= np; ++i) {
    // Positive values deepen the bed. At dry nodes susp_dh_nd is zero, so only the bed-load part
    // remains.
    dhnd(i) = hbed(i);
    if (suspended_load == 1) dhnd(i) += susp_dh_nd(i);
  }
  orvane_msgp::exchange_p2d(dhnd);

  // 3. Slopes no steeper than critical.
  if (slope_avalanching == 1) {
    mirror_line(free_format("start sed_avalanching"));
    sed_avalanching(dhnd);
    mirror_line(free_format("done sed_avalanching"));
  }

  // 4. The depths follow, never below the non-erodible base.
  if (sed_morph == 1 && sed_morph_time * seconds_per_day <= time_stamp) {
    // The cap limits deepening only: dp 10, dhnd 0.5, dp00 9.8 and thickness 0.6 give min(10.5,
    // 10.4) = 10.4. dhnd itself is not reduced to match.
    for (int i = 1; i <= np; ++i) dp(i) = std::min(dp(i) + dhnd(i), dp00(i) + bedthick_overall(i));
    orvane_msgp::exchange_p2d(dp);
  }
}

double sed_bed_mass_total() {
  double s = 0;
  // Stopping at ne leaves out ghost elements, which would otherwise be counted again in the sum
  // over processes.
  for (int ised = 1; ised <= ntr_l; ++ised)
    for (int ie = 1; ie <= ne; ++ie)
      for (int k = 1; k <= nbed; ++k) s += bed_mass(k, ie, nnew, ised) * area(ie);
  return orvane_msgp::allreduce_sum(s, "MPI_Allreduce");
}

}  // namespace orvane
