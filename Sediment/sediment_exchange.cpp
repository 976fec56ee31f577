// Stages of the sediment step at the bed surface: the top-layer mixture, erosion and
// deposition of the suspended classes, new top layers and the active layer.
#include <algorithm>
#include <cmath>
#include <string>

#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Sediment/sediment.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::parallel_abort;

namespace {

constexpr double tiny_mass = 1e-14;  // mass sums below this are taken as this before dividing

// Layer mass sum, never below tiny_mass (NaN included).
double safe_sum(double m) {
  return (std::isnan(m) || m < tiny_mass) ? tiny_mass : m;
}

// Erosion function of the excess stress ratio x (second formula).
double erosion_phi(double x) {
  if (x < sp(0.52)) return 0;
  if (x <= sp(1.7)) return sp(0.904) * x * x - sp(0.144) * x * x * x - sp(0.823) * x + sp(0.204);
  return x - 1;
}

// Material that settles onto the bed of element ie during one step from the concentration
// profile of tracer itr (first bottom-flux formulation) [kg m-2].
double settled_mass(int ie, int ised, int itr, double wprime) {
  const int kb = kbe(ie);
  const auto c = [&](int k) { return tr_el(itr, k, ie); };
  const auto mid_level = [&](int k) { return (ze(k - 1, ie) + ze(k, ie)) / 2; };
  const double z9 = ze(kb, ie) + (wsed(ised) - wprime) * dt;
  int ksed = nvrt + 1;
  for (int k = kb + 1; k <= nvrt; ++k)
    if (z9 <= mid_level(k)) {
      ksed = k;
      break;
    }
  double d = (std::min(z9, mid_level(kb + 1)) - ze(kb, ie)) * c(kb + 1);
  for (int k = kb + 2; k <= std::min(ksed, nvrt); ++k) {
    const double z7 = mid_level(k - 1), z8 = mid_level(k);
    if (z9 < z7) {
      errmsg = free_format("SED, wrong cff9:", z9, z7, ielg(ie), ised, k);
      parallel_abort(errmsg);
    }
    double c9 = c(k);
    if (z9 < z8) {
      const double r = (z9 - z7) / (z8 - z7);
      if (r < 0 || r > 1) {
        errmsg = free_format("SED, wrong ratio:", r, ielg(ie), ised, k);
        parallel_abort(errmsg);
      }
      c9 = (1 - r) * c(k - 1) + r * c(k);
    }
    d += (std::min(z9, z8) - z7) * (c9 + c(k - 1)) / 2;
  }
  if (ksed == nvrt + 1) d += (std::min(ze(nvrt, ie), z9) - mid_level(nvrt)) * c(nvrt);
  return d;
}

void check_top_porosity(int ie) {
  if (bed(1, ie, iporo) == 1) {
    errmsg = free_format("ZIV3U: bed(top,i,iporo)==1; ", 1, ie, 3);
    parallel_abort(errmsg);
  }
}

// Lower layers of the new level carried over from the old one.
void carry_lower_layers(int ie, int ised) {
  for (int k = 2; k <= nbed; ++k) {
    bed_mass(k, ie, nnew, ised) = bed_mass(k, ie, nstp, ised);
    if (bed_mass(k, ie, nnew, ised) < 0) {
      errmsg = free_format("ZIV3U: bed_m<0", k, bed_mass(k, ie, nnew, ised));
      parallel_abort(errmsg);
    }
  }
}

// Exchange of class ised with the bed of wet element ie, settling and erosion formula.
void exchange_settling(int it, int ie, int ised, Array2<double>& dep_mass,
                       Array1<double>& susp_dh_e) {
  const int itr = isand(ised);
  const int kb = kbe(ie);
  const double t = it * dt;
  const double h = ze(nvrt, ie) - ze(kb, ie);
  const double db = ze(kb + 1, ie) - ze(kb, ie);
  if (db <= 0) {
    errmsg = free_format("SED, wrong bottom layer0:", h, ze(kb + 1, ie), ze(kb, ie));
    parallel_abort(errmsg);
  }
  // Deposition: what settles through the bottom in one step, against the upward flow.
  const double ta = std::min(0.5, h * relath / db);
  const double wprime = ta * we(kb + 1, ie);
  double dep = wprime >= wsed(ised) ? 0.0 : settled_mass(ie, ised, itr, wprime);
  dep *= depo_scale;

  // Erosion.
  const double a = (1 - bed(1, ie, iporo)) * bed_frac(1, ie, ised);
  double ero = 0;
  if (ierosion == 0) {
    ero = erate(ised) * dt * a * (tau_wc(ie) / tau_ce(ised) - 1);
  } else if (ierosion == 1) {
    const double x = tau_wc(ie) / tau_ce(ised);
    ero = dt * a * erosion_phi(x) * tau_ce(ised) * rhom * erate(ised);
  } else {
    parallel_abort("ZIV3U: unknown erosion formula");
  }
  if (ero <= 0) ero = 0;
  ero = std::min(ero,
                 std::min(a * srho(ised) * bottom(ie, iactv), bed_mass(1, ie, nnew, ised)) + dep);

  if (sed_morph >= 1) {
    ero *= morph_fac(ised);
    dep *= morph_fac(ised);
    check_top_porosity(ie);
    susp_dh_e(ie) += (ero - dep) / srho(ised) / (1 - bed(1, ie, iporo));
  }
  if (ero < dep) {
    // Only an old and thick enough top layer is covered by a new one.
    if (t > bed(1, ie, iaged) + 1.1 * dt && bed(1, ie, ithck) > newlayer_thick)
      dep_mass(ie, ised) = dep - ero;
    bed(1, ie, iaged) = t;
  }
  const double m = bed_mass(1, ie, nnew, ised) - ero + dep;
  bed_mass(1, ie, nnew, ised) = (std::isnan(m) || m < 0) ? 0.0 : m;
  carry_lower_layers(ie, ised);
  flx_bt(itr, ie) = -ero / dt;
}

// Exchange toward the near-bed equilibrium concentration (second formulation): the flux
// wsed * (C - Ceq) over the step, positive into the bed.
void exchange_equilibrium(int ie, int ised, Array1<double>& susp_dh_e) {
  const int itr = isand(ised);
  const int kb = kbe(ie);
  double htot = 0, u = 0, v = 0;
  const int n34 = i34(ie);
  for (int j = 1; j <= n34; ++j) {
    const int n = elnode(j, ie);
    htot += (eta2(n) + dp(n)) / n34;
    u += uu2(kb + 1, n) / n34;
    v += vv2(kb + 1, n) / n34;
  }
  const double w = we(kb + 1, ie);
  const double speed = std::sqrt(u * u + v * v + w * w);
  const double p = std::pow(speed * speed * speed / (htot * g * wsed(ised)), sp(0.92));
  const double ceq = sp(0.02) * p;
  double mass_ex = wsed(ised) * (tr_el(itr, kb + 1, ie) - ceq) * dt;
  // The water cannot take more than the top layer holds, or the exchange would make mass.
  mass_ex = std::max(mass_ex, -bed_mass(1, ie, nnew, ised));
  if (sed_morph >= 1) {
    mass_ex *= morph_fac(ised);
    check_top_porosity(ie);
    susp_dh_e(ie) -= mass_ex / srho(ised) / (1 - bed(1, ie, iporo));
  }
  bed_mass(1, ie, nnew, ised) = std::max(0.0, bed_mass(1, ie, nnew, ised) + mass_ex);
  carry_lower_layers(ie, ised);
  flx_bt(itr, ie) = mass_ex / dt;
}

// Fractions and thickness of layer k of element ie from its masses.
void layer_from_masses(int ie, int k) {
  double m = 0;
  for (int ised = 1; ised <= ntr_l; ++ised) {
    const double b = bed_mass(k, ie, nnew, ised);
    if (b < 0) {
      errmsg = free_format("ZIV3U, mass<0(3):", b, k, ielg(ie), ised);
      parallel_abort(errmsg);
    }
    m += b;
  }
  m = safe_sum(m);
  if (bed(k, ie, iporo) == 1) parallel_abort("ZIV3U: div. by 0 (6)");
  double th = 0;
  for (int ised = 1; ised <= ntr_l; ++ised) {
    bed_frac(k, ie, ised) = bed_mass(k, ie, nnew, ised) / m;
    th += bed_mass(k, ie, nnew, ised) / ((1 - bed(k, ie, iporo)) * srho(ised));
  }
  bed(k, ie, ithck) = th;
}

// Copies layer `from` of element ie onto layer `to` (thickness, age, porosity, fractions and
// masses of level nnew).
void move_layer(int ie, int from, int to) {
  for (int p = 1; p <= mbedp; ++p) bed(to, ie, p) = bed(from, ie, p);
  for (int ised = 1; ised <= ntr_l; ++ised) {
    bed_frac(to, ie, ised) = bed_frac(from, ie, ised);
    bed_mass(to, ie, nnew, ised) = bed_mass(from, ie, nnew, ised);
  }
}

}  // namespace

void sed_bottom_mixture(int pass) {
  double dmin = sd50(1), dmax = sd50(1);
  for (int ised = 2; ised <= ntr_l; ++ised) {
    dmin = std::min(dmin, sd50(ised));
    dmax = std::max(dmax, sd50(ised));
  }
  for (int ie = 1; ie <= nea; ++ie) {
    if (pass == 1) {
      double m = 0;
      for (int ised = 1; ised <= ntr_l; ++ised) m += bed_mass(1, ie, nnew, ised);
      m = safe_sum(m);
      for (int ised = 1; ised <= ntr_l; ++ised)
        bed_frac(1, ie, ised) = bed_mass(1, ie, nnew, ised) / m;
    }
    double p1 = 1, p2 = 1, p3 = 1, p4 = 1, f_sum = 0;
    for (int ised = 1; ised <= ntr_l; ++ised) {
      const double f = bed_frac(1, ie, ised);
      p1 *= std::pow(tau_ce(ised), f);
      p2 *= std::pow(sd50(ised), f);
      p3 *= std::pow(wsed(ised) + 1e-14, f);
      p4 *= std::pow(srho(ised), f);
      f_sum += f;
    }
    if (f_sum < 0) {
      errmsg = free_format(pass == 1 ? "ZIV3U: cff5<0 (2); " : "ZIV3U: cff5<0 (1); ", f_sum);
      parallel_abort(errmsg);
    }
    if (f_sum == 0) {
      bottom(ie, itauc) = tau_ce(1);
      bottom(ie, isd50) = sd50(1);
      bottom(ie, iwsed) = wsed(1) + 1e-14;
      bottom(ie, idens) = srho(1);
    } else {
      bottom(ie, itauc) = std::pow(p1, 1 / f_sum);
      bottom(ie, isd50) = std::clamp(std::pow(p2, 1 / f_sum), dmin, dmax);
      bottom(ie, iwsed) = std::pow(p3, 1 / f_sum);
      bottom(ie, idens) = std::max(1050.0, std::pow(p4, 1 / f_sum));
    }
  }
}

void sed_suspended_exchange(int it, Array2<double>& dep_mass, Array1<double>& susp_dh_e) {
  mirror_line(free_format("SED: Entering suspended load..."));
  if (ised_bc_bot != 1 && ised_bc_bot != 2) parallel_abort("SED: unknown ised_bc_bot");
  for (int ised = 1; ised <= ntr_l; ++ised)
    for (int ie = 1; ie <= nea; ++ie) {
      if (idry_e(ie) == 1) continue;
      if (ised_bc_bot == 1)
        exchange_settling(it, ie, ised, dep_mass, susp_dh_e);
      else
        exchange_equilibrium(ie, ised, susp_dh_e);
    }

  // A qualifying deposit opens a new top layer; the two bottom layers merge to make room.
  mirror_line(free_format("SED: out of sus. load loop..."));
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    double dsum = 0;
    for (int ised = 1; ised <= ntr_l; ++ised) dsum += dep_mass(ie, ised);
    if (nbed >= 2 && dsum > 0) {
      bed(nbed, ie, iporo) = (bed(nbed - 1, ie, iporo) + bed(nbed, ie, iporo)) / 2;
      bed(nbed, ie, iaged) = (bed(nbed - 1, ie, iaged) + bed(nbed, ie, iaged)) / 2;
      for (int ised = 1; ised <= ntr_l; ++ised)
        bed_mass(nbed, ie, nnew, ised) += bed_mass(nbed - 1, ie, nnew, ised);
      for (int k = nbed - 1; k >= 2; --k) {
        bed(k, ie, iporo) = bed(k - 1, ie, iporo);
        bed(k, ie, iaged) = bed(k - 1, ie, iaged);
        for (int ised = 1; ised <= ntr_l; ++ised)
          bed_mass(k, ie, nnew, ised) = bed_mass(k - 1, ie, nnew, ised);
      }
      for (int ised = 1; ised <= ntr_l; ++ised) {
        if (dep_mass(ie, ised) < 0) {
          errmsg = free_format("ZIV3U: dep_mass(i,ised)<0; ", dep_mass(ie, ised), ie, ised);
          parallel_abort(errmsg);
        }
        bed_mass(2, ie, nnew, ised) =
            std::max(0.0, bed_mass(2, ie, nnew, ised) - dep_mass(ie, ised));
        bed_mass(1, ie, nnew, ised) = dep_mass(ie, ised);
      }
    }
    for (int k = 1; k <= nbed; ++k) layer_from_masses(ie, k);
  }
  mirror_line(free_format("SED: End of suspended sediment"));
}

void sed_active_layer(int it) {
  mirror_line(free_format("SED: adjusting bed layers..."));
  for (int ie = 1; ie <= nea; ++ie) {
    if (idry_e(ie) == 1) continue;
    double& actv = bottom(ie, iactv);
    actv = std::max(0.0, rhom * (tau_wc(ie) - bottom(ie, itauc)) * 0.007) + 6 * bottom(ie, isd50);
    if (sed_morph >= 1) actv = std::max(actv, morph_fac(1) * actv);
    if (actv <= bed(1, ie, ithck)) continue;
    if (nbed == 1) {
      actv = bed(1, ie, ithck);
      continue;
    }

    // Material to bring up from the layers below, down to layer ksed.
    double thck_to_add = actv - bed(1, ie, ithck);
    double thck_avail = 0;
    int ksed = nbed;
    for (int k = 2; k <= nbed; ++k) {
      thck_avail += bed(k, ie, ithck);
      if (thck_avail >= thck_to_add) {
        ksed = k;
        break;
      }
    }
    if (thck_avail < 0) {
      errmsg = free_format("ZIV3U: thck_avail<0:", ielg(ie), thck_avail);
      parallel_abort(errmsg);
    }
    if (thck_avail == 0) {
      // Nothing lies below: as with a single layer, the active layer is the top layer and the
      // column stays as it is (emptying it would delete the top layer's sediment). A column
      // with no sediment at all is reported.
      if (bed(1, ie, ithck) == 0) {
        FreeLine line;
        line.text("ZIV3U: not enough sed; likely all eroded:").num(ielg(ie)).num(thck_avail);
        line.num(thck_to_add);
        for (int k = 1; k <= nbed; ++k) line.num(bed(k, ie, ithck));
        line.num(it);
        write_line(unit::nonfatal, line.str());
      }
      actv = bed(1, ie, ithck);
      continue;
    }
    if (thck_avail < thck_to_add) {
      actv = bed(1, ie, ithck) + thck_avail;
      thck_to_add = thck_avail;
    }
    // Layers 2 .. ksed-1 go whole into the top layer, layer ksed the part that is needed.
    const double q = (thck_avail - thck_to_add) / std::max(bed(ksed, ie, ithck), tiny_mass);
    for (int ised = 1; ised <= ntr_l; ++ised) {
      double s = 0;
      for (int k = 1; k <= ksed; ++k) s += bed_mass(k, ie, nnew, ised);
      const double s3 = q * bed_mass(ksed, ie, nnew, ised);
      if (s - s3 < 0) {
        errmsg = free_format("ZIV3U, cff1-cff3<0:", ielg(ie), s - s3);
        parallel_abort(errmsg);
      }
      bed_mass(1, ie, nnew, ised) = s - s3;
      bed_mass(ksed, ie, nnew, ised) = s3;
    }
    bed(ksed, ie, ithck) = thck_avail - thck_to_add;
    double m = 0;
    for (int ised = 1; ised <= ntr_l; ++ised) m += bed_mass(1, ie, nnew, ised);
    m = std::max(m, tiny_mass);
    for (int ised = 1; ised <= ntr_l; ++ised)
      bed_frac(1, ie, ised) = bed_mass(1, ie, nnew, ised) / m;
    bed(1, ie, ithck) = actv;

    // Compaction: the rest of the column moves up, the last layer is split over the free
    // slots at the bottom.
    for (int k = ksed; k <= nbed; ++k) move_layer(ie, k, k - ksed + 2);
    const int ks = ksed - 2;
    if (ks + 1 == 0) parallel_abort("ZIV3U: ks+1==0");
    const int last = nbed - ks;
    const double part = 1.0 / (ks + 1);
    const double th = bed(last, ie, ithck) * part, age = bed(last, ie, iaged);
    for (int k = last; k <= nbed; ++k) {
      bed(k, ie, ithck) = th;
      bed(k, ie, iaged) = age;
      for (int ised = 1; ised <= ntr_l; ++ised) {
        if (k > last) {
          bed_frac(k, ie, ised) = bed_frac(last, ie, ised);
          bed_mass(k, ie, nnew, ised) = bed_mass(last, ie, nnew, ised);
        }
      }
    }
    for (int ised = 1; ised <= ntr_l; ++ised) {
      const double mk = bed_mass(last, ie, nnew, ised) * part;
      for (int k = last; k <= nbed; ++k) bed_mass(k, ie, nnew, ised) = mk;
    }
  }
}

}  // namespace orvane
