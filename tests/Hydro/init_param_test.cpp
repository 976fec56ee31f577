// Stage 2: param.in read in its fixed order, every check with its message, the derived values,
// the tracer modules and the output tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/io_subs.h"
#include "Hydro/orvane_init.h"
#include "param_file.h"
#include "test_support.h"

namespace {

using namespace orvane_glbl;
using orvane::free_format;
using orvane_test::abort_text;
using orvane_test::ParamFile;
using Edits = std::vector<std::pair<std::string, std::string>>;
using Keys = std::vector<std::string>;

// Edits are applied in order to a file made for sed_class classes. An empty value means the key is
// taken out, so {"dramp", ""} tests a missing key, and no case can give a key an empty value
// through this helper.
ParamFile with(Edits edits, int sed_class = 1) {
  ParamFile p(sed_class);
  for (const auto& [k, v] : edits) {
    if (v.empty())
      p.remove(k);
    else
      p.set(k, v);
  }
  return p;
}

// Writes the file and runs stage 2 in a fresh directory; the abort text or "".
std::string run_stage2(const ParamFile& p) {
  // The directory object must outlive the run: param.in is written into it and read back by stage
  // 2 before the function returns.
  orvane_test::TempDir tmp;
  p.write_shared();
  // Stage 2 runs many times in one test process, so the tables made by the previous run are
  // released before it creates them again.
  release_param_tables();
  // The stop comes back as text, not as an exception or an exit, so callers can compare it and go
  // on with the next case.
  return abort_text([] { orvane::init_run_parameters(); });
}

// The keys stage 2 asks for, in order.
Keys asked(const ParamFile& p, std::string* failure = nullptr) {
  // The list holds what was asked up to the end of stage 2 or up to the stop, so with a failing
  // file it is only the leading part of the sequence.
  Keys keys;
  // The observer is a global hook that holds a reference to the local list. Each key is copied
  // into a string of its own, because the view passed in need not outlive the call.
  orvane::get_param_observer = [&](std::string_view k) { keys.emplace_back(k); };
  const std::string f = run_stage2(p);
  // Must be cleared before the return: the hook would otherwise keep a reference to a list that no
  // longer exists, and the next stage 2 run would write through it.
  orvane::get_param_observer = nullptr;
  if (failure) *failure = f;
  return keys;
}

// Takes the left side by value and returns it, so expected sequences can be chained from shared
// pieces without changing the constants.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The flag keys of both output tables with one sediment class.
const Keys kFlagKeys = {
    "elev.61",      "pres.61",       "airt.61",        "shum.61",       "srad.61",
    "flsu.61",      "fllu.61",       "radu.61",        "radd.61",       "flux.61",
    "evap.61",      "prcp.61",       "bdrc.61",        "wind.62",       "wist.62",
    "dahv.62",      "vert.63",       "temp.63",        "salt.63",       "conc.63",
    "tdff.63",      "vdff.63",       "kine.63",        "mixl.63",       "zcor.63",
    "qnon.63",      "hvel.64",       "SED_1.63",       "SED_qbdl_1.62", "SED_bfrac_1.61",
    "SED_depth.61", "SED_bedd50.61", "SED_bstress.61", "SED_brough.61", "hvel.67",
    "vert.69",      "temp.70",       "salt.70",        "z0st.66",       "z0eq.66",
    "z0cr.66",      "z0sw.66",       "z0wr.66",        "bpgr.65",       "wafo.67",
    "bdoc.66",      "bnh4.66",       "bno3.66",        "bpo4.66",       "bcod.66",
    "sbdo.66",      "sbsa.66",       "bthk.66",        "bage.66",       "mrsh.66"};
// The ic_ and inu_ keys appear once for each module that is switched on, here TEM, SAL and SED. A
// further module in the default file would add a key in both places.
const Keys kTracerKeys = {"sed_class",  "ibcc_mean", "ic_TEM",  "ic_SAL",       "ic_SED",
                          "sim_year",   "sim_month", "sim_day", "sim_hour",     "sim_minute",
                          "sim_second", "itr_met",   "h_tvd",   "eps1_tvd_imp", "eps2_tvd_imp",
                          "inu_TEM",    "inu_SAL",   "inu_SED", "step_nu_tr"};
// Built from kFlagKeys, so it has to stay below it: constants of one source file are initialized
// in the order they are written. Of the flags, the first 34 belong to the global table and the 21
// from hvel.67 on to the second one.
const Keys kOutputKeys = Keys{"nspool", "ihfskip"} + kFlagKeys + Keys{"hotout", "hotout_write"};
// Ends at iout_sta because nspool_sta is asked directly after it when iout_sta is 1; the cases put
// that key between this list and kLastTail.
const Keys kLastHead = {"slvr_output_spool",
                        "mxitn",
                        "tolerance",
                        "consv_check",
                        "inter_mom",
                        "depth_zsigma",
                        "hw_depth",
                        "hw_ratio",
                        "inu_elev",
                        "inu_uv",
                        "idrag",
                        "ihhat",
                        "kr_co",
                        "rmaxvel",
                        "velmin_btrack",
                        "btrack_nudge",
                        "ibtrack_test",
                        "irouse_test",
                        "inunfl",
                        "ic_elev",
                        "nramp_elev",
                        "inv_atm_bnd",
                        "prmsl_ref",
                        "s1_mxnbt",
                        "s2_mxnbt",
                        "iout_sta"};
// Ends at if_source for the same reason: with if_source 1 the keys nramp_ss and dramp_ss follow
// it, before ieos_type.
const Keys kLastTail = {"iharind",        "icou_vexa_wwm", "nstep_wwm",
                        "hmin_radstress", "iwbl",          "if_source"};

// Every key of a condition asked for.
Edits every_condition_on() {
  // Each value opens a branch with keys of its own, for example imm 1 asks for ibdef and ncor -1
  // for latitude. A flag can take only one value per run, so the keys of the other branches
  // (hmin_man, coriolis, the P&P limits, eos_a and eos_b) are left to the third order case.
  return {{"itur", "3"},      {"bfric", "1"},    {"ncor", "-1"},   {"nws", "2"},
          {"nonhydro", "1"},  {"imm", "1"},      {"ihorcon", "2"}, {"indvel", "0"},
          {"ishapiro", "1"},  {"nrampbc", "1"},  {"nramp", "1"},   {"iout_sta", "1"},
          {"if_source", "1"}, {"ieos_type", "0"}};
}

// One run of the order test: the changes to the default file and the complete sequence of keys
// expected from it, with name used only in the failure messages.
struct OrderCase {
  const char* name;
  Edits edits;
  Keys keys;
};

// Three runs are needed because some flags have several branches with different keys, such as itur
// 2 against itur 3, or ieos_type 0, 1 and 2.
std::vector<OrderCase> order_cases() {
  // The stretch up to thetai when none of its conditions holds. The second case writes this
  // stretch out in full, since its extra keys (ihydro_region, ibdef, hvis_coef0, ishapiro,
  // shapiro) fall inside it and not at its end.
  const Keys plain_head = {"msc2",        "mdc2",        "ipre",     "ics",     "ihydlg",
                           "rearth_pole", "rearth_eq",   "nonhydro", "indvel",  "imm",
                           "ihot",        "ihydraulics", "izonal5",  "cpp_lon", "cpp_lat",
                           "iupwind_mom", "ihorcon",     "ihdif",    "thetai"};
  return {
      {"every condition off",
       {{"ibcc", "1"},
        {"itransport", "1"},
        {"nramp", "0"},
        {"ncor", "1"},
        {"itur", "-1"},
        {"ieos_type", "2"}},
       plain_head +
           Keys{"ibcc", "itransport", "rnday", "nramp", "dt", "nadv", "dtb_min", "dtb_max", "h0",
                "bfric", "ncor", "nws", "wtiminc", "ihconsv", "isconsv", "itur"} +
           kTracerKeys + kOutputKeys + kLastHead + kLastTail + Keys{"ieos_type"}},
      {"every condition on", every_condition_on(),
       Keys{"msc2",      "mdc2",        "ipre",          "ics",       "ihydlg",   "rearth_pole",
            "rearth_eq", "nonhydro",    "ihydro_region", "indvel",    "imm",      "ibdef",
            "ihot",      "ihydraulics", "izonal5",       "cpp_lon",   "cpp_lat",  "iupwind_mom",
            "ihorcon",   "hvis_coef0",  "ishapiro",      "shapiro",   "ihdif",    "thetai",
            "ibcc",      "itransport",  "nrampbc",       "drampbc",   "rnday",    "nramp",
            "dramp",     "dt",          "nadv",          "dtb_min",   "dtb_max",  "h0",
            "bfric",     "dzb_min",     "dzb_decay",     "ncor",      "latitude", "nws",
            "wtiminc",   "iwind_form",  "nrampwind",     "drampwind", "iwindoff", "ihconsv",
            "isconsv",   "itur",        "turb_met",      "turb_stab", "xlsc0"} +
           kTracerKeys + kOutputKeys + kLastHead + Keys{"nspool_sta"} + kLastTail +
           Keys{"nramp_ss", "dramp_ss", "ieos_type", "ieos_pres"}},
      {"P&P mixing, Manning, constant Coriolis, linear state",
       {{"itur", "2"}, {"bfric", "-1"}, {"ncor", "0"}, {"ieos_type", "1"}},
       plain_head +
           Keys{"ibcc",      "itransport", "nrampbc",   "rnday",    "nramp",     "dramp",
                "dt",        "nadv",       "dtb_min",   "dtb_max",  "h0",        "bfric",
                "hmin_man",  "ncor",       "coriolis",  "nws",      "wtiminc",   "ihconsv",
                "isconsv",   "itur",       "h1_pp",     "h2_pp",    "vdmax_pp1", "vdmax_pp2",
                "vdmin_pp1", "vdmin_pp2",  "tdmin_pp1", "tdmin_pp2"} +
           kTracerKeys + kOutputKeys + kLastHead + kLastTail + Keys{"ieos_type", "eos_a", "eos_b"}},
  };
}

// Compares whole sequences, so a key that is missing, added, repeated or moved fails the test. A
// new key in stage 2 has to be entered in the lists above at its exact place.
TEST(InitParam, KeysAreAskedInTheirOrderAndOnlyUnderTheirConditions) {
  for (const auto& c : order_cases()) {
    std::string failure;
    const Keys got = asked(with(c.edits), &failure);
    // Checked first, since a stop would cut the sequence short and make the comparison below fail
    // for a secondary reason.
    EXPECT_EQ(failure, "") << c.name;
    EXPECT_EQ(got, c.keys) << c.name;

    // Every key the run does not ask for may be absent.
    ParamFile lean = with(c.edits);
    // A set, as only membership matters here; the order is still judged against c.keys.
    const std::set<std::string> needed(c.keys.begin(), c.keys.end());
    // The candidates are the keys of the default file, which has one sediment class like the cases
    // themselves. What remains is the smallest file that the case should accept.
    for (const auto& k : ParamFile().keys())
      if (!needed.count(k)) lean.remove(k);
    // The second run shows that a key outside the sequence is not needed behind the observer's
    // back: a lookup of a removed key that must exist would stop the run. This call also
    // overwrites failure, which the next line tests.
    EXPECT_EQ(asked(lean, &failure), c.keys) << c.name << " without the keys it does not ask";
    EXPECT_EQ(failure, "") << c.name << " without the keys it does not ask";
  }
}

// One refused input. The text is the full message, numbers included, so it also fixes which values
// a check reports and in which order.
struct FailCase {
  Edits edits;
  std::string text;
  // The number of classes the file is built for, which may differ from the sed_class key set in
  // edits. With 2 here and the key set to 3, the file has no flag SED_3.63 and the run stops at
  // that missing key.
  int sed_class = 1;
};

// Each row changes as little as it can from a file that passes. Rows with two faults pin the order
// of the checks: ibcc 2 with itransport 2 reports ibcc, and idrag 1 with itur 3 and bfric 1
// reports itur.
TEST(InitParam, EachCheckStopsWithItsMessage) {
  // NaN is refused while the number is read, so the message is that of get_param and not "Illegal
  // dt". Comparisons such as dt <= 0 are false for NaN and would not catch it.
  const std::string nan_dt =
      free_format("get_param: bad number for ", "dt", " in ", "param.in", ": '", "NaN", "'");
  // The same for a value that is read only under a condition, here nrampbc 1.
  const std::string nan_drampbc =
      free_format("get_param: bad number for ", "drampbc", " in ", "param.in", ": '", "NaN", "'");
  // Some limits are tight. In single precision 0.025 is about 0.02500000037, so 0.0250000004 is
  // refused, while 0.0250000003 passes in LimitsAndDerivedValues. The global table has 27 fixed
  // rows, 3 per sediment class and 4 more: 57 classes need 27 + 171 + 4 = 202, the number in the
  // mnout message. Rows with a removed dramp or h_tvd show that the missing key is reported before
  // the flag that asked for it is judged.
  const FailCase cases[] = {
      // run control
      {{{"ics", "3"}}, free_format("Unknown ics", 3)},
      {{{"ics", "0"}}, free_format("Unknown ics", 0)},
      {{{"ihydlg", "2"}}, "INIT: check ihydlg"},
      {{{"ihydlg", "1"}, {"ics", "2"}}, "INIT: no latlon for ihydlg"},
      {{{"nonhydro", "2"}}, "INIT: check nonhydro"},
      {{{"nonhydro", "1"}, {"ics", "2"}}, "ics=2 and nonhydro==1"},
      {{{"indvel", "2"}}, free_format("Illegal indvel:", 2)},
      {{{"indvel", "-2"}}, free_format("Illegal indvel:", -2)},
      {{{"imm", "3"}}, free_format("Unknown imm", 3)},
      {{{"imm", "-1"}}, free_format("Unknown imm", -1)},
      {{{"imm", "2"}, {"ics", "2"}}, "imm=ics=2"},
      {{{"ihot", "3"}}, free_format("Unknown ihot", 3)},
      {{{"izonal5", "1"}}, "ics=1 and izonal5/=0"},
      {{{"ihorcon", "1"}, {"hvis_coef0", "0.126"}}, "INIT: hvis_coef0>0.125"},
      {{{"ihorcon", "2"}, {"hvis_coef0", "0.0250000004"}}, "INIT: hvis_coef0>0.025"},
      {{{"ihorcon", "2"}, {"hvis_coef0", "0.0251"}}, "INIT: hvis_coef0>0.025"},
      {{{"indvel", "0"}, {"ishapiro", "2"}}, free_format("Illegal ishapiro:", 2)},
      {{{"indvel", "-1"}, {"ishapiro", "1"}, {"shapiro", "0.5000001"}},
       free_format("Illegal shapiro:", 0.5000001)},
      {{{"indvel", "0"}, {"ishapiro", "1"}, {"shapiro", "-0.1"}},
       free_format("Illegal shapiro:", -0.1)},
      // physics and forcing
      {{{"ibcc", "2"}}, "Unknown ibcc"},
      {{{"ibcc", "2"}, {"itransport", "2"}}, "Unknown ibcc"},
      {{{"itransport", "2"}}, "Unknown itransport"},
      {{{"nrampbc", "1"}, {"drampbc", "-1"}}, "INIT: wrong drampbc"},
      {{{"nrampbc", "1"}, {"drampbc", "NaN"}}, nan_drampbc},
      {{{"nramp", "2"}}, free_format("Unknown nramp", 2)},
      {{{"nramp", "2"}, {"dramp", ""}}, free_format("Failed to find parameter:", "dramp")},
      {{{"nramp", "1"}, {"dramp", "-1"}}, "INIT: wrong dramp"},
      {{{"dt", "0"}}, free_format("Illegal dt:", 0.0)},
      {{{"dt", "-1"}}, free_format("Illegal dt:", -1.0)},
      {{{"dt", "NaN"}}, nan_dt},
      {{{"nadv", "3"}}, free_format("Unknown advection flag", 3)},
      {{{"dtb_min", "40"}}, "dtb_min>dtb_max"},
      {{{"dtb_min", "0"}}, "dtb_min>dtb_max"},
      {{{"h0", "0"}}, "h0 must be positive"},
      {{{"bfric", "2"}}, "INIT: unknown nchi"},
      {{{"bfric", "1"}, {"dzb_min", "0"}}, "INIT: dzb_min<=0 or dzb_decay>0"},
      {{{"bfric", "1"}, {"dzb_decay", "0.1"}}, "INIT: dzb_min<=0 or dzb_decay>0"},
      {{{"bfric", "-1"}, {"hmin_man", "0"}}, "INIT: hmin wrong in Manning"},
      {{{"ncor", "2"}}, free_format("Unknown ncor", 2, 1)},
      {{{"ics", "2"}, {"ncor", "0"}}, free_format("Unknown ncor", 0, 2)},
      {{{"nws", "7"}}, free_format("Unknown nws", 7)},
      {{{"nws", "1"}, {"wtiminc", "50"}}, "wtiminc < dt"},
      {{{"nws", "2"}, {"iwind_form", "1"}}, free_format("Unknown iwind_form", 1)},
      {{{"nws", "1"}, {"nrampwind", "1"}, {"drampwind", "-1"}}, "INIT: wrong drampwind"},
      {{{"ihconsv", "2"}}, free_format("Unknown ihconsv or isconsv", 2, 0)},
      {{{"isconsv", "1"}}, "Evap/precip model must be used with heat exchnage model"},
      {{{"ihconsv", "1"}, {"nws", "4"}}, "Heat budge model must have nws>=2"},
      {{{"ihconsv", "1"}, {"isconsv", "1"}, {"nws", "2"}}, free_format("Pls enable PREC_EVAP:", 1)},
      // vertical mixing
      {{{"itur", "5"}}, free_format("Unknown turbulence closure model", 5)},
      {{{"itur", "-3"}}, free_format("Unknown turbulence closure model", -3)},
      {{{"itur", "2"}, {"h1_pp", "50"}}, "h1_pp >= h2_pp in P&P"},
      {{{"itur", "2"}, {"vdmin_pp2", "1"}},
       free_format("Wrong limits in P&P:", 1e-2, 1e-5, 1e-2, 1.0)},
      {{{"itur", "2"}, {"vdmin_pp1", "0.02"}},
       free_format("Wrong limits in P&P:", 1e-2, 0.02, 1e-2, 1e-5)},
      // tracer modules and transport
      {{{"sed_class", "0"}}, "INIT: ntrs(5)<=0"},
      {{{"ibcc", "1"}, {"itransport", "0"}}, "INIT: true b-tropic model cannot have tracer models"},
      {{{"ibcc_mean", "2"}}, free_format("Unknown ibcc_mean flag", 2)},
      {{{"ic_TEM", "1"}, {"ic_SAL", "2"}}, "INIT: T,S must have same i.c"},
      {{{"itr_met", "0"}}, free_format("Unknown tracer method", 0)},
      {{{"itr_met", "5"}}, free_format("Unknown tracer method", 5)},
      {{{"itr_met", "1"}}, "Some transport solver cannot handle settling vel."},
      {{{"itr_met", "2"}}, "Some transport solver cannot handle settling vel."},
      {{{"itr_met", "2"}, {"h_tvd", ""}}, free_format("Failed to find parameter:", "h_tvd")},
      {{{"inu_SED", "3"}}, free_format("Wrong inu_tr:", 5, 3)},
      {{{"step_nu_tr", "50"}}, free_format("Wrong step_nu_tr:", 50.0)},
      // output tables
      {{{"sed_class", "57"}}, free_format("Increase mnout in orvane_glbl to", 202)},
      {{{"nspool", "0"}}, "Zero nspool"},
      {{{"ihfskip", "0"}}, "Zero nspool"},
      {{{"nspool", "4"}, {"ihfskip", "10"}}, "ihfskip/nspool /= integer"},
      {{{"elev.61", "2"}}, free_format("Unknown output option", 1, 2, "elev.61")},
      {{{"SED_bfrac_1.61", "-1"}}, free_format("Unknown output option", 30, -1, "SED_bfrac_1.61")},
      {{{"sed_class", "3"}}, free_format("Failed to find parameter:", "SED_3.63"), 2},
      {{{"mrsh.66", "3"}}, free_format("Unknown output_ns option", 21, 3, "mrsh.66")},
      {{{"hotout", "2"}},
       free_format("Unknown hotout or hotout_write not multiple of ihfskip", 2, 144)},
      {{{"hotout", "1"}, {"hotout_write", "100"}},
       free_format("Unknown hotout or hotout_write not multiple of ihfskip", 1, 144)},
      // numerics and switches
      {{{"inter_mom", "2"}}, free_format("Unknown interpolation flag inter_mom:", 2)},
      {{{"hw_depth", "0"}}, free_format("Check hw_ratio:", 0.0, 0.5)},
      {{{"hw_ratio", "-1"}}, free_format("Check hw_ratio:", 1e6, -1.0)},
      {{{"inu_elev", "2"}}, free_format("Check sponge inputs:", 2, 0)},
      {{{"inu_uv", "-1"}}, free_format("Check sponge inputs:", 0, -1)},
      {{{"idrag", "3"}}, "Unknown idrag"},
      {{{"idrag", "1"}, {"itur", "3"}}, "Linear drag requires itur<=0"},
      {{{"idrag", "1"}, {"itur", "3"}, {"bfric", "1"}}, "Linear drag requires itur<=0"},
      {{{"idrag", "1"}, {"itur", "0"}, {"bfric", "1"}}, "Linear drag requires nchi=0"},
      {{{"ihhat", "2"}}, free_format("Unknown ihhat:", 2)},
      {{{"kr_co", "0"}}, free_format("Wrong kr_co:", 0)},
      {{{"kr_co", "5"}}, free_format("Wrong kr_co:", 5)},
      {{{"rmaxvel", "0.9"}}, free_format("Illegal rmaxvel:", 0.9)},
      {{{"velmin_btrack", "0"}}, free_format("Illegal velmin_btrack:", 0.0)},
      {{{"btrack_nudge", "0"}}, free_format("Illegal btrack_nudge:", 0.0)},
      {{{"btrack_nudge", "0.51"}}, free_format("Illegal btrack_nudge:", 0.51)},
      {{{"ibtrack_test", "2"}}, free_format("Illegal ibtrack_test:", 2)},
      {{{"ibtrack_test", "1"}}, "INIT: btrack can only be used with b-tropic"},
      {{{"irouse_test", "2"}}, free_format("Illegal irouse_test:", 2)},
      {{{"inunfl", "2"}}, free_format("Illegal inunfl:", 2)},
      {{{"ic_elev", "2"}}, free_format("Illegal ic_elev:", 2)},
      {{{"nramp_elev", "2"}}, free_format("Illegal nramp_elev:", 2)},
      {{{"inv_atm_bnd", "2"}}, free_format("Illegal inv_atm_bnd:", 2)},
      {{{"s1_mxnbt", "0"}}, free_format("Illegal s[12]_mxnbt:", 0.0, 3.5)},
      {{{"s2_mxnbt", "-1"}}, free_format("Illegal s[12]_mxnbt:", 0.5, -1.0)},
      {{{"iout_sta", "1"}, {"nspool_sta", "0"}}, "Wrong nspool_sta"},
      {{{"iout_sta", "1"}, {"nspool_sta", "7"}, {"hotout_write", "20"}},
       "mod(nhot_write,nspool_sta)/=0"},
      {{{"icou_vexa_wwm", "8"}}, free_format("Wrong coupling flag:", 8)},
      {{{"nstep_wwm", "0"}}, free_format("Wrong coupling interval:", 0)},
      {{{"iwbl", "2"}}, free_format("Wrong iwbl:", 2)},
      {{{"iwbl", "1"}}, free_format("WBL requires nchi=1:", 1, 0, 0)},
      {{{"iwbl", "1"}, {"bfric", "1"}}, free_format("WBL requires nchi=1:", 1, 1, 0)},
      {{{"if_source", "2"}}, "Wrong if_source"},
      {{{"if_source", "1"}, {"dramp_ss", "0"}}, "INIT: wrong dramp_ss"},
  };
  // Every row starts from a new file and a new directory, and a mismatch does not end the loop, so
  // one run shows all the rows that differ.
  for (const auto& c : cases) {
    std::string what;
    // The rows have no names, so the edits identify them in a failure; a removed key shows as
    // "dramp=" with nothing after it.
    for (const auto& [k, v] : c.edits) what += k + "=" + v + " ";
    // Blanks at the end of the expected text are dropped before the comparison; leading blanks and
    // those between fields still count.
    EXPECT_EQ(run_stage2(with(c.edits, c.sed_class)), std::string(orvane::trim_right(c.text)))
        << what;
  }
}

// Makes the allocations of stage 2 fail one after the other, the k-th in round k, and expects the
// message that belongs to it. A table created earlier or later in stage 2 shifts the list.
TEST(InitParam, TableCreationFailuresNameTheTable) {
  // The last two entries are equal because the third and the fourth allocation report the same
  // text; the failure message prints k to tell them apart.
  const char* const want[] = {"INIT: flag_ic allocation failure", "MAIN: indx_out failure",
                              "INIT: outfile_ns allocation failure",
                              "INIT: outfile_ns allocation failure"};
  for (int k = 1; k <= 4; ++k) {
    orvane_test::TempDir tmp;
    ParamFile().write_shared();
    release_param_tables();
    // Set last, after the file is written and the old tables are released, so that the count
    // applies to the run on the next line.
    orvane::alloc_failure_at = k;
    EXPECT_EQ(abort_text([] { orvane::init_run_parameters(); }), want[k - 1]) << k;
    // The counter is global: left at k, it could make an allocation fail in a later round or test.
    orvane::alloc_failure_at = 0;
  }
}

TEST(InitParam, PreprocessingRunOnlyOnOneProcess) {
  // The expectation depends on how the test is started: one process must accept ipre 1, and two or
  // more must stop.
  EXPECT_EQ(run_stage2(with({{"ipre", "1"}})),
            orvane_msgp::nproc > 1 ? "ipre/=0 is not enabled for nproc>1" : "");
}

// The accepted side of the limits whose refused side is in the table above, then values that stage
// 2 computes or resets. The runs share one set of globals, so their order matters: several
// expectations rely on what the run before left behind.
TEST(InitParam, LimitsAndDerivedValues) {
  // Most rows sit on the limit itself: shapiro 0.5 passes where 0.5000001 is refused, and wtiminc
  // 100 equals dt where 50 is too small. The hotout rows show that hotout_write 0 is accepted and
  // that 7 does not matter while hotout is 0.
  const struct {
    Edits edits;
    const char* what;
  } passing[] = {
      {{{"ihorcon", "2"}, {"hvis_coef0", "0.0250000003"}},
       "bi-Laplacian limit in single precision"},
      {{{"ihorcon", "1"}, {"hvis_coef0", "0.125"}}, "Laplacian limit"},
      {{{"indvel", "0"}, {"ishapiro", "1"}, {"shapiro", "0.5"}}, "largest Shapiro strength"},
      {{{"nws", "1"}, {"wtiminc", "100"}}, "wtiminc equal to dt"},
      {{{"step_nu_tr", "100"}}, "step_nu_tr equal to dt"},
      {{{"btrack_nudge", "0.5"}}, "largest nudge"},
      {{{"nrampbc", "1"}, {"drampbc", "0"}}, "a ramp period of 0"},
      {{{"hotout", "1"}, {"hotout_write", "0"}}, "restart files on, none written"},
      {{{"hotout", "0"}, {"hotout_write", "7"}}, "restart files off"},
      {{{"itur", "1"}}, "itur 1 reads nothing"},
  };
  for (const auto& c : passing) EXPECT_EQ(run_stage2(with(c.edits)), "") << c.what;

  // ASSERT and not EXPECT for these runs: after a stop the globals below would hold values of an
  // earlier run or half of this one.
  ASSERT_EQ(run_stage2(with({{"rmaxvel", "1"}})), "");
  EXPECT_EQ(rmaxvel1, 1.0);
  // The factor between the two limits is the single precision value of 1.013, widened to double.
  // With rmaxvel 1 the product is the factor itself, so a double precision 1.013 would fail here.
  EXPECT_EQ(rmaxvel2, 1.0130000114440918);

  ASSERT_EQ(run_stage2(with({{"ncor", "-1"}, {"latitude", "30"}})), "");
  // The Coriolis parameter is 2 * omega * sin(latitude). At 30 degrees the sine is 0.5, which
  // leaves omega, 7.292e-5. The small tolerance is there because the sine of 30 degrees converted
  // to radians need not round to exactly 0.5.
  EXPECT_NEAR(orvane_init_mod::coriolis, 7.292e-5, 1e-18);

  // Each unread key after a run that read it: the reset is seen, not a preset.
  ASSERT_EQ(run_stage2(with({{"nws", "3"}, {"iwind_form", "-2"}})), "");
  EXPECT_EQ(iwind_form, -2);
  ASSERT_EQ(run_stage2(with({{"nws", "1"}, {"iwind_form", "-1"}})), "");
  // The file says -1 and the run before left -2, so 0 can come from neither: with nws 1 the key is
  // not read and the value is reset.
  EXPECT_EQ(iwind_form, 0);

  ASSERT_EQ(run_stage2(with({{"itur", "3"}, {"turb_met", "KE"}, {"turb_stab", "GA"}})), "");
  EXPECT_EQ(mid, "KE");
  EXPECT_EQ(stab, "GA");
  ASSERT_EQ(run_stage2(with({{"itur", "4"}})), "");
  // Without itur 3 both names are reset to two NUL characters, not to blanks. The length is given
  // explicitly because a literal "\0\0" would be taken as an empty string.
  EXPECT_EQ(mid, std::string(2, '\0'));
  EXPECT_EQ(stab, std::string(2, '\0'));

  ASSERT_EQ(run_stage2(with({{"bfric", "1"}})), "");
  EXPECT_EQ(dzb_min, 0.5);
  ASSERT_EQ(run_stage2(with({{"bfric", "-1"}})), "");
  // The run before left 0.5, so the 0 is a reset made by this one.
  EXPECT_EQ(dzb_min, 0.0) << "read only with bfric 1";
  EXPECT_EQ(hmin_man, 1.0);

  ASSERT_EQ(run_stage2(with({{"imm", "1"}, {"ibdef", "10"}, {"ieos_pres", "1"}})), "");
  EXPECT_EQ(ibdef, 10);
  // The default file takes the ieos_type branch that reads ieos_pres; the two runs below leave
  // that branch and expect 0 again.
  EXPECT_EQ(ieos_pres, 1);
  ASSERT_EQ(run_stage2(with({{"ieos_type", "1"}})), "");
  EXPECT_EQ(eos_a, -0.1);
  EXPECT_EQ(ieos_pres, 0);
  ASSERT_EQ(run_stage2(with({{"imm", "0"}, {"ibdef", "10"}, {"ieos_type", "2"}})), "");
  // The file still holds ibdef 10, so the 0 shows that the key is ignored with imm 0.
  EXPECT_EQ(ibdef, 0);
  EXPECT_EQ(ieos_pres, 0);
  // The run before read -0.1 under ieos_type 1; type 2 reads neither coefficient and must not keep
  // the old one.
  EXPECT_EQ(eos_a, 0.0);
}

// Three sizes of the sediment module are run in turn, 1, 12 and 56 classes, to check how tracer
// numbers and output rows move with the class count.
TEST(InitParam, TracerModulesAndTheGlobalOutputTable) {
  ASSERT_EQ(run_stage2(ParamFile(1)), "");
  // One tracer each for TEM and SAL plus one per sediment class.
  EXPECT_EQ(ntracers, 3);
  // First and last tracer of each module. A module without tracers gets a last index one below its
  // first, so a loop over it does nothing: module 3 starts after two tracers and has none, which
  // gives 3 and 2. The modules after SED all give 4 and 3.
  const int ranges[10][2] = {{1, 1}, {2, 2}, {3, 2}, {3, 2}, {3, 3},
                             {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}};
  // The globals count from 1 and the local array from 0, hence k - 1.
  for (int k = 1; k <= natrm; ++k) {
    EXPECT_EQ(irange_tr[1][k], ranges[k - 1][0]) << k;
    EXPECT_EQ(irange_tr[2][k], ranges[k - 1][1]) << k;
  }
  EXPECT_EQ(tr_mname[1], "TEM");
  EXPECT_EQ(tr_mname[2], "SAL");
  EXPECT_EQ(tr_mname[5], "SED");
  // Modules that are switched on carry the value of their ic_ key, here 1; the others are marked
  // with -100.
  for (int k = 1; k <= natrm; ++k) EXPECT_EQ(flag_ic(k), (k <= 2 || k == 5 ? 1 : -100)) << k;
  EXPECT_EQ(noutput, 34);
  // First and last row of the sediment outputs in the global table, 28 to 34 for one class.
  EXPECT_EQ(indx_out(3, 1), 28);
  EXPECT_EQ(indx_out(3, 2), 34);
  // Samples of both parts of the table: fixed rows up to 27, then each of the seven sediment rows,
  // whose place depends on the class count.
  const struct {
    int row;
    const char *suffix, *description, *kind;
  } rows[] = {
      {1, "elev.61", "surface elevation", "2D scalar"},
      {16, "dahv.62", "Depth averaged horizontal velocity", "2D vector"},
      {27, "hvel.64", "horizontal velocity", "3D vector"},
      {28, "SED_1.63", "ZIV3U tracer #1", "3D scalar"},
      {29, "SED_qbdl_1.62", "ZIV3U bedload #1", "2D vector"},
      {30, "SED_bfrac_1.61", "ZIV3U bedfr (top layer) #1", "2D scalar"},
      {31, "SED_depth.61", "depth in m", "2D scalar"},
      {32, "SED_bedd50.61", "median grain size (mm)", "2D scalar"},
      {33, "SED_bstress.61", "bottom shear stress (N.m-2)", "2D scalar"},
      {34, "SED_brough.61", "bottom roughness lenght z0 (m)", "2D scalar"},
  };
  for (const auto& r : rows) {
    // Compared at the full width of 48 characters, so the blank padding is part of the check.
    EXPECT_EQ(outfile[r.row], orvane::pad_to(r.suffix, 48)) << r.row;
    EXPECT_EQ(variable_nm[r.row], orvane::pad_to(r.description, 48)) << r.row;
    EXPECT_EQ(variable_dim[r.row], orvane::pad_to(r.kind, 48)) << r.row;
  }
  // The flags come from the default file, where elev.61 is on and pres.61 is off.
  EXPECT_EQ(iof[1], 1);
  EXPECT_EQ(iof[2], 0);
  ASSERT_EQ(outfile_ns.size(), 21);
  EXPECT_EQ(outfile_ns(1), orvane::pad_to("hvel.67", 48));
  EXPECT_EQ(outfile_ns(21), orvane::pad_to("mrsh.66", 48));

  // The sediment rows are grouped by kind and not by class: with 12 classes the tracers fill rows
  // 28 to 39, the bedload 40 to 51, the bed fractions 52 to 63, and the four single rows 64 to 67.
  ASSERT_EQ(run_stage2(ParamFile(12)), "");
  EXPECT_EQ(ntracers, 14);
  EXPECT_EQ(noutput, 67);
  // The last row of its group, which also shows that a class number of two digits is written
  // without a blank or a zero.
  EXPECT_EQ(orvane::trim_right(outfile[39]), "SED_12.63");
  EXPECT_EQ(orvane::trim_right(variable_nm[39]), "ZIV3U tracer #12");
  EXPECT_EQ(orvane::trim_right(outfile[51]), "SED_qbdl_12.62");
  EXPECT_EQ(orvane::trim_right(outfile[63]), "SED_bfrac_12.61");
  EXPECT_EQ(orvane::trim_right(outfile[64]), "SED_depth.61");

  ASSERT_EQ(run_stage2(ParamFile(56)), "");
  // 27 + 3 * 56 + 4 = 199. This is the largest class count accepted, as one more class needs 202
  // rows and is refused.
  EXPECT_EQ(noutput, 199);
  EXPECT_EQ(orvane::trim_right(outfile[199]), "SED_brough.61");
  EXPECT_EQ(orvane::trim_right(outfile[200]), "") << "no row beyond noutput";
}

// Runs through orvane_init_upto and not through stage 2 alone, then compares the whole log of the
// run.
TEST(InitParam, RunLogOfEveryConditionOn) {
  orvane_test::TempDir tmp;
  Edits edits = every_condition_on();
  // irouse_test 1 adds a line of its own to the log. 2.25 has an exact binary form, so it prints
  // without trailing digits.
  edits.insert(edits.end(), {{"irouse_test", "1"}, {"s2_mxnbt", "2.25"}});
  with(edits).write_shared();
  int iths = 0, ntime = 0;
  ASSERT_EQ(abort_text([&] { orvane::orvane_init_upto(2, iths, ntime); }), "");
  // Closing the units brings buffered text to disk; read before this, mirror.out could be
  // incomplete. All processes close theirs before the others leave the test.
  orvane::close_units(1, 2000);
  if (orvane_msgp::myrank != 0) return;
  auto lines = orvane_test::read_lines("mirror.out");
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the run start line, with the wall clock
  // The line of index ranges gives first and last tracer for each module in turn, so "3 2" is a
  // module without tracers and the second "3 3" of the numbers is SED.
  const std::vector<std::string> want = {
      " You are using baroclinic model",
      " # of tracers in each module:           1           1           0           0"
      "           1           0           0           0           0           0",
      " Total # of tracers=           3",
      " Index ranges of each module:           1           1           2           2"
      "           3           2           3           2           3           3           4"
      "           3           4           3           4           3           4           3"
      "           4           3",
      " # of global outputs=          34",
      " Use one sediment model to test Rouse experiment.",
      " done reading param.in; s2_mxnbt in param.in = 2.25",
  };
  // The whole list is compared, so an extra log line fails as well as a changed one.
  EXPECT_EQ(lines, want);
}

}  // namespace
