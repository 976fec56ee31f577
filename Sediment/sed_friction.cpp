// Current bottom stress of every element from the log law over the bottom cell.
#include "Sediment/sed_friction.h"

#include <cmath>

#include "Core/orvane_msgp.h"
#include "Sediment/sed_misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;

// Depth at or below which the node-mean velocity is capped [m].
constexpr double kShallowDepth = 1.0;

void sed_current_stress() {
  for (int e = 1; e <= nea; ++e) bustr(e) = bvstr(e) = tau_c(e) = 0;
  if (drag_formulation != 1) return;

  for (int e = 1; e <= nea; ++e) {
    if (idry_e(e) == 1) continue;
    // Elements touching an open boundary with a flow condition carry no stress.
    bool on_flow_bnd = false;
    for (int j = 1; j <= i34(e); ++j) {
      const int seg = isbnd(1, elnode(j, e));
      if (seg > 0 && ifltype(seg) != 0) on_flow_bnd = true;
    }
    if (on_flow_bnd) continue;

    const int kb = kbe(e);
    const double h = ze(kb + 1, e) - ze(kb, e);
    const double drag = sed_log_drag(h, zob(e), "SED-current_stress: Cd failed");
    double u = 0, v = 0;
    for (int j = 1; j <= i34(e); ++j) {
      u += uu2(kb + 1, elnode(j, e));
      v += vv2(kb + 1, elnode(j, e));
    }
    u /= i34(e);
    v /= i34(e);
    if (dpe(e) <= kShallowDepth) {
      u = sed_cap_velocity(u);
      v = sed_cap_velocity(v);
    }
    const double speed = std::sqrt(u * u + v * v);
    bustr(e) = drag * speed * u;
    bvstr(e) = drag * speed * v;
    tau_c(e) = std::sqrt(bustr(e) * bustr(e) + bvstr(e) * bvstr(e));
  }
}

void sed_wavecurrent_stress() {
  sed_current_stress();
  for (int e = 1; e <= nea; ++e) tau_wc(e) = tau_c(e);
}

}  // namespace orvane
