// The sediment step: set-up, dumping, bottom stress and bed load, then the exchange and
// morphology stages of sediment_exchange.cpp and sediment_morph.cpp.
#include "Sediment/sediment.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Sediment/sed_bedload.h"
#include "Sediment/sed_friction.h"
#include "Sediment/sed_misc_subs.h"

namespace orvane {

using namespace orvane_glbl;
using namespace sed_mod;
using orvane_msgp::myrank;
using orvane_msgp::parallel_abort;

namespace {

constexpr double tan30 = 0.5773502691896257;  // tangent of the angle of repose
constexpr double dump_tol = 1.0e-4;           // a record applies within this of a step end [s]

FreeReader dump_file;  // sed_dump.in, open from the first call on

// Reads the n pairs of a record (one read, over as many lines as it takes). Elements must
// be global element numbers. The lists grow with the pairs read, so a corrupted count runs
// into the end of the file instead of sizing memory.
void read_dump_pairs(int n, std::vector<int>& ie, std::vector<double>& vol) {
  ie.clear();
  vol.clear();
  if (n == 0) return;
  dump_file.begin_read();
  for (int l = 0; l < n; ++l) {
    int e = 0;
    double v = 0;
    if (!dump_file.item(e) || !dump_file.item(v))
      read_failure(dump_file, "SED: cannot read the pairs of sed_dump.in: ");
    if (e < 1 || e > ne_global) {
      errmsg = free_format("SED: element out of range in sed_dump.in:", e, "at line",
                           dump_file.line_no());
      parallel_abort(errmsg);
    }
    orvane::create_or_stop("SED: alloc (9)", [&] {
      ie.push_back(e);
      vol.push_back(v);
    });
  }
}

// Next record line; false ends the dumping for the rest of the run.
bool read_dump_record() {
  if (!dump_file.read(t_dump, ne_dump)) return false;
  if (ne_dump < 0) {
    errmsg = free_format("SED: negative ne_dump in sed_dump.in:", ne_dump, "at line",
                         dump_file.line_no());
    parallel_abort(errmsg);
  }
  return true;
}

// Adds (or removes) the volumes of one record to the beds of the elements this process holds.
void apply_dump(const std::vector<int>& ie_dump, const std::vector<double>& vol_dump) {
  for (std::size_t l = 0; l < ie_dump.size(); ++l) {
    const int ig = ie_dump[l];
    if (iegl.length(ig) == 0 || iegl.head(ig).rank != myrank) continue;
    const int i = iegl.head(ig).id;
    const double c = vol_dump[l] / area(i);
    if (bed(1, i, ithck) + c > 0) {
      bed(1, i, ithck) += c;
    } else {
      // More is removed than the top layer holds: the whole column is levelled.
      double t = c;
      for (int k = 1; k <= nbed; ++k) t += bed(k, i, ithck);
      for (int k = 1; k <= nbed; ++k) bed(k, i, ithck) = std::max(t, 0.0) / nbed;
    }
    for (int ised = 1; ised <= ntr_l; ++ised)
      for (int k = 1; k <= nbed; ++k) {
        const double m =
            srho(ised) * bed(k, i, ithck) * (1.0 - bed(k, i, iporo)) * bed_frac(k, i, ised);
        bed_mass(k, i, 1, ised) = m;
        bed_mass(k, i, 2, ised) = m;
      }
    for (int j = 1; j <= i34(i); ++j) dp(elnode(j, i)) -= c;
  }
}

}  // namespace

void sed_dump_stage(double time) {
  if (first_call) {
    dump_file.close();
    if (!dump_file.open("sed_dump.in")) parallel_abort("SED: cannot open sed_dump.in");
    std::string line;
    bool more = dump_file.read_line(line);
    // Position the schedule at the first record at or after the first step end, within the
    // matching tolerance: 3 * 0.1 lies above 0.3, and a record at 0.3 is this step's.
    std::vector<int> ie;
    std::vector<double> vol;
    while (more) {
      more = read_dump_record();
      if (!more || t_dump > time - dump_tol) break;
      read_dump_pairs(ne_dump, ie, vol);
    }
    if (!more) {
      ised_dump = 0;
      return;
    }
  }
  bool applied = false;
  while (ised_dump != 0) {
    if (std::fabs(t_dump - time) >= dump_tol) {
      // A record before the next step end would never be met: refuse it now.
      if (t_dump < time + dt - dump_tol) {
        errmsg = free_format("SED: dump time not at a step end:", t_dump);
        parallel_abort(errmsg);
      }
      break;
    }
    std::vector<int> ie_dump;
    std::vector<double> vol_dump;
    read_dump_pairs(ne_dump, ie_dump, vol_dump);
    mirror_line(free_format("start dumping at time:", sp(t_dump), ne_dump));
    apply_dump(ie_dump, vol_dump);
    applied = true;
    if (!read_dump_record()) ised_dump = 0;
  }
  if (applied) orvane_msgp::exchange_p2d(dp);
}

void sediment(int it, int moitn, int mxitn, double rtol, Array1<double>& speed,
              double& tot_bedmass) {
  // 1. Set-up of the step.
  Array2<double> dep_mass;
  Array1<double> hbed, bl_rhs, bl_dz, susp_dh_e, susp_dh_nd, dhnd, buf;
  AllocGroup("SED: alloc failed")(dep_mass, nea, ntr_l)(hbed, npa)(bl_rhs, npa)(bl_dz, npa)(
      susp_dh_e, nea)(susp_dh_nd, npa)(dhnd, npa)(buf, npa);
  nstp = (it - 1) % 2 + 1;
  nnew = 3 - nstp;
  for (int ie = 1; ie <= nea; ++ie) {
    fx_r(ie) = fy_r(ie) = bustr(ie) = bvstr(ie) = 0;
    hs(ie) = tp(ie) = wlpeak(ie) = uorb(ie) = uorbp(ie) = 0;
  }
  bedldu.fill(0);
  bedldv.fill(0);
  angleu = anglev = 0;
  const double time = it * dt;
  // Every stage starts from the state of the previous step, whichever parts it rewrites.
  for (int ised = 1; ised <= ntr_l; ++ised)
    for (int ie = 1; ie <= nea; ++ie)
      for (int k = 1; k <= nbed; ++k) bed_mass(k, ie, nnew, ised) = bed_mass(k, ie, nstp, ised);

  // 2. Dumping.
  if (ised_dump != 0) sed_dump_stage(time);

  // 3. Bottom stress.
  sed_wavecurrent_stress();
  if (sed_debug == 1) sed_write_debug(it);

  // 4. Bed load, class by class.
  mirror_line(free_format("SED: start bedload..."));
  sed_angle = tan30;
  if (sed_morph >= 1) {
    bc_sed.fill(-9999.0);
    for (int k = 1; k <= nope_global; ++k)
      for (int j = 1; j <= nond_global(k); ++j) {
        const int ig = iond_global(k, j);
        if (ipgl.length(ig) > 0 && ipgl.head(ig).rank == myrank) bc_sed(ipgl.head(ig).id) = 0;
      }
    for (int i = 1; i <= npa; ++i) lbc_sed(i) = bc_sed(i) > -9998;
  }
  for (int ised = 1; ised <= ntr_l; ++ised) {
    smgd = (srho(ised) / rhom - 1) * g * sd50(ised);
    if (smgd <= 0) parallel_abort("ZIV3U: smgd<=0");
    for (int ie = 1; ie <= nea; ++ie) {
      if (idry_e(ie) == 1) continue;
      dzdx = dzdy = 0;
      for (int j = 1; j <= i34(ie); ++j) {
        const int n = elnode(j, ie);
        dzdx += dp(n) * dldxy(j, 1, ie);
        dzdy += dp(n) * dldxy(j, 2, ie);
      }
      if (tau_c(ie) == 0) {
        angleu = anglev = 0;
      } else {
        angleu = bustr(ie) / tau_c(ie);
        anglev = bvstr(ie) / tau_c(ie);
      }
      if (bedload == 1) {
        if (isedtype(ised) == 1) {
          sed_bedload_vr(ised, ie, speed);
        } else if (isedtype(ised) == 0) {
          fx_r(ie) = fy_r(ie) = 0;
        } else {
          parallel_abort("SED: GRAVEL type not available yet");
        }
      } else if (bedload == 2) {
        sed_bedload_mpm(ised, ie);
      }
      // Scaling and bed-slope diffusion.
      const double d = (1 - porosity) * bdldiffu;
      const double qx = fx_r(ie) * bedload_coeff, qy = fy_r(ie) * bedload_coeff;
      fx_r(ie) = qx + d * std::fabs(qx) * dzdx;
      fy_r(ie) = qy + d * std::fabs(qy) * dzdy;
      if (std::isnan(fx_r(ie))) {
        errmsg = free_format("FX_r is NaN", myrank, ie, fx_r(ie));
        parallel_abort(errmsg);
      }
      if (std::isnan(fy_r(ie))) {
        errmsg = free_format("FY_r is NaN", myrank, ie, fy_r(ie));
        parallel_abort(errmsg);
      }
    }
    if (sed_morph >= 1) {
      mirror_line(free_format("SED: Entering bedchange_bedload:", ised, it));
      bedchange_bedload(ised, it, moitn, mxitn, rtol, bl_rhs, hbed, bl_dz);
      mirror_line(free_format("SED: leaving bedchange_bedload:", ised, it));
    }
    // Bed load at the wet nodes: mean over the wet elements of the ball [kg m-1 s-1].
    for (int i = 1; i <= np; ++i) {
      if (idry(i) == 1) continue;
      double su = 0, sv = 0;
      int cnt = 0;
      for (int m = 1; m <= nne(i); ++m) {
        const int ie = indel(m, i);
        if (ie <= 0 || idry_e(ie) == 1) continue;
        su += srho(ised) * fx_r(ie) / dt;
        sv += srho(ised) * fy_r(ie) / dt;
        ++cnt;
      }
      if (cnt == 0) parallel_abort("ZIV3U: (4)");
      bedldu(i, ised) = su / cnt;
      bedldv(i, ised) = sv / cnt;
    }
    exchange_p2d_column(bedldu, ised, buf);
    exchange_p2d_column(bedldv, ised, buf);
  }

  // 5 .. 8. Bottom mixture, suspended load, active layer, bottom mixture again.
  sed_bottom_mixture(1);
  if (suspended_load == 1) sed_suspended_exchange(it, dep_mass, susp_dh_e);
  sed_active_layer(it);
  sed_bottom_mixture(2);

  // 9 .. 11. Node arrays, fixed thickness, bed change and morphology.
  sed_node_arrays(buf);
  if (sed_morph == 2 && nbed == 1) sed_fixed_thickness();
  if (sed_morph >= 1) sed_morphology(hbed, susp_dh_e, susp_dh_nd, dhnd);

  // 12. Bed-mass total and the NaN guard.
  tot_bedmass = sed_bed_mass_total();
  double sdp = 0, sflx = 0;
  for (int i = 1; i <= npa; ++i) sdp += dp(i);
  for (double v : flx_bt) sflx += v;
  if (std::isnan(sdp + sflx + tot_bedmass)) {
    errmsg = free_format("SED: has nan; ", sdp, sflx, tot_bedmass);
    parallel_abort(errmsg);
  }
  first_call = false;
}

}  // namespace orvane
