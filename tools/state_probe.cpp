// Runs the initialisation in a model set-up and dumps the state it leaves, one file per
// process (outputs/state_<rank>.txt, format in tools/state_dump.h), for state_compare.
//   mpiexec -n P state_probe [--upto N] [--steps K [--through T]] [--arrays NAME,NAME...]
//                            [--flow NAME:P[,Q]] [--every M] [--levels] [--handover]
//                            [--hotstart S]
// --upto N runs stages 1 to N (default all 15); --steps K then runs time steps 1 to K as the
// driver does and dumps in step K after its stage T (3: the prologue only, default 19), before
// the epilogue releases the step's work arrays; --arrays keeps only the names listed; --flow
// sets a velocity field after the whole initialisation (see set_flow), so that the dynamics
// stages have a flow to work on before momentum exists; --every M also dumps after stage T of
// every M-th step into outputs/state_<rank>_<step, 6 digits or more>.txt; --levels, with T
// below 18, updates the levels and nodal velocities after the stages of each step as stage 18
// does, so that the dynamics run without the tracer stages. --handover checks, after stage 16
// of every step, that the transport's horizontal face fluxes and stage 16's vertical fluxes
// balance in every wet prism (to 1e-12 of its largest face flux), and stops otherwise.
// --hotstart S writes hotstart.in of the state after stage T of step K, with stack number S,
// for a hot start from it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Hydro/step_advection.h"
#include "Hydro/stop_run.h"
#include "Hydro/transport_TVD.h"
#include "Sediment/sed_mod.h"
#include "tools/owners_file.h"
#include "tools/state_dump.h"
#include "tools/support/hotstart_file.h"

namespace {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;
using state_dump::text;
using state_dump::value;

using Lines = std::vector<std::string>;

// Stage number of the names written only once time steps have run.
constexpr int kSteps = orvane::init_stages + 1;
constexpr int kPrologueLast = orvane::step_first_stage - 1;  // the prologue is stages 1 to 3
constexpr int kLastStage = orvane::step_last_stage;
constexpr int kLevelsStage = 18;  // the step's levels and nodal velocities

// A V, R or A name: the value text of each of its lines, written from stage `stage` on.
struct Item {
  char kind;
  std::string name;
  int stage;
  std::function<Lines()> lines;
};

// A field of the E, N or S lines: written from stage `stage` on, at the local entities
// where the model keeps it valid.
struct Field {
  char kind;
  std::string name;
  int stage;
  std::function<bool(int)> valid;
  std::function<std::string(int)> values;  // values joined by commas
};

// One value: run-wide (V) or of this process (R), written from stage `stage` on.
template <class T>
Item scalar(char kind, int stage, const char* name, const T& v) {
  return {kind, name, stage, [&v] { return Lines{value(v)}; }};
}
// A run-wide value set by stage 2.
template <class T>
Item param(const char* name, const T& v) {
  return scalar('V', 2, name, v);
}
// Entries lo..hi of a table indexed from 1, on one line.
template <class T, std::size_t N>
Item param_table(const char* name, const T (&a)[N], int lo, std::function<int()> hi) {
  return {'V', name, 2,
          [&a, lo, hi] { return Lines{state_dump::join(a + lo, a + hi() + 1, ' ')}; }};
}

namespace km = orvane_init_mod;

// Every value of a state array in storage order (none when it does not exist), run-wide.
template <class A>
Item every(int stage, const char* name, const A& a) {
  return {'V', name, stage, [&a] { return Lines{state_dump::join(a.begin(), a.end(), ' ')}; }};
}
// Entries 1..n() of a plain table indexed from 1, run-wide from `stage` on.
template <class T, std::size_t N>
Item table(int stage, const char* name, const T (&a)[N], std::function<int()> n) {
  return {'V', name, stage, [&a, n] { return Lines{state_dump::join(a + 1, a + n() + 1, ' ')}; }};
}
// Entry (i, j) of one column j of a state array for j = 1..extent(2), i fixed.
template <class A>
Item row(int stage, const char* name, const A& a, int i) {
  return {'V', name, stage, [&a, i] {
            std::string r;
            for (int j = 1; a.allocated() && j <= a.extent(2); ++j)
              r += (j > 1 ? " " : "") + value(a(i, j));
            return Lines{r};
          }};
}

// Every value of an array of the structures in storage order, only where it exists.
template <class A>
Item structure_values(char kind, int stage, const char* name, const A& a) {
  return {kind, name, stage, [&a] {
            return a.allocated() ? Lines{state_dump::join(a.begin(), a.end(), ' ')} : Lines{};
          }};
}

// The bounds of a state array (- when it does not exist), written from stage `stage` on.
#define SHAPE_AT(a, stage)                                      \
  Item {                                                        \
    'A', #a, stage, [] { return Lines{state_dump::bounds(a)}; } \
  }
#define SHAPE(a) SHAPE_AT(a, 5)

// Largest imbalance of the fluxes handed to the transport over the steps so far (--handover)
double handover_worst = 0;

const std::vector<Item> kItems = {
    {'V', "version", 1, [] { return Lines{text(version)}; }},
    {'R', "fdb", 1, [] { return Lines{text(fdb)}; }},
    {'R', "lfdb", 1, [] { return Lines{value(lfdb)}; }},
    // stage 2: run parameters, in reading order
    param("msc2", msc2),
    param("mdc2", mdc2),
    param("ipre", ipre),
    param("ics", ics),
    param("ihydlg", ihydlg),
    param("rearth_pole", rearth_pole),
    param("rearth_eq", rearth_eq),
    param("nonhydro", nonhydro),
    param("ihydro_region", ihydro_region),
    param("indvel", indvel),
    param("imm", imm),
    param("ibdef", ibdef),
    param("ihot", ihot),
    param("ihydraulics", ihydraulics),
    param("izonal5", izonal5),
    param("cpp_lon", km::cpp_lon),
    param("cpp_lat", km::cpp_lat),
    param("iupwind_mom", iupwind_mom),
    param("ihorcon", ihorcon),
    param("hvis_coef0", hvis_coef0),
    param("ishapiro", ishapiro),
    param("shapiro", km::shapiro),
    param("ihdif", ihdif),
    param("thetai", thetai),
    param("ibc", ibc),
    param("ibtp", ibtp),
    param("nrampbc", nrampbc),
    param("drampbc", drampbc),
    param("rnday", rnday),
    param("nramp", nramp),
    param("dramp", dramp),
    param("dt", dt),
    param("nadv", km::nadv),
    param("dtb_min", dtb_min),
    param("dtb_max", dtb_max),
    param("h0", h0),
    param("nchi", nchi),
    param("dzb_min", dzb_min),
    param("dzb_decay", dzb_decay),
    param("hmin_man", hmin_man),
    param("ncor", km::ncor),
    param("latitude", km::latitude),
    param("coriolis", km::coriolis),
    param("nws", nws),
    param("wtiminc", wtiminc),
    param("iwind_form", iwind_form),
    param("nrampwind", nrampwind),
    param("drampwind", drampwind),
    param("iwindoff", km::iwindoff),
    param("ihconsv", ihconsv),
    param("isconsv", isconsv),
    param("itur", itur),
    param("mid", mid),
    param("stab", stab),
    param("xlsc0", xlsc0),
    param("h1_pp", h1_pp),
    param("h2_pp", h2_pp),
    param("vdmax_pp1", vdmax_pp1),
    param("vdmax_pp2", vdmax_pp2),
    param("vdmin_pp1", vdmin_pp1),
    param("vdmin_pp2", vdmin_pp2),
    param("tdmin_pp1", tdmin_pp1),
    param("tdmin_pp2", tdmin_pp2),
    param("dfv0", km::dfv0),
    param("dfh0", km::dfh0),
    param_table("ntrs", ntrs, 1, [] { return natrm; }),
    param_table("tr_mname", tr_mname, 1, [] { return natrm; }),
    param("ntracers", ntracers),
    param_table("irange_tr_first", irange_tr[1], 1, [] { return natrm; }),
    param_table("irange_tr_last", irange_tr[2], 1, [] { return natrm; }),
    param("ibcc_mean", ibcc_mean),
    {'V', "flag_ic", 2,
     [] { return Lines{state_dump::join(flag_ic.begin(), flag_ic.end(), ' ')}; }},
    param("sim_year", km::sim_year),
    param("sim_month", km::sim_month),
    param("sim_day", km::sim_day),
    param("sim_hour", km::sim_hour),
    param("sim_minute", km::sim_minute),
    param("sim_second", km::sim_second),
    param("itr_met", itr_met),
    param("h_tvd", h_tvd),
    param("eps1_tvd_imp", eps1_tvd_imp),
    param("eps2_tvd_imp", eps2_tvd_imp),
    param_table("inu_tr", inu_tr, 1, [] { return natrm; }),
    param("step_nu_tr", step_nu_tr),
    param("noutput", noutput),
    {'V', "indx_out", 2, [] { return Lines{value(indx_out(3, 1)) + ' ' + value(indx_out(3, 2))}; }},
    param_table("outfile", outfile, 1, [] { return noutput; }),
    param_table("variable_nm", variable_nm, 1, [] { return noutput; }),
    param_table("variable_dim", variable_dim, 1, [] { return noutput; }),
    param_table("iof", iof, 1, [] { return noutput; }),
    {'V', "outfile_ns", 2,
     [] { return Lines{state_dump::join(outfile_ns.begin(), outfile_ns.end(), ' ')}; }},
    {'V', "iof_ns", 2, [] { return Lines{state_dump::join(iof_ns.begin(), iof_ns.end(), ' ')}; }},
    param("nspool", nspool),
    param("ihfskip", ihfskip),
    param("nhot", nhot),
    param("nhot_write", nhot_write),
    param("moitn0", moitn0),
    param("mxitn0", mxitn0),
    param("rtol0", rtol0),
    param("iflux", iflux),
    param("inter_mom", inter_mom),
    param("h_bcc1", h_bcc1),
    param("hw_depth", hw_depth),
    param("hw_ratio", hw_ratio),
    param("inu_elev", inu_elev),
    param("inu_uv", inu_uv),
    param("idrag", idrag),
    param("ihhat", ihhat),
    param("kr_co", kr_co),
    param("rmaxvel1", rmaxvel1),
    param("rmaxvel2", rmaxvel2),
    param("velmin_btrack", velmin_btrack),
    param("btrack_nudge", btrack_nudge),
    param("ibtrack_test", ibtrack_test),
    param("irouse_test", irouse_test),
    param("inunfl", inunfl),
    param("ic_elev", km::ic_elev),
    param("nramp_elev", nramp_elev),
    param("inv_atm_bnd", inv_atm_bnd),
    param("prmsl_ref", prmsl_ref),
    param("s1_mxnbt", s1_mxnbt),
    param("s2_mxnbt", s2_mxnbt),
    param("iout_sta", iout_sta),
    param("nspool_sta", nspool_sta),
    param("iharind", iharind),
    param("icou_vexa_wwm", icou_vexa_wwm),
    param("nstep_wwm", nstep_wwm),
    param("hmin_radstress", hmin_radstress),
    param("iwbl", iwbl),
    param("if_source", if_source),
    param("nramp_ss", nramp_ss),
    param("dramp_ss", dramp_ss),
    param("ieos_type", ieos_type),
    param("ieos_pres", ieos_pres),
    param("eos_a", eos_a),
    param("eos_b", eos_b),
    // stage 4: global sizes and flags, local sizes
    scalar('V', 4, "ne_global", ne_global),
    scalar('V', 4, "np_global", np_global),
    scalar('V', 4, "ns_global", ns_global),
    scalar('V', 4, "nope_global", nope_global),
    scalar('V', 4, "neta_global", neta_global),
    scalar('V', 4, "mnond_global", mnond_global),
    scalar('V', 4, "nland_global", nland_global),
    scalar('V', 4, "mnei", mnei),
    scalar('V', 4, "mnei_p", mnei_p),
    scalar('V', 4, "lhas_quad", lhas_quad),
    scalar('V', 4, "nvrt", nvrt),
    scalar('V', 4, "ivcor", ivcor),
    scalar('R', 4, "ne", ne),
    scalar('R', 4, "np", np),
    scalar('R', 4, "ns", ns),
    scalar('R', 4, "nea", nea),
    scalar('R', 4, "npa", npa),
    scalar('R', 4, "nsa", nsa),
    scalar('R', 4, "nea2", nea2),
    // stage 5: the shapes of the model state
    {'A', "rrqst", 5, [] { return Lines{value(rrqst.size())}; }},
    {'A', "srqst", 5, [] { return Lines{value(srqst.size())}; }},
    {'A', "rstat", 5, [] { return Lines{value(rstat.size())}; }},
    {'A', "sstat", 5, [] { return Lines{value(sstat.size())}; }},
    SHAPE(kbe),
    SHAPE(idry_e),
    SHAPE(ie_kr),
    SHAPE(krvel),
    SHAPE(itvd_e),
    SHAPE(idry_e_2t),
    SHAPE(ze),
    SHAPE(dldxy),
    SHAPE(shape_c2),
    SHAPE(dp00),
    SHAPE(hmod),
    SHAPE(kfp),
    SHAPE(kbp),
    SHAPE(kbp00),
    SHAPE(idry),
    SHAPE(kbp_e),
    SHAPE(znl),
    SHAPE(sigma_lcl),
    SHAPE(kbs),
    SHAPE(idry_s),
    SHAPE(isidenei2),
    SHAPE(zs),
    SHAPE(delj),
    SHAPE(pframe),
    SHAPE(snx),
    SHAPE(sny),
    SHAPE(eta1),
    SHAPE(eta2),
    SHAPE(xlmin2),
    SHAPE(bdef),
    SHAPE(bdef1),
    SHAPE(bdef2),
    SHAPE(albedo),
    SHAPE(we),
    SHAPE(su2),
    SHAPE(sv2),
    SHAPE(ufg),
    SHAPE(vfg),
    SHAPE(prho),
    SHAPE(q2),
    SHAPE(xl),
    SHAPE(uu2),
    SHAPE(vv2),
    SHAPE(ww2),
    SHAPE(dfh),
    SHAPE(bdy_frc),
    SHAPE(flx_sf),
    SHAPE(flx_bt),
    SHAPE(flux_adv_vface),
    SHAPE(wsett),
    SHAPE(iettype),
    SHAPE(ifltype),
    SHAPE(itrtype),
    SHAPE(trobc),
    SHAPE(vobc1),
    SHAPE(vobc2),
    SHAPE(qthcon),
    SHAPE(carea),
    SHAPE(clen),
    SHAPE(eth),
    SHAPE(th_dt),
    SHAPE(th_time),
    SHAPE(uth),
    SHAPE(vth),
    SHAPE(ath),
    SHAPE(ath2),
    SHAPE(uthnd),
    SHAPE(vthnd),
    SHAPE(eta_mean),
    SHAPE(trth),
    SHAPE(sdbt),
    SHAPE(ptbt),
    SHAPE(webt),
    SHAPE(rho_mean),
    SHAPE(erho),
    SHAPE(windx1),
    SHAPE(windy1),
    SHAPE(windx2),
    SHAPE(windy2),
    SHAPE(windx),
    SHAPE(windy),
    SHAPE(windfactor),
    SHAPE(pr1),
    SHAPE(airt1),
    SHAPE(shum1),
    SHAPE(pr2),
    SHAPE(airt2),
    SHAPE(shum2),
    SHAPE(pr),
    SHAPE(sflux),
    SHAPE(srad),
    SHAPE(tauxz),
    SHAPE(tauyz),
    SHAPE(fluxsu),
    SHAPE(fluxlu),
    SHAPE(hradu),
    SHAPE(hradd),
    SHAPE(cdp),
    SHAPE(rmanning),
    SHAPE(rough_p),
    SHAPE(elev_nudge),
    SHAPE(uv_nudge),
    SHAPE(fluxprc),
    SHAPE(fluxevp),
    SHAPE(elevmax),
    SHAPE(dav_maxmag),
    SHAPE(diffmax),
    SHAPE(diffmin),
    SHAPE(etaic),
    SHAPE(tau),
    SHAPE(dav),
    SHAPE(dav_max),
    SHAPE(iadv),
    SHAPE(iwater_type),
    SHAPE(chi),
    SHAPE(cori),
    SHAPE(cd),
    SHAPE(shapiro),
    SHAPE(dfv),
    SHAPE(hdif),
    SHAPE(dfq1),
    SHAPE(dfq2),
    SHAPE(d2uv),
    SHAPE(bcc),
    SHAPE(dr_dxy),
    SHAPE(sparsem),
    SHAPE(tr_nudge),
    SHAPE(fun_lat),
    SHAPE(tr_el),
    SHAPE(tr_nd0),
    SHAPE(tr_nd),
    SHAPE(trnd_nu1),
    SHAPE(trnd_nu2),
    SHAPE(trnd_nu),
    SHAPE(qnon),
    SHAPE(ihydro),
    // stage 6
    SHAPE_AT(iflux_e, 6),
    scalar('V', 6, "max_flreg", max_flreg),
    // stage 7: the boundary tables and counters
    {'V', "start_time", 7, [] { return Lines{text(start_time)}; }},
    scalar('V', 7, "ntip", ntip),
    scalar('V', 7, "tip_dp", tip_dp),
    every(7, "jspc", jspc),
    every(7, "tamp", tamp),
    every(7, "tfreq", tfreq),
    every(7, "tnf", tnf),
    every(7, "tear", tear),
    scalar('V', 7, "nbfr", nbfr),
    every(7, "amig", amig),
    every(7, "ff", ff),
    every(7, "face", face),
    every(7, "emo", emo),
    every(7, "efa", efa),
    every(7, "umo", umo),
    every(7, "ufa", ufa),
    every(7, "vmo", vmo),
    every(7, "vfa", vfa),
    every(7, "iettype", iettype),
    every(7, "ifltype", ifltype),
    every(7, "itrtype", itrtype),
    every(7, "trobc", trobc),
    row(7, "eth", eth, 1),
    every(7, "qthcon", qthcon),
    every(7, "vobc1", vobc1),
    every(7, "vobc2", vobc2),
    {'V', "trth", 7,
     [] {
       std::string r;  // the constants of tracer type 2: level 1, node position 1
       for (int j = 1; j <= nope_global; ++j)
         for (int i = 1; i <= ntracers; ++i) r += (r.empty() ? "" : " ") + value(trth(i, 1, 1, j));
       return Lines{r};
     }},
    every(7, "uthnd", uthnd),
    table(7, "disch_coef", disch_coef, [] { return 4; }),
    scalar('V', 7, "nettype", nettype),
    scalar('V', 7, "nfltype", nfltype),
    scalar('V', 7, "nettype2", nettype2),
    scalar('V', 7, "nfltype2", nfltype2),
    scalar('V', 7, "nnode_et", nnode_et),
    scalar('V', 7, "nnode_fl", nnode_fl),
    table(7, "ntrtype1", ntrtype1, [] { return natrm; }),
    table(7, "nnode_tr2", nnode_tr2, [] { return natrm; }),
    scalar('V', 7, "lflbc", lflbc),
    scalar('V', 7, "lreadll", lreadll),
    // stage 8: the record pairs, their times and intervals
    every(8, "ath", ath),
    every(8, "th_time", th_time),
    every(8, "th_dt", th_dt),
    every(8, "ath2", ath2),
    table(8, "th_time2_1", th_time2[1], [] { return 5; }),
    table(8, "th_time2_2", th_time2[2], [] { return 5; }),
    table(8, "th_dt2", th_dt2, [] { return 5; }),
    table(8, "irec_th", irec_th, [] { return 5; }),
    // stage 9: point sources and sinks
    scalar('V', 9, "nsources", nsources),
    scalar('V', 9, "nsinks", nsinks),
    every(9, "ieg_source", ieg_source),
    every(9, "ieg_sink", ieg_sink),
    every(9, "ath3", ath3),
    table(9, "th_time3_1", th_time3[1], [] { return 3; }),
    table(9, "th_time3_2", th_time3[2], [] { return 3; }),
    table(9, "th_dt3", th_dt3, [] { return 3; }),
    // stage 10: run length; the side neighbours of each resident interior side, all by global
    // number (which element's pair comes first may depend on the partition)
    scalar('V', 10, "ntime", ntime),
    scalar('V', 10, "nrec", nrec),
    {'R', "isidenei2", 10,
     [] {
       Lines l;
       for (int s = 1; s <= ns; ++s) {
         if (isdel(2, s) == 0) continue;
         std::string t = value(islg(s));
         for (int k = 1; k <= 4; ++k) t += ' ' + value(islg(isidenei2(k, s)));
         l.push_back(t);
       }
       return l;
     }},
    // stage 11: the closure constants
    scalar('V', 11, "cmiu0", cmiu0),
    scalar('V', 11, "a2_cm03", a2_cm03),
    scalar('V', 11, "eps_min", eps_min),
    scalar('V', 11, "rpub", rpub),
    scalar('V', 11, "rmub", rmub),
    scalar('V', 11, "rnub", rnub),
    scalar('V', 11, "schk", schk),
    scalar('V', 11, "schpsi", schpsi),
    scalar('V', 11, "cpsi1", cpsi1),
    scalar('V', 11, "cpsi2", cpsi2),
    scalar('V', 11, "q2min", q2min),
    scalar('V', 11, "psimin", psimin),
    scalar('V', 11, "ubs0", ubs0),
    scalar('V', 11, "ubs1", ubs1),
    scalar('V', 11, "ubs2", ubs2),
    scalar('V', 11, "ubs4", ubs4),
    scalar('V', 11, "ubs5", ubs5),
    scalar('V', 11, "ubs6", ubs6),
    scalar('V', 11, "ubd0", ubd0),
    scalar('V', 11, "ubd1", ubd1),
    scalar('V', 11, "ubd2", ubd2),
    scalar('V', 11, "ubd3", ubd3),
    scalar('V', 11, "ubd4", ubd4),
    scalar('V', 11, "ubd5", ubd5),
    scalar('V', 11, "islip", islip),
    // stage 12: the backtracking capacity (it depends on the process count); stage 13
    scalar('R', 12, "mxnbt", orvane::mxnbt),
    scalar('R', 13, "mnei_kr", mnei_kr),
    SHAPE_AT(itier_nd, 13),
    SHAPE_AT(akrmat_nd, 13),
    // stage 12: each station this process holds, its global element and weights
    {'R', "sta", 12,
     [] {
       Lines l;
       for (int j = 1; j <= nout_sta; ++j) {
         if (iep_sta(j) == 0) continue;
         std::string t = value(j) + ' ' + value(ielg(iep_sta(j)));
         for (int n = 1; n <= 4; ++n) t += ' ' + value(arco_sta(j, n));
         l.push_back(t);
       }
       return l;
     }},
    // time steps
    scalar('V', kSteps, "time_stamp", time_stamp),
    scalar('V', kSteps, "ramp", orvane::ramp),
    scalar('V', kSteps, "rampbc", orvane::rampbc),
    scalar('V', kSteps, "rampwind", orvane::rampwind),
    scalar('V', kSteps, "ramp_ss", orvane::ramp_ss),
    // forcing stages of the step (4 to 9): the record pairs' times and the boundary values
    scalar('V', kSteps, "wtime1", wtime1),
    scalar('V', kSteps, "wtime2", wtime2),
    scalar('V', kSteps, "time_nu_tr", time_nu_tr),
    scalar('V', kSteps, "fluxsu00", fluxsu00),
    scalar('V', kSteps, "srad00", srad00),
    every(kSteps, "eth_all", eth),
    every(kSteps, "trth_all", trth),
    every(kSteps, "vthnd", vthnd),
    every(kSteps, "carea", carea),
    every(kSteps, "clen", clen),
    // hydraulic structures: the set-up of stage 9 (the tag-600 counts by rank), the flows and
    // face velocities of the step
    structure_values('V', 9, "dir_block", dir_block),
    structure_values('V', kSteps, "q_block", q_block),
    structure_values('V', kSteps, "vnth_block", vnth_block),
    {'R', "touches_rank", 9,
     [] {
       const auto& s = hydraulic_structures::structures;
       if (!s.allocated()) return Lines{};
       std::string t;
       for (const auto& r : s) t += std::string(t.empty() ? "" : " ") + (r.touches_rank ? "1" : "0");
       return Lines{t};
     }},
    structure_values('R', 9, "nhtrecv1", nhtrecv1),
    structure_values('R', 9, "nhtsend1", nhtsend1),
    // stages 17 and 18 of the step: the largest diffusion number of the transport so far, the
    // largest hand-over imbalance of --handover
    scalar('V', kSteps, "difnum_max_l2", difnum_max_l2),
    scalar('V', kSteps, "handover_imbalance", handover_worst),
    // hot start: the bed's sizes and the first sediment tracer, whose column of the stored bed
    // fractions each class takes
    scalar('V', 14, "nbed", sed_mod::nbed),
    scalar('V', 14, "ntr_l", sed_mod::ntr_l),
    {'V', "sed_first_tracer", 2, [] { return Lines{value(irange_tr[1][itr_sed])}; }},
};
#undef SHAPE
#undef SHAPE_AT

// Values of one entity (entity index last), first index fastest, joined by commas.
template <class A>
std::string all_of(const A& a, int i, int n1, int n2) {
  std::string r;
  for (int b = 1; b <= n2; ++b)
    for (int k = 1; k <= n1; ++k) {
      if (!r.empty()) r += ',';
      r += value(a(k, b, i));
    }
  return r;
}

// Values of one entity of a 2-D array (entity index last), joined by commas.
template <class A>
std::string all_of(const A& a, int i, int n1) {
  std::string r;
  for (int k = 1; k <= n1; ++k) {
    if (k > 1) r += ',';
    r += value(a(k, i));
  }
  return r;
}

bool always(int) {
  return true;
}

orvane::Array3<double> foot_bounds;  // the backtracking's foot bounds of the dumped step

// A field of one value, or of the nvrt level values, at every local entity.
#define EVERY(kind, a, stage)                                  \
  Field {                                                      \
    kind, #a, stage, always, [](int i) { return value(a(i)); } \
  }
#define ELEMENTS(a, stage)                                                            \
  Field {                                                                             \
    'E', #a, stage, [](int i) { return i <= nea; }, [](int i) { return value(a(i)); } \
  }
#define LEVELS(a, stage)                                             \
  Field {                                                            \
    'N', #a, stage, always, [](int i) { return all_of(a, i, nvrt); } \
  }

// ---------------------------------------------------------------- stage 13 of the step
// Stage of the dumped step after which the dump is written (0: no step run).
int dumped_through = 0;
bool past_stage_13() {
  return dumped_through >= 13;
}

const std::vector<Field> kFields = {
    {'E', "iflux_e", 6, [](int i) { return iflux_e.allocated() && i <= nea; },
     [](int i) { return value(iflux_e(i)); }},
    {'E', "dldxy", 6, [](int i) { return i <= nea; }, [](int i) { return all_of(dldxy, i, 4, 2); }},
    {'E', "shape_c2", 6, [](int i) { return i <= nea; },
     [](int i) { return all_of(shape_c2, i, 4, 2); }},
    {'N', "kbp", 6, [](int) { return ivcor == 1; }, [](int i) { return value(kbp(i)); }},
    {'N', "sigma_lcl", 6, [](int) { return ivcor == 1; },
     [](int i) {
       std::string r;
       for (int k = kbp(i); k <= nvrt; ++k) {
         if (k > kbp(i)) r += ',';
         r += value(sigma_lcl(k, i));
       }
       return r;
     }},
    {'N', "hmod", 6, [](int) { return ivcor == 2; }, [](int i) { return value(hmod(i)); }},
    {'N', "dp00", 6, [](int) { return true; }, [](int i) { return value(dp00(i)); }},
    {'N', "pframe", 6, [](int) { return true; }, [](int i) { return all_of(pframe, i, 3, 3); }},
    {'S', "snx", 6, [](int) { return true; }, [](int i) { return value(snx(i)); }},
    {'S', "sny", 6, [](int) { return true; }, [](int i) { return value(sny(i)); }},
    {'S', "delj", 6, [](int i) { return i <= ns && isdel(2, i) != 0; },
     [](int i) { return value(delj(i)); }},
    // stage 7: set at the nodes of this process's domain, which holds its ghosts too
    {'N', "eta_mean", 7, [](int) { return true; }, [](int i) { return value(eta_mean(i)); }},
    {'N', "xlon", 7, [](int) { return lreadll; }, [](int i) { return value(xlon(i)); }},
    {'N', "ylat", 7, [](int) { return lreadll; }, [](int i) { return value(ylat(i)); }},
    {'N', "fun_lat", 7, [](int) { return ntip >= 1; },
     [](int i) {
       return value(fun_lat(0, i)) + ',' + value(fun_lat(1, i)) + ',' + value(fun_lat(2, i));
     }},
    // stage 10: property files
    {'N', "ihydro", 10, [](int) { return ihydro.allocated(); },
     [](int i) { return value(ihydro(i)); }},
    EVERY('N', bdef, 10),
    LEVELS(hdif, 10),
    EVERY('N', iadv, 10),
    EVERY('N', rmanning, 10),
    EVERY('N', cdp, 10),
    EVERY('N', rough_p, 10),
    EVERY('N', windfactor, 10),
    EVERY('N', albedo, 10),
    EVERY('N', iwater_type, 10),
    EVERY('S', shapiro, 10),
    EVERY('S', cd, 10),
    EVERY('S', cori, 10),
    // stage 11: closure, limits, nudging factors, per-element flags
    EVERY('N', xlmin2, 11),
    EVERY('N', diffmin, 11),
    EVERY('N', diffmax, 11),
    LEVELS(dfv, 11),
    LEVELS(dfh, 11),
    LEVELS(q2, 11),
    LEVELS(xl, 11),
    EVERY('N', elev_nudge, 11),
    EVERY('N', uv_nudge, 11),
    {'N', "tr_nudge", 11, always, [](int i) { return all_of(tr_nudge, i, natrm); }},
    ELEMENTS(krvel, 11),
    ELEMENTS(itvd_e, 11),
    ELEMENTS(ie_kr, 13),
    // stage 13: the Kriging neighbourhoods by global node, and the sum of each inverse's
    // block in storage order (a process count must change neither)
    {'E', "kr_nodes", 13, [](int i) { return i <= ne && ie_kr(i) > 0; },
     [](int i) {
       const int k = ie_kr(i);
       std::string r;
       for (int j = 1; j <= itier_nd(0, k); ++j)
         r += (j > 1 ? "," : "") + value(iplg(itier_nd(j, k)));
       return r;
     }},
    {'E', "kr_sum", 13, [](int i) { return i <= ne && ie_kr(i) > 0; },
     [](int i) {
       const int k = ie_kr(i), nn = itier_nd(0, k) + 3;
       double sum = 0;
       for (int j = 1; j <= nn; ++j)
         for (int q = 1; q <= nn; ++q) sum += akrmat_nd(q, j, k);
       return value(sum);
     }},
    // stages 14 and 15: the initial state
    EVERY('N', eta2, 14),
    {'N', "tr_nd", 14, always, [](int i) { return all_of(tr_nd, i, ntracers, nvrt); }},
    {'N', "tr_nd0", 14, always, [](int i) { return all_of(tr_nd0, i, ntracers, nvrt); }},
    EVERY('N', kbp00, 14),
    EVERY('N', idry, 14),
    LEVELS(prho, 15),
    {'E', "tr_el", 14, [](int i) { return i <= nea; },
     [](int i) { return all_of(tr_el, i, ntracers, nvrt); }},
    ELEMENTS(idry_e, 14),
    {'E', "erho", 15, [](int i) { return i <= nea; }, [](int i) { return all_of(erho, i, nvrt); }},
    {'E', "rho_mean", 15, [](int i) { return i <= nea; },
     [](int i) { return all_of(rho_mean, i, nvrt); }},
    EVERY('S', idry_s, 14),
    // forcing stages of the step (4 to 9); the step's work arrays exist until its epilogue
    {'N', "etp", kSteps, [](int) { return orvane::etp.allocated(); },
     [](int i) { return value(orvane::etp(i)); }},
    {'N', "tau", kSteps, always, [](int i) { return all_of(tau, i, 2); }},
    EVERY('N', windx, kSteps),
    EVERY('N', windy, kSteps),
    EVERY('N', pr, kSteps),
    {'N', "trnd_nu", kSteps, always, [](int i) { return all_of(trnd_nu, i, ntracers, nvrt); }},
    {'S', "uth", kSteps, [](int i) { return isbs(i) >= 1; },
     [](int i) { return all_of(uth, i, nvrt); }},
    {'S', "vth", kSteps, [](int i) { return isbs(i) >= 1; },
     [](int i) { return all_of(vth, i, nvrt); }},
    {'E', "vsource_e", kSteps, [](int i) { return i <= nea && orvane::vsource_e.allocated(); },
     [](int i) { return value(orvane::vsource_e(i)); }},
    {'E', "msource", kSteps, [](int i) { return i <= nea && orvane::msource.allocated(); },
     [](int i) { return all_of(orvane::msource, i, ntracers); }},
    // vertical mixing and horizontal viscosity (stages 10 and 11 of a step); the velocities
    // that --flow sets
    LEVELS(dfq1, 11),
    LEVELS(dfq2, 11),
    LEVELS(uu2, 15),
    LEVELS(vv2, 15),
    {'S', "su2", 14, always, [](int i) { return all_of(su2, i, nvrt); }},
    {'S', "sv2", 14, always, [](int i) { return all_of(sv2, i, nvrt); }},
    {'S', "d2uv", kSteps, always, [](int i) { return all_of(d2uv, i, 2, nvrt); }},
    // time steps: momentum advection (stage 12); the foot bounds of the step's backtracking,
    // bcc as its node scratch in the Eulerian option; the side and element centres and the
    // sides' elements (global numbers, 0 for none) that its checks need
    {'S', "xcj", 6, always, [](int i) { return value(xcj(i)); }},
    {'S', "isdel", 4, [](int i) { return i <= ns; },
     [](int i) {
       return value(ielg(isdel(1, i))) + ',' + value(isdel(2, i) > 0 ? ielg(isdel(2, i)) : 0);
     }},
    {'E', "xctr", 6, [](int i) { return i <= nea; }, [](int i) { return value(xctr(i)); }},
    {'S', "sdbt", kSteps, always, [](int i) { return all_of(sdbt, i, 2, nvrt); }},
    {'S', "swild98", kSteps, [](int) { return foot_bounds.allocated(); },
     [](int i) { return all_of(foot_bounds, i, 4, nvrt); }},
    {'N', "bcc", kSteps, [](int) { return iupwind_mom != 0; },
     [](int i) { return all_of(bcc, i, 2, nvrt); }},
    // stage 13 of the step: baroclinic force and the elevation equation
    {'E', "dr_dxy", kSteps, [](int i) { return past_stage_13() && i <= nea; },
     [](int i) { return all_of(dr_dxy, i, 2, nvrt); }},
    {'E', "expl_uv", kSteps, [](int i) { return past_stage_13() && i <= nea; },
     [](int i) { return all_of(orvane::expl_uv, i, 2); }},
    {'S', "bcc", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return all_of(bcc, i, 2, nvrt); }},
    {'S', "hhat", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return value(orvane::hhat(i)); }},
    {'S', "uvint", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return all_of(orvane::uvint, i, 2); }},
    {'N', "eta_bcval", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return value(orvane::eta_bcval(i)); }},
    {'N', "eta_bcflag", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return value(int(orvane::eta_bcflag(i))); }},
    {'N', "eta_rhs", kSteps, [](int i) { return past_stage_13() && i <= np; },
     [](int i) { return value(orvane::eta_rhs(i)); }},
    // the side levels of the stage's check
    {'S', "zs", kSteps, [](int) { return past_stage_13(); },
     [](int i) { return all_of(zs, i, nvrt); }},
    // hydraulic structures: node marks of stage 9; blocked elements and sides of the step
    {'N', "isblock_nd", 9, [](int) { return isblock_nd.allocated(); },
     [](int i) { return all_of(isblock_nd, i, 2); }},
    {'E', "isblock_el", kSteps,
     [](int i) { return dumped_through >= 6 && isblock_el.allocated() && i <= nea; },
     [](int i) { return value(isblock_el(i)); }},
    {'S', "isblock_sd", kSteps, [](int) { return dumped_through >= 6 && isblock_sd.allocated(); },
     [](int i) { return all_of(isblock_sd, i, 2); }},
    // elevation solve, momentum and vertical velocity (stages 14 and 16 of a step; eta2, su2
    // and sv2 above)
    EVERY('N', eta1, kSteps),
    EVERY('N', elevmax, kSteps),
    {'E', "we", 14, [](int i) { return i <= nea; }, [](int i) { return all_of(we, i, nvrt); }},
    {'E', "flux_adv_vface", kSteps, [](int i) { return i <= nea; },
     [](int i) { return all_of(flux_adv_vface, i, nvrt, ntracers); }},
    // the non-hydrostatic correction (stage 15): the step's increment (the pressure qnon is
    // written from initialisation on, below)
    {'N', "qhat", kSteps, [](int) { return orvane::qhat.allocated(); },
     [](int i) { return all_of(orvane::qhat, i, nvrt); }},
    // stages 17 and 18 of the step: the depth-averaged velocity and its largest so far (tr_nd,
    // prho, tr_el and erho are written from initialisation on)
    {'N', "dav", kSteps, always, [](int i) { return all_of(dav, i, 2); }},
    {'N', "dav_max", kSteps, always, [](int i) { return all_of(dav_max, i, 2); }},
    // hot start (stage 14): what hotstart.in holds besides the fields above; the bed by layer,
    // then thickness, age, porosity, and the fractions by layer, then class
    EVERY('N', dp, 14),
    LEVELS(qnon, 14),
    {'E', "bed", 14, [](int i) { return i <= nea && sed_mod::bed.allocated(); },
     [](int i) {
       std::string r;
       for (int m = 1; m <= sed_mod::bed.extent(3); ++m)
         for (int l = 1; l <= sed_mod::nbed; ++l)
           r += (r.empty() ? "" : ",") + value(sed_mod::bed(l, i, m));
       return r;
     }},
    {'E', "bed_frac", 14, [](int i) { return i <= nea && sed_mod::bed_frac.allocated(); },
     [](int i) {
       std::string r;
       for (int c = 1; c <= sed_mod::ntr_l; ++c)
         for (int l = 1; l <= sed_mod::nbed; ++l)
           r += (r.empty() ? "" : ",") + value(sed_mod::bed_frac(l, i, c));
       return r;
     }},
};
#undef EVERY
#undef ELEMENTS
#undef LEVELS

// ---------------------------------------------------------------- hand-over to the transport
// Each transport phase keeps tracer mass only when its own face fluxes balance per prism: the
// horizontal fluxes it forms from su2, sv2 and zs, the vertical ones of stage 16.
constexpr int kHandoverStage = 16;
constexpr double kHandoverTolerance = 1e-12;  // of the prism's largest face flux

// Largest |net outflow| / largest face flux over the wet prisms of the resident elements, all
// processes.
double handover_imbalance() {
  orvane::alloc_transport_scratch(false);
  orvane::transport_hface_fluxes();
  double worst = 0;
  for (int e = 1; e <= ne; ++e) {
    if (idry_e(e) == 1) continue;
    for (int k = kbe(e) + 1; k <= nvrt; ++k) {
      const double up = flux_adv_vface(k, 1, e), down = flux_adv_vface(k - 1, 1, e);
      double net = up - down, big = std::max(std::abs(up), std::abs(down));
      for (int j = 1; j <= i34(e); ++j) {
        const int s = elside(j, e);
        if (kbs(s) >= k) continue;
        const double f = ssign(j, e) * flux_adv_hface(k, s);
        net += f;
        big = std::max(big, std::abs(f));
      }
      if (big > 0) worst = std::max(worst, std::abs(net) / big);
    }
  }
  return orvane_msgp::allreduce_max(worst, "MPI_Allreduce");
}

// Stages 4 to `last` of step it with the hand-over check after stage 16.
void step_with_handover_check(int it, int last) {
  orvane::step_stages(it, kHandoverStage);
  const double worst = handover_imbalance();
  handover_worst = std::max(handover_worst, worst);
  if (!(worst <= kHandoverTolerance))
    orvane::stop_with("state_probe: hand-over imbalance at step", it, worst);
  if (last >= 17) orvane::step_tracers(it);
  if (last >= 18) orvane::step_levels(it);
  if (last >= 19) orvane::step_outputs(it);
}

struct Options {
  int upto = orvane::init_stages;
  int steps = 0;               // time steps to run after the initialisation
  int through = kLastStage;    // stage of step `steps` after which the dump is written
  std::set<std::string> keep;  // empty: every name
  std::string flow;            // "": the initial velocities stay
  double flow_p = 0, flow_q = 0;
  int every = 0;          // > 0: a dump after stage `through` of every such step as well
  bool levels = false;    // levels and nodal velocities after the stages of each step
  bool handover = false;  // check the fluxes handed to the transport after stage 16
  int hotstart = 0;       // > 0: hotstart.in of the state after step `steps`, this stack number
  // Names are written from this stage on.
  int level() const { return steps > 0 ? kSteps : upto; }
};

// ---------------------------------------------------------------- start flows (--flow)
// rotation:W  solid-body rotation of angular speed W [s-1] about the centre of the grid's
//             bounding box: u = -W (y - yc), v = W (x - xc)
// shear:W     the same times (z + h) / h, h the depth: zero at the bed, full at z = 0
// linear:A,B  u = A + B x, v = 0
// Sides take their centres and level heights, nodes theirs; levels below the bottom take the
// bottom's height, dry entities rest; we and ww2 are 0.
void parse_flow(const std::string& arg, Options& o) {
  const std::size_t c = arg.find(':');
  o.flow = arg.substr(0, c);
  state_dump::Values ps;
  if (c != std::string::npos) state_dump::split(arg.substr(c + 1), ',', ps);
  const std::size_t want = o.flow == "linear" ? 2 : 1;
  const bool known = o.flow == "rotation" || o.flow == "shear" || o.flow == "linear";
  if (!known || ps.size() != want || !orvane::parse_real(ps[0], o.flow_p) ||
      (want == 2 && !orvane::parse_real(ps[1], o.flow_q)))
    orvane::stop_run("state_probe: --flow takes rotation:W, shear:W or linear:A,B");
}

void set_flow(const Options& o) {
  using orvane_msgp::allreduce_max;
  using orvane_msgp::allreduce_min;
  std::array<double, 2> lo{1e300, 1e300}, hi{-1e300, -1e300};
  for (int i = 1; i <= np; ++i) {
    lo[0] = std::min(lo[0], xnd(i)), lo[1] = std::min(lo[1], ynd(i));
    hi[0] = std::max(hi[0], xnd(i)), hi[1] = std::max(hi[1], ynd(i));
  }
  allreduce_min(std::span<double>(lo), "state_probe: MPI_Allreduce (flow centre)");
  allreduce_max(std::span<double>(hi), "state_probe: MPI_Allreduce (flow centre)");
  const double xc = (lo[0] + hi[0]) / 2, yc = (lo[1] + hi[1]) / 2;
  const double p = o.flow_p, q = o.flow_q;

  // Velocity at (x, y) and height z over depth h.
  const auto uv = [&](double x, double y, double z, double h, double& u, double& v) {
    if (o.flow == "linear") {
      u = p + q * x, v = 0;
      return;
    }
    const double f = o.flow == "shear" ? (h > 0 ? (z + h) / h : 0) : 1;
    u = -p * (y - yc) * f, v = p * (x - xc) * f;
  };
  for (int j = 1; j <= nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      su2(k, j) = sv2(k, j) = 0;
      if (idry_s(j) != 1)
        uv(xcj(j), ycj(j), zs(std::max(k, kbs(j)), j), dps(j), su2(k, j), sv2(k, j));
    }
  for (int i = 1; i <= npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      uu2(k, i) = vv2(k, i) = ww2(k, i) = 0;
      if (idry(i) != 1)
        uv(xnd(i), ynd(i), znl(std::max(k, kbp(i)), i), dp(i), uu2(k, i), vv2(k, i));
    }
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= nvrt; ++k) we(k, e) = 0;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool through_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--upto" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.upto) || o.upto < 1 || o.upto > orvane::init_stages) {
        parallel_abort("state_probe: --upto takes a stage from 1 to 15");
      }
    } else if (a == "--steps" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.steps) || o.steps < 1)
        parallel_abort("state_probe: --steps takes a step count from 1");
    } else if (a == "--through" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.through) || o.through < kPrologueLast ||
          o.through > kLastStage) {
        parallel_abort("state_probe: --through takes a step stage from 3 to 19");
      }
      through_given = true;
    } else if (a == "--arrays" && i + 1 < argc) {
      state_dump::Values names;
      state_dump::split(argv[++i], ',', names);
      for (const auto& n : names) {
        const bool known =
            std::any_of(kItems.begin(), kItems.end(), [&](auto& t) { return t.name == n; }) ||
            std::any_of(kFields.begin(), kFields.end(), [&](auto& f) { return f.name == n; });
        if (!known) orvane::stop_run("state_probe: unknown name: " + n);
        o.keep.insert(n);
      }
    } else if (a == "--flow" && i + 1 < argc) {
      parse_flow(argv[++i], o);
    } else if (a == "--every" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.every) || o.every < 1)
        parallel_abort("state_probe: --every takes a step interval from 1");
    } else if (a == "--levels") {
      o.levels = true;
    } else if (a == "--handover") {
      o.handover = true;
    } else if (a == "--hotstart" && i + 1 < argc) {
      if (!orvane::parse_int(argv[++i], o.hotstart) || o.hotstart < 1)
        parallel_abort("state_probe: --hotstart takes a stack number from 1");
    } else {
      orvane::stop_run("state_probe: unknown option: " + a);
    }
  }
  if (through_given && o.steps == 0) parallel_abort("state_probe: --through needs --steps");
  if (o.steps > 0 && o.upto != orvane::init_stages)
    parallel_abort("state_probe: --steps needs the whole initialisation");
  if (o.every > 0 && o.steps == 0) parallel_abort("state_probe: --every needs --steps");
  if (o.hotstart > 0 && o.steps == 0) parallel_abort("state_probe: --hotstart needs --steps");
  if (o.levels && (o.steps == 0 || o.through >= kLevelsStage))
    parallel_abort("state_probe: --levels needs --steps and --through below 18");
  if (!o.flow.empty() && o.upto != orvane::init_stages)
    parallel_abort("state_probe: --flow needs the whole initialisation");
  if (o.handover && (o.steps == 0 || o.through < kHandoverStage))
    parallel_abort("state_probe: --handover needs --steps through stage 16 at least");
  return o;
}

// One line per local entity 1..count (resident up to nres) with the fields of this kind.
void write_entities(int u, char kind, const Options& o, int count, int nres,
                    const orvane::Array1<int>& l2g) {
  std::vector<const Field*> fs;
  for (const auto& f : kFields)
    if (f.kind == kind && f.stage <= o.level() && (o.keep.empty() || o.keep.count(f.name)))
      fs.push_back(&f);
  if (fs.empty()) return;
  std::vector<std::pair<std::string, std::string>> vals;
  for (int i = 1; i <= count; ++i) {
    vals.clear();
    for (const Field* f : fs)
      if (f->valid(i)) vals.emplace_back(f->name, f->values(i));
    orvane::write_line(u, state_dump::entity_line(kind, l2g(i), i <= nres, vals));
  }
}

// The dump of the run's end (step 0: none run), or with `step` > 0 that of one step of --every.
void write_dump(const Options& o, int step = 0) {
  using namespace orvane;
  dumped_through = o.steps > 0 ? o.through : 0;
  const int u = unit::state_dump;
  std::string path = "outputs/state_" + rank4(orvane_msgp::myrank);
  if (step > 0) {
    const std::string n = std::to_string(step);
    path += '_' + std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n;
  }
  path += ".txt";
  if (!open_unit(u, path, FileStatus::replace)) stop_run("state_probe: cannot create file " + path);
  write_line(
      u, "stage " + std::to_string(o.upto) + " step " + std::to_string(step > 0 ? step : o.steps) +
             " through " + std::to_string(o.steps > 0 ? o.through : 0) + " nproc " +
             std::to_string(orvane_msgp::nproc) + " rank " + std::to_string(orvane_msgp::myrank));
  std::vector<const Item*> items;
  for (const auto& t : kItems)
    if (t.stage <= o.level() && (o.keep.empty() || o.keep.count(t.name))) items.push_back(&t);
  const std::string order = "VRA";
  std::sort(items.begin(), items.end(), [&](const Item* x, const Item* y) {
    return std::make_pair(order.find(x->kind), x->name) <
           std::make_pair(order.find(y->kind), y->name);
  });
  for (const Item* t : items)
    for (const auto& l : t->lines())
      write_line(u, std::string(1, t->kind) + ' ' + t->name + ' ' + l);
  write_entities(u, 'E', o, nea2, ne, ielg2);
  write_entities(u, 'N', o, npa, np, iplg);
  write_entities(u, 'S', o, nsa, ns, islg);
  close_unit(u);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  orvane_msgp::parallel_init();
  const Options o = parse_options(argc, argv);
  // An owner table in the set-up directory replaces the partitioner.
  if (orvane_tools::has_owners_file())
    init_owner_hook = [] { orvane_tools::read_owners_file("state_probe"); };
  int iths = 0, ntime = 0;
  orvane_init_upto(o.upto, iths, ntime);
  if (!o.flow.empty()) set_flow(o);
  if (o.steps == 0) write_dump(o);

  // The driver's loop, cut after step `steps`.
  it_hydro = 0;
  keep_foot_bounds = &foot_bounds;
  for (int it = 1; it <= o.steps; ++it) {
    it_hydro = it;
    foot_bounds.deallocate();
    step_prologue(it);
    if (o.handover)
      step_with_handover_check(it, o.through);
    else
      step_stages(it, o.through);
    if (o.every > 0 && it % o.every == 0) write_dump(o, it);
    if (it == o.steps) write_dump(o);
    if (it == o.steps && o.hotstart > 0)
      orvane_tools::write_model_hotstart("hotstart.in", time_stamp, it, o.hotstart);
    if (o.levels) {
      // What stage 18 does first, so that the dynamics run on without the tracer stages.
      if (inunfl == 0) {
        levels0(iths_main, it);
      } else {
        levels1(iths_main, it);
      }
      nodalvel();
    }
    step_epilogue(it);
  }

  close_units(1, 2000);
  orvane_msgp::parallel_finalize();
  return 0;
}
