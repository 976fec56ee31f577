/*
 * Reads the sediment parameters from sediment.in into the shared sediment state and derives the
 * values other code uses. A table ties each key name to the variable it fills, so one loop can
 * split a line, look up its key and store one value or one value per sediment class. The class
 * count sizes the arrays and sets how many values a line must hold, so it is fixed before reading.
 * Checks for required keys follow the loop, then unit conversions and the copy of settling
 * velocities into the tracer array, and last a log of the result.
 */
#include "Sediment/read_sed_input.h"

#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Sediment/sed_misc_subs.h"
#include "Sediment/sed_mod.h"

namespace orvane {

using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

// The cut is made before leading blanks are dropped, so indentation uses up part of these 90
// characters and values beyond them are not seen.
constexpr std::size_t kLineLength = 90;  // characters of a line that are read

// Selects both the number of values expected on a line and the type that the untyped target is
// cast back to.
enum class Kind { class_real, class_int, real, integer };

// The kind must agree with the real type behind target, because store_values casts on the kind
// alone and the compiler cannot check the pair.
struct SedKey {
  const char* name;
  Kind kind;
  void* target;  // Array1<double>, Array1<int>, double or int
  // Set once all values of a line are stored. Only the per-class keys are tested for it
  // afterwards; a scalar key left out keeps its default.
  bool seen;
};

// Builds a fresh table per call, with no key marked as seen. The class entries point at the array
// objects, which must be allocated before a value is stored through them.
std::vector<SedKey> sed_keys() {
  using namespace sed_mod;
  return {
      {"SAND_SD50", Kind::class_real, &sd50, false},
      {"SAND_SRHO", Kind::class_real, &srho, false},
      {"SAND_WSED", Kind::class_real, &wsed, false},
      {"SAND_ERATE", Kind::class_real, &erate, false},
      {"SAND_TAU_CE", Kind::class_real, &tau_ce, false},
      {"SAND_MORPH_FAC", Kind::class_real, &morph_fac, false},
      {"SED_TYPE", Kind::class_int, &isedtype, false},
      {"Nbed", Kind::integer, &nbed, false},
      {"NEWLAYER_THICK", Kind::real, &newlayer_thick, false},
      {"BEDLOAD_COEFF", Kind::real, &bedload_coeff, false},
      {"bdldiffu", Kind::real, &bdldiffu, false},
      {"Cdb_min", Kind::real, &cdb_min, false},
      {"Cdb_max", Kind::real, &cdb_max, false},
      {"porosity", Kind::real, &porosity, false},
      {"depo_scale", Kind::real, &depo_scale, false},
      {"relath", Kind::real, &relath, false},
      {"sed_morph_time", Kind::real, &sed_morph_time, false},
      {"dry_slope_cr", Kind::real, &dry_slope_cr, false},
      {"wet_slope_cr", Kind::real, &wet_slope_cr, false},
      {"bedmass_threshold", Kind::real, &bedmass_threshold, false},
      {"sed_debug", Kind::integer, &sed_debug, false},
      {"bedload", Kind::integer, &bedload, false},
      {"suspended_load", Kind::integer, &suspended_load, false},
      {"ised_bc_bot", Kind::integer, &ised_bc_bot, false},
      {"ised_dump", Kind::integer, &ised_dump, false},
      {"ierosion", Kind::integer, &ierosion, false},
      {"sed_morph", Kind::integer, &sed_morph, false},
      {"drag_formulation", Kind::integer, &drag_formulation, false},
      {"bedforms_rough", Kind::integer, &bedforms_rough, false},
      {"comp_ws", Kind::integer, &comp_ws, false},
      {"comp_tauce", Kind::integer, &comp_tauce, false},
      {"slope_avalanching", Kind::integer, &slope_avalanching, false},
      {"bedmass_filter", Kind::integer, &bedmass_filter, false},
      {"slope_formulation", Kind::integer, &slope_formulation, false},
      {"iwave_ripple", Kind::integer, &iwave_ripple, false},
      {"irough_bdld", Kind::integer, &irough_bdld, false},
      {"ddensed", Kind::integer, &orvane_glbl::ddensed, false},
  };
}

// Items of one line, separated by blanks or commas.
std::vector<std::string_view> split_items(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && sep(line[i])) ++i;
    std::size_t b = i;
    while (i < line.size() && !sep(line[i])) ++i;
    // A run of separators yields no empty item, which lets read_error take an empty item to mean
    // that values are missing. The items are views into the caller's line and last only as long as
    // its text.
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

// A line with too few values, or (item given) a value that is not a finite number of its kind.
[[noreturn]] void read_error(int line_no, std::string_view key, std::string_view item = {}) {
  if (item.empty())
    errmsg = free_format("READ_SED: read error in sediment.in line", line_no, " key ", key);
  else
    errmsg = free_format("READ_SED: read error in sediment.in line", line_no, " key ", key,
                         ": bad value '", item, "'");
  parallel_abort(errmsg);
}

// Stores the values of one key line: the key, "==", then one value or ntr_l values.
void store_values(SedKey& k, const std::vector<std::string_view>& items, int line_no) {
  const int nval = (k.kind == Kind::class_real || k.kind == Kind::class_int) ? sed_mod::ntr_l : 1;
  // Key and "==" count as two items, so both need blanks around them: "Nbed == 3" gives three
  // items and passes, while "Nbed==3" gives one and stops the run.
  if (int(items.size()) < 2 + nval) read_error(line_no, k.name);
  for (int i = 1; i <= nval; ++i) {
    // With two classes, "SAND_SD50 == 0.12 0.5" stores items 2 and 3 as classes 1 and 2. Items
    // after the last expected value are ignored, so a remark may follow on the same line.
    const std::string_view it = items[std::size_t(1 + i)];
    double r = 0;
    int n = 0;
    switch (k.kind) {
      case Kind::class_real:
        if (!parse_real(it, r)) read_error(line_no, k.name, it);
        (*static_cast<Array1<double>*>(k.target))(i) = r;
        break;
      case Kind::class_int:
        if (!parse_int(it, n)) read_error(line_no, k.name, it);
        (*static_cast<Array1<int>*>(k.target))(i) = n;
        break;
      case Kind::real:
        if (!parse_real(it, r)) read_error(line_no, k.name, it);
        *static_cast<double*>(k.target) = r;
        break;
      case Kind::integer:
        if (!parse_int(it, n)) read_error(line_no, k.name, it);
        *static_cast<int*>(k.target) = n;
        break;
    }
  }
  k.seen = true;
}

}  // namespace

void read_sed_input() {
  using namespace sed_mod;
  // Must come first: the allocation, the value count in store_values and the loops over classes
  // all depend on it.
  ntr_l = orvane_glbl::ntrs[orvane_glbl::itr_sed];
  mirror_line(free_format("Entering read_sed_input routine"));

  // Per-class arrays, zero-filled so that nothing is left undefined.
  release(sd50, srho, wsed, erate, tau_ce, morph_fac, isedtype);
  AllocGroup("main: Sd50 allocation failure")(sd50, ntr_l)(srho, ntr_l)(wsed, ntr_l)(erate, ntr_l)(
      tau_ce, ntr_l)(morph_fac, ntr_l)(isedtype, ntr_l);

  // Defaults of the scalar keys; the four negative ones must be given in the file.
  nbed = 0, newlayer_thick = 0, bedload_coeff = 0, bdldiffu = 0, cdb_min = 0, cdb_max = 0;
  porosity = 0, relath = 0, sed_morph_time = 0, dry_slope_cr = 0, wet_slope_cr = 0;
  bedmass_threshold = 0, sed_debug = 0, bedload = 0, suspended_load = 0, sed_morph = 0;
  drag_formulation = 0, bedforms_rough = 0, comp_ws = 0, comp_tauce = 0;
  slope_avalanching = 0, bedmass_filter = 0, slope_formulation = 0, iwave_ripple = 0;
  irough_bdld = 0, orvane_glbl::ddensed = 0;
  ised_bc_bot = -100, ised_dump = -100, ierosion = -100;
  depo_scale = -100.0;
  g = 9.81;
  rhom = 1000;
  vonkar = sp(0.4);

  FreeReader f;
  if (!f.open("sediment.in")) {
    errmsg = free_format("READ_SED: cannot open sediment.in");
    parallel_abort(errmsg);
  }
  mirror_line(free_format("reading sediment.in"));
  mirror_line(fmt_a("##### Number of Tracers") +
              fmt_a(" / Sediment Classes required in sediment.in:  ") + fmt_i(ntr_l, 2) +
              fmt_a(" #####"));

  std::vector<SedKey> keys = sed_keys();
  std::string raw;
  while (!f.at_end()) {
    if (!f.read_line(raw)) break;
    const int line_no = f.line_no();
    std::string_view line(raw);
    if (line.size() > kLineLength) line = line.substr(0, kLineLength);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Skipping lines that start with '!' here keeps a commented-out key from reaching the stop for
    // a '!' ahead of "==".
    if (trim_right(line).empty() || line.front() == '!') continue;

    const std::size_t eq = line.find("==");
    // Text without "==" is passed over silently, and so is a key that matches no table entry
    // below. Names are compared exactly, including case.
    if (eq == std::string_view::npos) continue;
    if (line.substr(0, eq).find('!') != std::string_view::npos)
      parallel_abort("READ_PARAM: ! before =");
    const std::string_view key = trim_right(line.substr(0, eq));
    for (SedKey& k : keys)
      if (key == k.name) {
        // A key given twice is stored twice, so the later line wins.
        store_values(k, split_items(line), line_no);
        break;
      }
  }
  f.close();
  bedmass_threshold /= 1000;

  // A negative value means that the key was absent or was itself given as negative; both stop the
  // run. The message prints all four so the culprit shows.
  if (ised_bc_bot < 0 || depo_scale < 0 || ised_dump < 0 || ierosion < 0) {
    errmsg = free_format("READ_SED, some pars. not read in:", ised_bc_bot, depo_scale, ised_dump,
                         ierosion);
    parallel_abort(errmsg);
  }
  for (const SedKey& k : keys)
    if ((k.kind == Kind::class_real || k.kind == Kind::class_int) && !k.seen) {
      errmsg = free_format("READ_SED: per-class key missing in sediment.in: ", k.name);
      parallel_abort(errmsg);
    }

  // Layer count: every bed array is sized by it.
  if (nbed < 1) {
    errmsg = free_format("READ_SED: missing or invalid key in sediment.in: Nbed ==", nbed);
    parallel_abort(errmsg);
  }

  // Unit conversions; sand classes may have their settling velocity and stress computed.
  for (int i = 1; i <= ntr_l; ++i) {
    // Converts millimetres to metres, 0.12 becoming 0.00012, ahead of the two routines called for
    // this class below.
    sd50(i) *= 0.001;
    // A computed settling velocity replaces the one from the file and skips the factor 0.001,
    // which applies only to file values.
    if (comp_ws == 1 && isedtype(i) == 1)
      sed_settleveloc(i);
    else
      wsed(i) *= 0.001;
    if (comp_tauce == 1 && isedtype(i) == 1) sed_taucrit(i);
    // Divides by the water density set above, for computed and file stresses alike: 0.2 Pa is kept
    // as 0.0002. The log table multiplies by rhom again to show Pa.
    tau_ce(i) /= rhom;
  }
  for (int i = 1; i <= ntr_l; ++i)
    orvane_glbl::wsett(orvane_glbl::irange_tr[1][orvane_glbl::itr_sed] + i - 1) = wsed(i);

  mirror_line("");
  mirror_line(free_format("Sediment Parameters:"));
  mirror_line(free_format("--------------------"));
  mirror_line(free_format("sed_debug: ", sed_debug));
  mirror_line(free_format("Nbed: ", nbed));
  mirror_line(free_format("porosity: ", porosity));
  mirror_line(free_format("New layer thickness", newlayer_thick));
  mirror_line(free_format("----------------------------------------------"));
  mirror_line(free_format("Sed type  ;  Sd50 [m]  ;  Srho [kg/m3]  ;",
                          "  Wsed [m/s]  ;  Erate ;  tau_ce", " [Pa]  ;  morph_fac ; ierosion "));
  for (int i = 1; i <= ntr_l; ++i)
    mirror_line(free_format(isedtype(i), sd50(i), srho(i), wsed(i), erate(i), tau_ce(i) * rhom,
                            morph_fac(i), ierosion));
  mirror_line("");
  mirror_line(free_format("Leaving read_sed_input routine"));
}

}  // namespace orvane
