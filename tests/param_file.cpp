/*
 * Keeps a parameter file as an ordered list of lines and edits it by key. The list comes either
 * from the built-in base values or from parsed text, and text() turns it back into a file. A line
 * with an empty key is a comment or blank line and passes through as it was, so callers must give
 * the editing methods a non-empty key. The order of the list is the order written.
 */
#include "param_file.h"

#include <algorithm>

#ifndef ORVANE_NO_MPI_HELPERS
#include "test_support.h"
#endif

namespace orvane_test {

namespace {

// Base values in reading order; each passes its check on its own and with the others.
const std::pair<const char*, const char*> kBase[] = {
    {"msc2", "24"},
    {"mdc2", "30"},
    {"ipre", "0"},
    {"ics", "1"},
    {"ihydlg", "0"},
    {"rearth_pole", "6356750.52"},
    {"rearth_eq", "6378206.4"},
    {"nonhydro", "0"},
    {"ihydro_region", "0"},
    {"indvel", "1"},
    {"imm", "0"},
    {"ibdef", "10"},
    {"ihot", "0"},
    {"ihydraulics", "0"},
    {"izonal5", "0"},
    {"cpp_lon", "-124"},
    {"cpp_lat", "46"},
    {"iupwind_mom", "0"},
    {"ihorcon", "0"},
    {"hvis_coef0", "0.025"},
    {"ishapiro", "0"},
    {"shapiro", "0.5"},
    {"ihdif", "0"},
    {"thetai", "0.6"},
    // physics and forcing
    {"ibcc", "0"},
    {"itransport", "1"},
    {"nrampbc", "0"},
    {"drampbc", "1"},
    {"rnday", "0.5"},
    {"nramp", "1"},
    {"dramp", "0.1"},
    {"dt", "100"},
    {"nadv", "1"},
    {"dtb_min", "10"},
    {"dtb_max", "30"},
    {"h0", "0.01"},
    {"bfric", "0"},
    {"dzb_min", "0.5"},
    {"dzb_decay", "0"},
    {"hmin_man", "1"},
    {"ncor", "0"},
    {"latitude", "46"},
    {"coriolis", "1e-4"},
    {"nws", "0"},
    {"wtiminc", "100"},
    {"iwind_form", "-1"},
    {"nrampwind", "1"},
    {"drampwind", "1"},
    {"iwindoff", "0"},
    {"ihconsv", "0"},
    {"isconsv", "0"},
    // vertical mixing
    {"itur", "3"},
    {"turb_met", "KL"},
    {"turb_stab", "KC"},
    {"xlsc0", "0.7"},
    {"h1_pp", "20"},
    {"h2_pp", "50"},
    {"vdmax_pp1", "1e-2"},
    {"vdmax_pp2", "1e-2"},
    {"vdmin_pp1", "1e-5"},
    {"vdmin_pp2", "1e-5"},
    {"tdmin_pp1", "1e-5"},
    {"tdmin_pp2", "1e-5"},
    {"dfv0", "1e-2"},
    {"dfh0", "1e-4"},
    // tracer modules and transport
    {"sed_class", ""},
    {"ibcc_mean", "0"},
    {"ic_TEM", "1"},
    {"ic_SAL", "1"},
    {"ic_SED", "1"},
    {"sim_year", "2000"},
    {"sim_month", "1"},
    {"sim_day", "1"},
    {"sim_hour", "0"},
    {"sim_minute", "0"},
    {"sim_second", "0"},
    {"itr_met", "3"},
    {"h_tvd", "5"},
    {"eps1_tvd_imp", "1e-4"},
    {"eps2_tvd_imp", "1e-14"},
    {"inu_TEM", "0"},
    {"inu_SAL", "0"},
    {"inu_SED", "0"},
    {"step_nu_tr", "86400"},
    // outputs; the flag lines of both tables follow ihfskip
    {"nspool", "18"},
    {"ihfskip", "144"},
    {"hotout", "0"},
    {"hotout_write", "144"},
    // numerics and switches
    {"slvr_output_spool", "50"},
    {"mxitn", "1000"},
    {"tolerance", "1e-12"},
    {"consv_check", "0"},
    {"inter_mom", "0"},
    {"depth_zsigma", "100"},
    {"hw_depth", "1e6"},
    {"hw_ratio", "0.5"},
    {"inu_elev", "0"},
    {"inu_uv", "0"},
    {"idrag", "2"},
    {"ihhat", "1"},
    {"kr_co", "1"},
    {"rmaxvel", "5"},
    {"velmin_btrack", "1e-4"},
    {"btrack_nudge", "9.013e-3"},
    {"ibtrack_test", "0"},
    {"irouse_test", "0"},
    {"inunfl", "0"},
    {"ic_elev", "0"},
    {"nramp_elev", "0"},
    {"inv_atm_bnd", "0"},
    {"prmsl_ref", "101325"},
    {"s1_mxnbt", "0.5"},
    {"s2_mxnbt", "3.5"},
    {"iout_sta", "0"},
    {"nspool_sta", "9"},
    {"iharind", "0"},
    {"icou_vexa_wwm", "0"},
    {"nstep_wwm", "1"},
    {"hmin_radstress", "1"},
    {"iwbl", "0"},
    {"if_source", "0"},
    {"nramp_ss", "1"},
    {"dramp_ss", "2"},
    {"ieos_type", "0"},
    {"ieos_pres", "0"},
    {"eos_a", "-0.1"},
    {"eos_b", "1001"},
};

const char* const kFixedRows[] = {"elev.61", "pres.61", "airt.61", "shum.61", "srad.61", "flsu.61",
                                  "fllu.61", "radu.61", "radd.61", "flux.61", "evap.61", "prcp.61",
                                  "bdrc.61", "wind.62", "wist.62", "dahv.62", "vert.63", "temp.63",
                                  "salt.63", "conc.63", "tdff.63", "vdff.63", "kine.63", "mixl.63",
                                  "zcor.63", "qnon.63", "hvel.64"};
const char* const kBedRows[] = {"SED_depth.61", "SED_bedd50.61", "SED_bstress.61", "SED_brough.61"};
const char* const kSecondTable[] = {
    "hvel.67", "vert.69", "temp.70", "salt.70", "z0st.66", "z0eq.66", "z0cr.66",
    "z0sw.66", "z0wr.66", "bpgr.65", "wafo.67", "bdoc.66", "bnh4.66", "bno3.66",
    "bpo4.66", "bcod.66", "sbdo.66", "sbsa.66", "bthk.66", "bage.66", "mrsh.66"};

// Returns a view into the caller's characters, so the caller's buffer must outlive it. A carriage
// return is dropped at the end only, which lets lines with CRLF endings parse like the others. A
// line of blanks gives an empty view.
std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// Copies the base rows in order and, right after ihfskip, inserts the output flags: 27 fixed rows,
// three per sediment class, 4 bed rows and 21 rows of the second table, 55 in all for one class.
// The flags start at 0, and elev.61 is switched on at the end through set, which finds the row
// already there.
ParamFile::ParamFile(int sed_class) {
  // The class number goes between stem and extension, one stem at a time: for two classes
  // SED_1.63, SED_2.63, SED_qbdl_1.62, SED_qbdl_2.62 and so on. With sed_class 0 these rows vanish
  // while the bed rows stay.
  const std::pair<const char*, const char*> sed_rows[] = {
      {"SED_", ".63"}, {"SED_qbdl_", ".62"}, {"SED_bfrac_", ".61"}};
  for (const auto& [key, value] : kBase) {
    const std::string k = key;
    // The table's sed_class entry is only a placeholder, so the value always agrees with the
    // number of class rows written below.
    lines_.push_back({k, k == "sed_class" ? std::to_string(sed_class) : value});
    if (k != "ihfskip") continue;
    for (const char* row : kFixedRows) lines_.push_back({row, "0"});
    for (const auto& [stem, ext] : sed_rows)
      for (int c = 1; c <= sed_class; ++c) lines_.push_back({stem + std::to_string(c) + ext, "0"});
    for (const char* row : kBedRows) lines_.push_back({row, "0"});
    for (const char* row : kSecondTable) lines_.push_back({row, "0"});
  }
  set("elev.61", "1");
}

ParamFile ParamFile::parse(const std::string& text) {
  // The Empty tag picks the private constructor that adds no base rows, so the result holds only
  // what the text has.
  ParamFile p{Empty{}};
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    const std::string_view line(text.data() + b, e - b);
    const std::size_t eq = line.find('='), bang = line.find('!');
    const std::string_view body = strip(line);
    // A "!" before the "=" marks a commented-out setting, so "! dt = 100" stays a comment instead
    // of becoming a key.
    if (eq == std::string_view::npos || (bang != std::string_view::npos && bang < eq) ||
        body.empty() || body.front() == '!') {
      p.lines_.push_back({"", std::string(line)});
    } else {
      // The value ends at the "!", so "dt = 100 ! step" is stored as dt with 100 and the trailing
      // remark is lost when the file is written again.
      const std::string_view value = line.substr(
          eq + 1, bang == std::string_view::npos ? std::string_view::npos : bang - eq - 1);
      p.lines_.push_back({std::string(strip(line.substr(0, eq))), std::string(strip(value))});
    }
    // After a last line without a newline, e is the text size, so b passes it and the loop ends.
    b = e + 1;
  }
  return p;
}

// Only the first line with the key changes; later duplicates keep their values. A new key goes to
// the end of the file. Returning the object allows chained calls.
ParamFile& ParamFile::set(std::string_view key, std::string_view value) {
  for (Line& l : lines_)
    if (l.key == key) {
      l.text = value;
      return *this;
    }
  lines_.push_back({std::string(key), std::string(value)});
  return *this;
}

// Unlike set, this acts on each line with the key, duplicates included, and does nothing when the
// key is absent.
ParamFile& ParamFile::remove(std::string_view key) {
  std::erase_if(lines_, [&](const Line& l) { return l.key == key; });
  return *this;
}

bool ParamFile::has(std::string_view key) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return l.key == key; });
}

std::vector<std::string> ParamFile::keys() const {
  std::vector<std::string> k;
  for (const Line& l : lines_)
    if (!l.key.empty()) k.push_back(l.key);
  return k;
}

// Keyed lines come out in the uniform form "key = value", whatever spacing the parsed file had,
// and the last line gets a newline even if the source had none.
std::string ParamFile::text() const {
  std::string t;
  for (const Line& l : lines_) {
    if (l.key.empty())
      t += l.text;
    else
      t += l.key + " = " + l.text;
    t += '\n';
  }
  return t;
}

#ifndef ORVANE_NO_MPI_HELPERS
void ParamFile::write_shared(const std::string& path) const {
  // The namespace is spelled out because the member of the same name hides the free function
  // inside the class.
  orvane_test::write_shared(path, text());
}
#endif

}  // namespace orvane_test
