// Stage 2: the run parameters. Reads param.in key by key in its one fixed order (a key of a
// condition only when the condition holds) and tests each value right after it is read, so
// that the first wrong key in reading order decides the message. Sets the run parameters of
// orvane_glbl, the values orvane_init_mod keeps for later stages, the tracer modules and both
// output tables; a conditional key that is not read leaves its variable at 0.
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>
#include <string_view>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_state.h"
#include "Hydro/io_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
namespace km = orvane_init_mod;

constexpr std::string_view kParamFile = "param.in";
constexpr std::size_t kOutName = 48;  // characters of the output-table texts
const std::string kNoText(2, '\0');   // a two-character key that was not read

// get_param has one output for each kind of value, and its third argument picks the kind: 1 fills
// the integer, 2 the real, 0 the text. The three readers differ only in that code and in which
// output they return; the other two are placeholders.
int read_int(std::string_view key) {
  int iv = 0;
  double rv = 0;
  std::string sv;
  get_param(kParamFile, key, 1, iv, rv, sv);
  return iv;
}

double read_real(std::string_view key) {
  int iv = 0;
  double rv = 0;
  std::string sv;
  get_param(kParamFile, key, 2, iv, rv, sv);
  return rv;
}

std::string read_text(std::string_view key) {
  int iv = 0;
  double rv = 0;
  std::string sv;
  get_param(kParamFile, key, 0, iv, rv, sv);
  return sv;
}

// A test of the closed range lo to hi, not of a list of values: one_of(v, -2, 0) accepts -2, -1
// and 0.
bool one_of(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

void log_line(std::string_view text) {
  mirror_line(free_format(text));
}

// ---------------------------------------------------------------- group 1: run control
void read_run_control() {
  msc2 = read_int("msc2");
  mdc2 = read_int("mdc2");
  ipre = read_int("ipre");
  // A nonzero ipre makes stage 10 end the run on purpose after the side neighbours are found, and
  // such a run is accepted on one process only.
  if (ipre != 0 && orvane_msgp::nproc > 1) stop_run("ipre/=0 is not enabled for nproc>1");
  ics = read_int("ics");
  if (!one_of(ics, 1, 2)) stop_with("Unknown ics", ics);
  ihydlg = read_int("ihydlg");
  if (!one_of(ihydlg, 0, 1)) stop_run("INIT: check ihydlg");
  if (ihydlg == 1 && ics == 2) stop_run("INIT: no latlon for ihydlg");
  rearth_pole = read_real("rearth_pole");
  rearth_eq = read_real("rearth_eq");
  nonhydro = read_int("nonhydro");
  if (!one_of(nonhydro, 0, 1)) stop_run("INIT: check nonhydro");
  if (nonhydro == 1 && ics == 2) stop_run("ics=2 and nonhydro==1");
  // Stage 10 uses this flag only when nonhydro is 1: with 1 it reads hydro_region.gr3, with
  // another value it sets the whole region to 0.
  ihydro_region = nonhydro == 1 ? read_int("ihydro_region") : 0;
  indvel = read_int("indvel");
  if (!one_of(indvel, -1, 1)) stop_with("Illegal indvel:", indvel);
  imm = read_int("imm");
  if (!one_of(imm, 0, 2)) stop_with("Unknown imm", imm);
  if (imm == 2 && ics == 2) stop_run("imm=ics=2");
  ibdef = imm == 1 ? read_int("ibdef") : 0;
  ihot = read_int("ihot");
  if (!one_of(ihot, 0, 2)) stop_with("Unknown ihot", ihot);
  ihydraulics = read_int("ihydraulics");
  izonal5 = read_int("izonal5");
  if (izonal5 != 0 && ics == 1) stop_run("ics=1 and izonal5/=0");
  // Given in degrees. init_property_files turns both into radians in place, before set_coriolis
  // uses the latitude, so code that runs ahead of that step sees degrees.
  km::cpp_lon = read_real("cpp_lon");
  km::cpp_lat = read_real("cpp_lat");
  iupwind_mom = read_int("iupwind_mom");
  ihorcon = read_int("ihorcon");
  hvis_coef0 = 0;
  if (ihorcon != 0) {
    hvis_coef0 = read_real("hvis_coef0");
    // The limits are single-precision constants: 0.025 is compared as 0.0250000004.
    if (ihorcon == 1 && !(hvis_coef0 <= sp(0.125))) stop_run("INIT: hvis_coef0>0.125");
    if (ihorcon == 2 && !(hvis_coef0 <= sp(0.025))) stop_run("INIT: hvis_coef0>0.025");
  }
  // Both get a value before the condition, because with indvel = 1 neither key is read and the
  // filter has to be off. With ishapiro = 1 the strength is the constant read here; with -1 stage
  // 10 takes it from shapiro.gr3 and averages the two nodes of a side.
  ishapiro = 0;
  km::shapiro = 0;
  if (indvel <= 0) {
    ishapiro = read_int("ishapiro");
    if (!one_of(ishapiro, -1, 1)) stop_with("Illegal ishapiro:", ishapiro);
    if (ishapiro == 1) {
      km::shapiro = read_real("shapiro");
      // The test negates the valid range instead of asking for < 0 or > 0.5: a NaN fails every
      // comparison, so it stops here too. The other tests on real values in this stage follow the
      // same form, and rewriting one as a plain comparison would let NaN through.
      if (!(km::shapiro >= 0 && km::shapiro <= 0.5)) stop_with("Illegal shapiro:", km::shapiro);
    }
  }
  ihdif = read_int("ihdif");
  thetai = read_real("thetai");
}

// A ramp period read for a ramp that is on: a negative (or NaN) period would reverse or
// spoil its forcing; 0 gives a factor of 1 from the first step.
double ramp_period(std::string_view key, std::string_view msg) {
  const double d = read_real(key);
  if (!(d >= 0)) stop_run(msg);
  return d;
}

// ---------------------------------------------------------------- group 2: physics, forcing
void read_physics_forcing() {
  // The keys ibcc and itransport fill ibc and ibtp. Both are read before either is tested, so the
  // read of itransport comes ahead of a message about ibcc.
  ibc = read_int("ibcc");
  ibtp = read_int("itransport");
  if (!one_of(ibc, 0, 1)) stop_run("Unknown ibcc");
  if (!one_of(ibtp, 0, 1)) stop_run("Unknown itransport");
  if (ibc == 0)
    log_line("You are using baroclinic model");
  else if (ibtp == 0)
    log_line("Barotropic model without ST calculation");
  else
    log_line("Barotropic model with ST calculation");
  // The ramp belongs to the baroclinic case: with ibc = 1 neither of its keys is read, and with
  // nrampbc = 0 the period is not read either.
  nrampbc = ibc == 0 ? read_int("nrampbc") : 0;
  drampbc = nrampbc != 0 ? ramp_period("drampbc", "INIT: wrong drampbc") : 0;

  rnday = read_real("rnday");
  nramp = read_int("nramp");
  dramp = 0;
  // The period is tested here and not through ramp_period because the test of nramp stands between
  // its read and its test. With nramp = 2 and dramp = -1 the message is the one about nramp.
  if (nramp != 0) {
    dramp = read_real("dramp");
    if (nramp != 1) stop_with("Unknown nramp", nramp);
    if (!(dramp >= 0)) stop_run("INIT: wrong dramp");
  }
  dt = read_real("dt");
  // The run length divides by it.
  if (!(dt > 0)) stop_with("Illegal dt:", dt);
  // With 0 stage 10 reads a mode for each node from adv.gr3; with 1 or 2 it gives that mode to all
  // nodes.
  km::nadv = read_int("nadv");
  if (!one_of(km::nadv, 0, 2)) stop_with("Unknown advection flag", km::nadv);
  dtb_min = read_real("dtb_min");
  dtb_max = read_real("dtb_max");
  if (!(dtb_min <= dtb_max && dtb_min > 0)) stop_run("dtb_min>dtb_max");
  h0 = read_real("h0");
  if (!(h0 > 0)) stop_run("h0 must be positive");

  // The key is bfric. The value decides which file read_bottom_friction opens in stage 10:
  // manning.gr3 for -1, drag.gr3 for 0, rough.gr3 for 1. The extra keys below exist for -1 and 1
  // only.
  nchi = read_int("bfric");
  if (!one_of(nchi, -1, 1)) stop_run("INIT: unknown nchi");
  dzb_min = dzb_decay = hmin_man = 0;
  if (nchi == 1) {
    dzb_min = read_real("dzb_min");
    dzb_decay = read_real("dzb_decay");
    if (!(dzb_min > 0 && dzb_decay <= 0)) stop_run("INIT: dzb_min<=0 or dzb_decay>0");
  } else if (nchi == -1) {
    hmin_man = read_real("hmin_man");
    if (!(hmin_man > 0)) stop_run("INIT: hmin wrong in Manning");
  }

  // On a longitude and latitude grid (ics = 2) only ncor = 1 is accepted, the case in which
  // set_coriolis computes a value for each side from the latitudes of hgrid.ll. The constants
  // below then stay 0 and are not used for cori.
  km::ncor = read_int("ncor");
  if (!one_of(km::ncor, -1, 1) || (ics == 2 && km::ncor != 1))
    stop_with("Unknown ncor", km::ncor, ics);
  km::latitude = km::coriolis = 0;
  if (km::ncor == -1) {
    km::latitude = read_real("latitude");
    // Twice the earth's rotation rate times the sine of the latitude, which is given in degrees. A
    // latitude of 30 gives 1.4584e-4 * 0.5 = 7.292e-5 per second.
    km::coriolis = 1.4584e-4 * std::sin(km::latitude / 180 * std::numbers::pi);
  } else if (km::ncor == 0) {
    km::coriolis = read_real("coriolis");
  }

  nws = read_int("nws");
  if (!one_of(nws, 0, 6)) stop_with("Unknown nws", nws);
  wtiminc = read_real("wtiminc");
  // The wind interval is read for any nws but tested only when there is wind; an interval equal to
  // dt passes.
  if (nws > 0 && !(dt <= wtiminc)) stop_run("wtiminc < dt");
  iwind_form = 0;
  if (nws == 2 || nws == 3) {
    iwind_form = read_int("iwind_form");
    if (!one_of(iwind_form, -2, 0)) stop_with("Unknown iwind_form", iwind_form);
  }
  nrampwind = 0;
  drampwind = 0;
  km::iwindoff = 0;
  // With wind on, all three keys are read, even when nrampwind is 0; the period is then kept
  // untested. This differs from drampbc, which is read only for a ramp that is on. A nonzero
  // iwindoff makes stage 10 read windfactor.gr3.
  if (nws > 0) {
    nrampwind = read_int("nrampwind");
    drampwind = read_real("drampwind");
    if (nrampwind != 0 && !(drampwind >= 0)) stop_run("INIT: wrong drampwind");
    km::iwindoff = read_int("iwindoff");
  }

  ihconsv = read_int("ihconsv");
  isconsv = read_int("isconsv");
  if (!one_of(ihconsv, 0, 1) || !one_of(isconsv, 0, 1))
    stop_with("Unknown ihconsv or isconsv", ihconsv, isconsv);
  if (isconsv == 1 && ihconsv == 0)
    stop_run("Evap/precip model must be used with heat exchnage model");
  // Only nws 2 and 3 go with the heat model; 4 to 6 stop here as well.
  if (ihconsv == 1 && nws != 2 && nws != 3) stop_run("Heat budge model must have nws>=2");
  // The evaporation and precipitation model is not part of this system.
  if (isconsv == 1) stop_with("Pls enable PREC_EVAP:", isconsv);
}

// ---------------------------------------------------------------- group 3: vertical mixing
void read_vertical_mixing() {
  itur = read_int("itur");
  if (!one_of(itur, -2, 4)) stop_with("Unknown turbulence closure model", itur);
  // Everything that belongs to a single closure is reset first, since each value of itur reads
  // only its own keys. For -1 and -2 nothing more is read here: stage 11 takes the diffusivities
  // from vvd.in, or from hvd.mom and hvd.tran.
  mid = stab = kNoText;
  xlsc0 = 0;
  h1_pp = h2_pp = vdmax_pp1 = vdmax_pp2 = vdmin_pp1 = vdmin_pp2 = tdmin_pp1 = tdmin_pp2 = 0;
  km::dfv0 = km::dfh0 = 0;
  if (itur == 3) {
    // Only read here. set_closure_constants compares both texts with its known codes in stage 11,
    // so a wrong one stops the run there and not in this stage.
    mid = read_text("turb_met");
    stab = read_text("turb_stab");
    xlsc0 = read_real("xlsc0");
  } else if (itur == 2) {
    h1_pp = read_real("h1_pp");
    h2_pp = read_real("h2_pp");
    if (!(h1_pp < h2_pp)) stop_run("h1_pp >= h2_pp in P&P");
    vdmax_pp1 = read_real("vdmax_pp1");
    vdmax_pp2 = read_real("vdmax_pp2");
    vdmin_pp1 = read_real("vdmin_pp1");
    vdmin_pp2 = read_real("vdmin_pp2");
    if (!(vdmin_pp1 <= vdmax_pp1 && vdmin_pp2 <= vdmax_pp2))
      stop_with("Wrong limits in P&P:", vdmax_pp1, vdmin_pp1, vdmax_pp2, vdmin_pp2);
    tdmin_pp1 = read_real("tdmin_pp1");
    tdmin_pp2 = read_real("tdmin_pp2");
  } else if (itur == 0) {
    km::dfv0 = read_real("dfv0");
    km::dfh0 = read_real("dfh0");
  }
}

// ---------------------------------------------------------------- group 4: tracers, transport
std::string module_key(std::string_view prefix, int k) {
  // The stored module name loses its trailing blanks before it joins the prefix: "ic_" and TEM
  // give ic_TEM. A module without tracers may have a blank name, which would leave the bare
  // prefix, so the callers skip modules whose count is 0.
  std::string key(prefix);
  key += trim_right(tr_mname[k]);
  return key;
}

// Counts the tracers of each module and gives the modules consecutive index ranges in the tracer
// arrays. It has to run before any key that depends on ntrs, such as ic_, inu_ and the sediment
// output rows.
void set_tracer_modules() {
  for (int k = 1; k <= natrm; ++k) ntrs[k] = 0, tr_mname[k] = "   ";
  ntrs[itr_tem] = ntrs[itr_sal] = 1;
  tr_mname[itr_tem] = "TEM";
  tr_mname[itr_sal] = "SAL";
  ntrs[itr_sed] = read_int("sed_class");
  if (ntrs[itr_sed] <= 0) stop_run("INIT: ntrs(5)<=0");
  tr_mname[itr_sed] = "SED";
  ntracers = 0;
  for (int k = 1; k <= natrm; ++k) ntracers += ntrs[k];
  // Temperature and salinity count 1 each and at least one sediment class was required above, so
  // ntracers is 3 or more and the pair ibcc = 1, itransport = 0 stops here.
  if (ibc == 1 && ibtp == 0 && ntracers > 2)
    stop_run("INIT: true b-tropic model cannot have tracer models");
  // Ranges are 1-based and inclusive. Counts of 1, 1, 0 and 3 in a row give 1 to 1, 2 to 2, 3 to 2
  // and 3 to 5: an empty module ends one before it starts, so a loop over its range does nothing.
  // density_of takes the first sediment class from this table.
  int first = 1;
  for (int k = 1; k <= natrm; ++k) {
    irange_tr[1][k] = first;
    irange_tr[2][k] = first + ntrs[k] - 1;
    first += ntrs[k];
  }
  FreeLine counts, ranges;
  counts.text("# of tracers in each module:");
  ranges.text("Index ranges of each module:");
  for (int k = 1; k <= natrm; ++k) {
    counts.num(ntrs[k]);
    ranges.num(irange_tr[1][k]).num(irange_tr[2][k]);
  }
  mirror_line(counts.str());
  mirror_line(free_format("Total # of tracers=", ntracers));
  mirror_line(ranges.str());
}

void read_tracers_transport() {
  set_tracer_modules();
  ibcc_mean = read_int("ibcc_mean");
  if (!one_of(ibcc_mean, 0, 1)) stop_with("Unknown ibcc_mean flag", ibcc_mean);
  // flag_ic has to exist before the loop below stores into it.
  alloc_flag_ic();
  for (int k = 1; k <= natrm; ++k)
    if (ntrs[k] > 0) flag_ic(k) = read_int(module_key("ic_", k));
  if (flag_ic(itr_tem) != flag_ic(itr_sal)) stop_run("INIT: T,S must have same i.c");

  km::sim_year = read_real("sim_year");
  km::sim_month = read_real("sim_month");
  km::sim_day = read_real("sim_day");
  km::sim_hour = read_real("sim_hour");
  km::sim_minute = read_real("sim_minute");
  km::sim_second = read_real("sim_second");

  itr_met = read_int("itr_met");
  if (!one_of(itr_met, 1, 4)) stop_with("Unknown tracer method", itr_met);
  // The keys of a method are read before the test that turns methods 1 and 2 away, which keeps the
  // reading order. Only 3 and 4 get past that test.
  h_tvd = itr_met >= 2 ? read_real("h_tvd") : 0;
  eps1_tvd_imp = eps2_tvd_imp = 0;
  if (itr_met >= 3) {
    eps1_tvd_imp = read_real("eps1_tvd_imp");
    eps2_tvd_imp = read_real("eps2_tvd_imp");
  }
  // The explicit schemes cannot settle the sediment classes every run holds.
  if (itr_met <= 2) stop_run("Some transport solver cannot handle settling vel.");

  for (int k = 1; k <= natrm; ++k) {
    inu_tr[k] = 0;
    if (ntrs[k] <= 0) continue;
    // In stage 11 any nonzero value makes read_tracer_nudging read the module's _nudge.gr3
    // factors, and 2 also opens its _nu.in file.
    inu_tr[k] = read_int(module_key("inu_", k));
    if (!one_of(inu_tr[k], 0, 2)) stop_with("Wrong inu_tr:", k, inu_tr[k]);
  }
  step_nu_tr = read_real("step_nu_tr");
  if (!(dt <= step_nu_tr)) stop_with("Wrong step_nu_tr:", step_nu_tr);
}

// ---------------------------------------------------------------- group 5: output tables
struct OutRow {
  // Serves twice: as the stored name of the output and, trimmed, as the key in param.in that
  // switches the row on or off.
  const char* suffix;
  const char* description;
  const char* kind;
};

constexpr const char* k2s = "2D scalar";
constexpr const char* k2v = "2D vector";
constexpr const char* k3s = "3D scalar";
constexpr const char* k3v = "3D vector";

// The position in this table is the row number less one, and the row number is the index into
// outfile and iof and fixes the output channel. A row put in the middle would renumber all rows
// after it.
constexpr OutRow kFixedRows[] = {
    {"elev.61", "surface elevation", k2s},
    {"pres.61", "atmopheric pressure", k2s},
    {"airt.61", "air temperature", k2s},
    {"shum.61", "specific humidity", k2s},
    {"srad.61", "solar radiation", k2s},
    {"flsu.61", "fluxsu", k2s},
    {"fllu.61", "fluxlu", k2s},
    {"radu.61", "hradu", k2s},
    {"radd.61", "hradd", k2s},
    {"flux.61", "total flux", k2s},
    {"evap.61", "Evaporation rate (kg/m^2/s)", k2s},
    {"prcp.61", "Precipitation rate (kg/m^2/s)", k2s},
    {"bdrc.61", "Bottom drag coefficient [-]", k2s},
    {"wind.62", "wind speed", k2v},
    {"wist.62", "wind stress (m^2/s^2)", k2v},
    {"dahv.62", "Depth averaged horizontal velocity", k2v},
    {"vert.63", "vertical velocity", k3s},
    {"temp.63", "temperature in C", k3s},
    {"salt.63", "salinity in psu", k3s},
    {"conc.63", "density anomaly in kg/m^3", k3s},
    {"tdff.63", "eddy diffusivity in m^2/s", k3s},
    {"vdff.63", "eddy viscosity in m^2/s", k3s},
    {"kine.63", "turbulent kinetic energy", k3s},
    {"mixl.63", "turbulent mixing length", k3s},
    {"zcor.63", "z coordinates", k3s},
    {"qnon.63", "normalized non-hydrostatic pressure", k3s},
    {"hvel.64", "horizontal velocity", k3v},
};
constexpr int kFixed = int(std::size(kFixedRows));  // 27
static_assert(kFixed == 27);

// These close the table after the class rows. Their number is the literal 4 in output_rows, so the
// two must change together.
constexpr OutRow kSedBedRows[] = {
    {"SED_depth.61", "depth in m", k2s},
    {"SED_bedd50.61", "median grain size (mm)", k2s},
    {"SED_bstress.61", "bottom shear stress (N.m-2)", k2s},
    {"SED_brough.61", "bottom roughness lenght z0 (m)", k2s},
};

// A list longer than mnout_ns does not compile, but a shorter one does and would leave null
// pointers at its end for set_output_tables to pass on.
constexpr const char* kSecondTable[mnout_ns] = {
    "hvel.67", "vert.69", "temp.70", "salt.70", "z0st.66", "z0eq.66", "z0cr.66",
    "z0sw.66", "z0wr.66", "bpgr.65", "wafo.67", "bdoc.66", "bnh4.66", "bno3.66",
    "bpo4.66", "bcod.66", "sbdo.66", "sbsa.66", "bthk.66", "bage.66", "mrsh.66"};

// The texts are stored padded to 48 characters, so whoever uses one as a key or a name has to trim
// it first.
void set_row(int i, std::string_view suffix, std::string_view description, std::string_view kind) {
  outfile[i] = pad_to(suffix, kOutName);
  variable_nm[i] = pad_to(description, kOutName);
  variable_dim[i] = pad_to(kind, kOutName);
}

}  // namespace

// The fixed rows, the four bed rows and three rows per sediment class: nsed = 2 gives 27 + 4 + 6 =
// 37. It must agree with what set_output_rows fills.
int output_rows(int nsed) {
  return kFixed + 4 + 3 * nsed;
}

// Clears the whole table, then fills the fixed rows, the class rows and the bed rows. Class rows
// are grouped by quantity, not by class: for nsed = 2 the tracers take rows 28 and 29, the bedload
// 30 and 31, the bed fractions 32 and 33, the bed rows 34 to 37. The caller must have made sure
// that output_rows(nsed) does not exceed mnout.
void set_output_rows(int nsed) {
  for (int i = 1; i <= mnout; ++i) set_row(i, "", "", ""), iof[i] = 0;
  for (int i = 1; i <= kFixed; ++i)
    set_row(i, kFixedRows[i - 1].suffix, kFixedRows[i - 1].description, kFixedRows[i - 1].kind);
  // The class number as an integer in 3 characters, left-adjusted; the suffix takes it
  // trimmed.
  auto number = [](int k) { return pad_to(std::to_string(k), 3); };
  // i is the last row filled, so each block below raises it before writing and starts where the
  // one before ended.
  int i = kFixed;
  for (int k = 1; k <= nsed; ++k) {
    const std::string n = number(k), t(trim_right(n));
    set_row(++i, "SED_" + t + ".63", "ZIV3U tracer #" + n, k3s);
  }
  for (int k = 1; k <= nsed; ++k) {
    const std::string n = number(k), t(trim_right(n));
    set_row(++i, "SED_qbdl_" + t + ".62", "ZIV3U bedload #" + n, k2v);
  }
  for (int k = 1; k <= nsed; ++k) {
    const std::string n = number(k), t(trim_right(n));
    set_row(++i, "SED_bfrac_" + t + ".61", "ZIV3U bedfr (top layer) #" + n, k2s);
  }
  for (const OutRow& r : kSedBedRows) set_row(++i, r.suffix, r.description, r.kind);
}

namespace {

// The row count is computed and tested against mnout before any row is written, and the rows must
// be in place before their switches are read, because the keys are the row names.
void set_output_tables() {
  alloc_indx_out();
  const int nsed = ntrs[itr_sed];
  // First and last row of the sediment part of the table, both inclusive: 28 and 37 for two
  // classes.
  indx_out(3, 1) = kFixed + 1;
  noutput = output_rows(nsed);
  indx_out(3, 2) = noutput;
  mirror_line(free_format("# of global outputs=", noutput));
  if (noutput > mnout) stop_with("Increase mnout in orvane_glbl to", noutput);
  set_output_rows(nsed);

  nspool = read_int("nspool");
  ihfskip = read_int("ihfskip");
  // Both are divisors: nspool in the next test and in nrec of stage 10, ihfskip in the hotstart
  // test below. Zero has to be caught before the first remainder is taken.
  if (nspool == 0 || ihfskip == 0) stop_run("Zero nspool");
  if (ihfskip % nspool != 0) stop_run("ihfskip/nspool /= integer");

  for (int r = 1; r <= noutput; ++r) {
    const std::string_view key = trim(outfile[r]);
    // One key is read per row, so the generated class rows ask for keys as well, SED_1.63 for
    // example, and their number follows sed_class.
    iof[r] = read_int(key);
    if (!one_of(iof[r], 0, 1)) stop_with("Unknown output option", r, iof[r], key);
  }

  alloc_output_ns();
  for (int r = 1; r <= mnout_ns; ++r) outfile_ns(r) = pad_to(kSecondTable[r - 1], kOutName);
  for (int r = 1; r <= mnout_ns; ++r) {
    const std::string_view key = trim(outfile_ns(r));
    iof_ns(r) = read_int(key);
    if (!one_of(iof_ns(r), 0, 1)) stop_with("Unknown output_ns option", r, iof_ns(r), key);
  }

  nhot = read_int("hotout");
  nhot_write = read_int("hotout_write");
  // The hotstart interval has to be a multiple of ihfskip only when hotstart output is on; with
  // hotout = 0 any value passes here.
  if (!one_of(nhot, 0, 1) || (nhot == 1 && nhot_write % ihfskip != 0))
    stop_with("Unknown hotout or hotout_write not multiple of ihfskip", nhot, ihfskip);
}

// ---------------------------------------------------------------- group 6: numerics, switches
void read_numerics_switches() {
  moitn0 = read_int("slvr_output_spool");
  mxitn0 = read_int("mxitn");
  rtol0 = read_real("tolerance");
  iflux = read_int("consv_check");
  inter_mom = read_int("inter_mom");
  if (!one_of(inter_mom, -1, 1)) stop_with("Unknown interpolation flag inter_mom:", inter_mom);
  h_bcc1 = read_real("depth_zsigma");
  hw_depth = read_real("hw_depth");
  hw_ratio = read_real("hw_ratio");
  if (!(hw_depth > 0 && hw_ratio > 0)) stop_with("Check hw_ratio:", hw_depth, hw_ratio);
  // A value of 1 makes init_closure read elev_nudge.gr3 or uv_nudge.gr3 in stage 11.
  inu_elev = read_int("inu_elev");
  inu_uv = read_int("inu_uv");
  if (!one_of(inu_elev, 0, 1) || !one_of(inu_uv, 0, 1))
    stop_with("Check sponge inputs:", inu_elev, inu_uv);
  idrag = read_int("idrag");
  if (!one_of(idrag, 1, 2)) stop_run("Unknown idrag");
  // These tests lean on itur and nchi from earlier groups, as later ones do on ibc, ibtp and
  // nhot_write, so this group has to be read after them.
  if (idrag == 1 && itur > 0) stop_run("Linear drag requires itur<=0");
  if (idrag == 1 && nchi != 0) stop_run("Linear drag requires nchi=0");
  ihhat = read_int("ihhat");
  if (!one_of(ihhat, 0, 1)) stop_with("Unknown ihhat:", ihhat);
  kr_co = read_int("kr_co");
  if (!one_of(kr_co, 1, 4)) stop_with("Wrong kr_co:", kr_co);
  const double rmaxvel = read_real("rmaxvel");
  if (!(rmaxvel >= 1)) stop_with("Illegal rmaxvel:", rmaxvel);
  rmaxvel1 = rmaxvel;
  // A second limit 1.3 percent above the first: rmaxvel = 10 gives about 10.13. sp() takes the
  // factor in single precision, so a plain 1.013 would change the last digits.
  rmaxvel2 = rmaxvel * sp(1.013);
  velmin_btrack = read_real("velmin_btrack");
  if (!(velmin_btrack > 0)) stop_with("Illegal velmin_btrack:", velmin_btrack);
  btrack_nudge = read_real("btrack_nudge");
  if (!(btrack_nudge > 0 && btrack_nudge <= 0.5)) stop_with("Illegal btrack_nudge:", btrack_nudge);
  ibtrack_test = read_int("ibtrack_test");
  if (!one_of(ibtrack_test, 0, 1)) stop_with("Illegal ibtrack_test:", ibtrack_test);
  if (ibtrack_test == 1 && !(ibc == 1 && ibtp == 0))
    stop_run("INIT: btrack can only be used with b-tropic");
  irouse_test = read_int("irouse_test");
  if (!one_of(irouse_test, 0, 1)) stop_with("Illegal irouse_test:", irouse_test);
  if (irouse_test == 1) log_line("Use one sediment model to test Rouse experiment.");
  // Chooses the routine that computes the first levels in init_output_setup: levels1 for 1,
  // levels0 for 0.
  inunfl = read_int("inunfl");
  if (!one_of(inunfl, 0, 1)) stop_with("Illegal inunfl:", inunfl);
  km::ic_elev = read_int("ic_elev");
  if (!one_of(km::ic_elev, 0, 1)) stop_with("Illegal ic_elev:", km::ic_elev);
  nramp_elev = read_int("nramp_elev");
  if (!one_of(nramp_elev, 0, 1)) stop_with("Illegal nramp_elev:", nramp_elev);
  inv_atm_bnd = read_int("inv_atm_bnd");
  if (!one_of(inv_atm_bnd, 0, 1)) stop_with("Illegal inv_atm_bnd:", inv_atm_bnd);
  prmsl_ref = read_real("prmsl_ref");
  s1_mxnbt = read_real("s1_mxnbt");
  s2_mxnbt = read_real("s2_mxnbt");
  if (!(s1_mxnbt > 0 && s2_mxnbt > 0)) stop_with("Illegal s[12]_mxnbt:", s1_mxnbt, s2_mxnbt);

  iout_sta = read_int("iout_sta");
  nspool_sta = 0;
  if (iout_sta != 0) {
    nspool_sta = read_int("nspool_sta");
    // The sign is tested first because the next line divides by nspool_sta. That line applies
    // whether or not hotstart output is on, unlike the test against ihfskip.
    if (nspool_sta <= 0) stop_run("Wrong nspool_sta");
    if (nhot_write % nspool_sta != 0) stop_run("mod(nhot_write,nspool_sta)/=0");
  }
  iharind = read_int("iharind");
  icou_vexa_wwm = read_int("icou_vexa_wwm");
  if (!one_of(icou_vexa_wwm, 0, 7)) stop_with("Wrong coupling flag:", icou_vexa_wwm);
  nstep_wwm = read_int("nstep_wwm");
  if (nstep_wwm <= 0) stop_with("Wrong coupling interval:", nstep_wwm);
  hmin_radstress = read_real("hmin_radstress");
  iwbl = read_int("iwbl");
  if (!one_of(iwbl, 0, 1)) stop_with("Wrong iwbl:", iwbl);
  // The wave boundary layer needs the roughness form of bottom friction and an active wave
  // coupling; either one missing stops the run.
  if (iwbl == 1 && !(nchi == 1 && icou_vexa_wwm != 0))
    stop_with("WBL requires nchi=1:", iwbl, nchi, icou_vexa_wwm);

  if_source = read_int("if_source");
  if (!one_of(if_source, 0, 1)) stop_run("Wrong if_source");
  nramp_ss = 0;
  dramp_ss = 0;
  if (if_source == 1) {
    nramp_ss = read_int("nramp_ss");
    dramp_ss = read_real("dramp_ss");
    // Stricter than ramp_period: a period of 0 is refused, and the test holds even when nramp_ss
    // is 0.
    if (!(dramp_ss > 0)) stop_run("INIT: wrong dramp_ss");
  }
  ieos_type = read_int("ieos_type");
  // Types 0 and 1 have their own keys. The values of the type not chosen stay 0.
  ieos_pres = 0;
  eos_a = eos_b = 0;
  if (ieos_type == 0) {
    ieos_pres = read_int("ieos_pres");
  } else if (ieos_type == 1) {
    eos_a = read_real("eos_a");
    eos_b = read_real("eos_b");
  }
}

}  // namespace

// The order of the calls is the reading order of param.in and also an order of need: the nudging
// step is tested against dt, the output table is sized by the sediment count, and the last group
// tests its switches against the friction, closure and transport flags.
void init_run_parameters() {
  read_run_control();
  read_physics_forcing();
  read_vertical_mixing();
  read_tracers_transport();
  set_output_tables();
  read_numerics_switches();
  mirror_line(free_format("done reading param.in; s2_mxnbt in param.in =", s2_mxnbt));
}

}  // namespace orvane
