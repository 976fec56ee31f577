// Checks of the example's runs end to end (the e2e entries of tests/CMakeLists.txt). Each
// command prints what it measured and exits 1 when it found a fault.
//   check_runs prepare SRC DIR [closed | hot RUN]
//                                        DIR emptied, the set-up of SRC copied into it, outputs/
//                                        made; closed: the same mesh with the sea end closed,
//                                        the river alone in bctides.in and no ramp; hot: a
//                                        continuation (ihot 2) of RUN with its station files
//   check_runs complete DIR NP           a finished run of NP processes: run log, fatal file,
//                                        every rank's files, the station files
//   check_runs compare DIR_A DIR_B TOL [SUFFIX=TOL ...]
//                                        two runs of the example: every combined output, the
//                                        station files and the conservation files agree within
//                                        TOL of each field's largest magnitude (the outputs of
//                                        SUFFIX within its own TOL)
//   check_runs maxima DIR                the maximum files of every rank against the combined
//                                        elevation and depth-averaged velocity records
//   check_runs conserve DIR Q VOL SALT   the closed variant: volume grows by Q per second to
//                                        VOL of the volume, salt drifts by at most SALT relative
//   check_runs continued DIR_A DIR_B TOL [SUFFIX=TOL ...]
//                                        compare, for a run B continued from a restart: its
//                                        files against the same ones of A, its lines against
//                                        A's last ones
//   check_runs restart RUN DIR STEP      DIR continued RUN from its restart of STEP on the same
//                                        processes: the same outputs after STEP
//   check_runs example DIR               the run of examples/run_example.sh
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_read.h"
#include "Hydro/io_subs.h"
#include "param_file.h"
#include "tools/gridgen.h"
#include "tools/support/combine.h"
#include "tools/support/local_to_global.h"

namespace {

namespace fs = std::filesystem;

int faults = 0;
void fault(const std::string& what) {
  std::printf("FAULT: %s\n", what.c_str());
  ++faults;
}

// The lines of a text file; a file that cannot be read is a fault.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  orvane::FreeReader rd;
  if (!rd.open(path)) {
    fault("cannot read " + path);
    return lines;
  }
  std::string l;
  while (!rd.at_end() && rd.read_line(l)) lines.push_back(l);
  return lines;
}

// The names of the files in a folder, sorted.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One line cut into items; `numbers` holds those that are numbers, `label` a first item that
// is not (the "ZIV3U:" of total_TR.dat, the "record" of a combined file).
struct Items {
  std::string label;
  std::vector<double> numbers;
};
Items items_of(std::string_view line) {
  Items r;
  std::string_view it;
  bool first = true;
  while (orvane::split_item(line, it) == orvane::ItemSplit::item) {
    double v = 0;
    if (orvane::parse_real(it, v))
      r.numbers.push_back(v);
    else if (first)
      r.label = std::string(it);
    first = false;
  }
  return r;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.7g", v);
  return b;
}

// A param.in value of the run in `dir`: an integer (itype 1) or a real (itype 2).
double param(const std::string& dir, const char* key, int itype) {
  int i = 0;
  double r = 0;
  std::string s;
  orvane::get_param(dir + "/param.in", key, itype, i, r, s);
  return itype == 1 ? i : r;
}
int param_int(const std::string& dir, const char* key) {
  return int(param(dir, key, 1));
}
double param_real(const std::string& dir, const char* key) {
  return param(dir, key, 2);
}
int run_steps(const std::string& dir) {
  return int(std::lround(param_real(dir, "rnday") * 86400 / param_real(dir, "dt")));
}

// The lines of a conservation file after its head line (total.dat has one); `last` > 0 keeps
// only the last lines of the steps of a run continued from a restart.
std::vector<std::string> step_lines(const std::string& dir, const char* name, std::size_t last) {
  auto l = read_lines(dir + "/" + name);
  if (std::string_view(name) == "total.dat" && !l.empty()) l.erase(l.begin());
  if (last > 0 && l.size() > last) l.erase(l.begin(), l.end() - std::ptrdiff_t(last));
  return l;
}

// ---------------------------------------------------------------- prepare
// The example's grid: the README's `gridgen 40 4 --dx 500 --dy 250 --open both --depth 10
// -0.00035 0 --nvrt 10`, or with `--open east` (the sea end closed).
orvane_gridgen::Channel example_channel(bool closed) {
  orvane_gridgen::Channel c;
  c.nx = 40, c.ny = 4, c.dx = 500, c.dy = 250;
  c.open_west = !closed, c.open_east = true;
  c.depth0 = 10, c.depth_x = -0.00035, c.depth_y = 0;
  c.nvrt = 10;
  return c;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The head of the channel is open boundary 1 once the sea end is closed: the river of the
// example's second boundary alone.
constexpr const char* kRiverOnly =
    "2000-01-01 00:00:00 UTC\n"
    "0 50. ! ntip tip_dp: no tidal potential\n"
    "0 ! nbfr: no forcing frequency\n"
    "1 ! open boundaries\n"
    "5 0 2 2 2 0 ! head: constant river discharge; temperature and salinity held\n"
    "-100. ! discharge [m3/s], negative into the channel\n"
    "15.\n1.\n0.\n1.\n";

// variant: "" (the example), "closed", or "hot" (a continuation, ihot 2, of the run in
// `from`, whose station files it takes; hotstart.in comes from combine_hotstart).
int prepare(const std::string& src, const std::string& dir, const std::string& variant,
            const std::string& from) {
  const bool closed = variant == "closed";
  // The shipped grid is the one its README's command makes.
  const auto open = example_channel(false);
  if (file_text(src + "/hgrid.gr3") != orvane_gridgen::hgrid_text(open) ||
      file_text(src + "/vgrid.in") != orvane_gridgen::vgrid_text(open))
    fault(src + ": hgrid.gr3 or vgrid.in is not what the README's gridgen command writes");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/outputs", ec);
  for (const auto& e : fs::directory_iterator(src, ec))
    if (e.is_regular_file() && e.path().filename() != "README.md")
      fs::copy_file(e.path(), dir / e.path().filename(), ec);
  if (ec) fault("cannot copy " + src + " to " + dir + ": " + ec.message());
  if (closed) {
    // The same mesh: only the boundary lines after the node and element lines change.
    const std::string shut = orvane_gridgen::hgrid_text(example_channel(true)),
                      both = orvane_gridgen::hgrid_text(open);
    const std::size_t mesh_lines = 2 + std::size_t(orvane_gridgen::element_count(open)) +
                                   std::size_t((open.nx + 1) * (open.ny + 1));
    std::size_t end = 0;
    for (std::size_t l = 0; l < mesh_lines && end != std::string::npos; ++l)
      end = shut.find('\n', end + (l > 0));
    if (end == std::string::npos || shut.compare(0, end, both, 0, end) != 0)
      fault("the closed channel's node and element lines differ from the example's");
    std::ofstream(dir + "/hgrid.gr3", std::ios::binary) << shut;
    std::ofstream(dir + "/bctides.in") << kRiverOnly;
    auto p = orvane_test::ParamFile::parse(file_text(dir + "/param.in"));
    std::ofstream(dir + "/param.in") << p.set("nramp", "0").text();
  }
  if (variant == "hot") {
    auto p = orvane_test::ParamFile::parse(file_text(dir + "/param.in"));
    std::ofstream(dir + "/param.in") << p.set("ihot", "2").text();
    for (const auto& n : files_in(from + "/outputs"))
      if (n.starts_with("staout_"))
        fs::copy_file(from + "/outputs/" + n, dir + "/outputs/" + n, ec);
    if (ec) fault("cannot copy the station files of " + from + ": " + ec.message());
  }
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- complete
bool is_blank(std::string_view s) {
  return orvane::trim(s).empty();
}

void expect_file(const std::string& path, bool empty) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec)
    fault(path + " is missing");
  else if (empty && size != 0 && !is_blank(file_text(path)))
    fault(path + " is not empty");
}

// The stations of station.in: the flags of the nine variables.
std::vector<int> station_flags(const std::string& dir) {
  std::vector<int> flags(9, 0);
  orvane::FreeReader rd;
  std::span<int> all(flags);
  if (!rd.open(dir + "/station.in") || !rd.read(all)) fault("cannot read the flags of station.in");
  return flags;
}

// Lines of station file j: the time, then one value per station.
std::vector<Items> station_lines(const std::string& dir, int j) {
  std::vector<Items> r;
  for (const auto& l : read_lines(dir + "/outputs/staout_" + std::to_string(j)))
    if (!is_blank(l)) r.push_back(items_of(l));
  return r;
}

int complete(const std::string& dir, int np) {
  const auto log = read_lines(dir + "/mirror.out");
  static const std::regex done("Run completed successfully at \\d{8}, \\d{6}\\.\\d{3}");
  if (log.size() < 2 || !is_blank(log[log.size() - 2]) ||
      !std::regex_match(std::string(orvane::trim_right(log.back())), done))
    fault(dir + "/mirror.out does not end with an empty line and the completion line");
  expect_file(dir + "/fatal_errors.11", true);
  for (int r = 0; r < np; ++r)
    for (const char* f : {"local_to_global_", "nonfatal_", "maxelev_", "maxdahv_"})
      expect_file(dir + "/outputs/" + f + orvane::rank4(r), false);
  if (fs::exists(dir + "/outputs/local_to_global_" + orvane::rank4(np)))
    fault(dir + ": a grid description of rank " + std::to_string(np) + " of " + std::to_string(np) +
          " processes");

  if (param_int(dir, "hotout") == 1) {
    // Restart files at every hotout_write-th step the run made, from its first line of
    // total.dat on (a continued run starts after its restart step).
    const auto lines = step_lines(dir, "total.dat", 0);
    const Items first = lines.empty() ? Items{} : items_of(lines[0]);
    const int from = first.numbers.empty()
                         ? 1
                         : int(std::lround(first.numbers[0] * 86400 / param_real(dir, "dt")));
    const int every = param_int(dir, "hotout_write");
    int written = 0;
    for (int s = (from + every - 1) / every * every; s <= run_steps(dir); s += every, ++written)
      for (int r = 0; r < np; ++r)
        expect_file(dir + "/outputs/" + std::to_string(s) + "_" + orvane::rank4(r) + "_hotstart",
                    false);
    std::printf("%s: restart files of %d steps\n", dir.c_str(), written);
  }
  if (param_int(dir, "iout_sta") != 0) {
    const auto outside = std::count_if(log.begin(), log.end(), [](const std::string& l) {
      return l.starts_with(" Station pts outside domain:");
    });
    if (outside != 1)
      fault(dir + "/mirror.out holds " + std::to_string(outside) +
            " \"Station pts outside domain:\" lines, not one");
    const int nspool_sta = param_int(dir, "nspool_sta");
    const int want = run_steps(dir) / nspool_sta;
    const auto flags = station_flags(dir);
    for (int j = 1; j <= 9; ++j) {
      const auto lines = station_lines(dir, j);
      const std::size_t expect = flags[std::size_t(j - 1)] ? std::size_t(want) : 0;
      if (lines.size() != expect)
        fault(dir + "/outputs/staout_" + std::to_string(j) + " holds " +
              std::to_string(lines.size()) + " lines, not " + std::to_string(expect));
      for (std::size_t l = 0; l < lines.size() && l < expect; ++l)
        if (lines[l].numbers.empty() ||
            lines[l].numbers[0] != double(l + 1) * nspool_sta * param_real(dir, "dt"))
          fault(dir + "/outputs/staout_" + std::to_string(j) + " line " + std::to_string(l + 1) +
                " is not the time of step " + std::to_string((l + 1) * nspool_sta));
    }
    std::printf("%s: %d station lines per enabled variable\n", dir.c_str(), want);
  }
  if (faults == 0) std::printf("%s: completed on %d processes\n", dir.c_str(), np);
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- compare
// The largest difference of a comparison, relative to its scale, and where it was found.
struct Worst {
  double rel = 0;
  std::string where = "-";
  void see(double diff, double scale, const std::string& at) {
    const double r = scale > 0 ? diff / scale : (diff > 0 ? INFINITY : 0);
    if (r > rel || std::isnan(r)) rel = r, where = at;
  }
};

// A combined file: its head line and records (a head line, then one line per entity).
struct Combined {
  std::string head;
  struct Record {
    std::string head;
    std::vector<std::vector<double>> values;  // per entity: its number, then its values
  };
  std::vector<Record> records;
};
Combined read_combined(const std::string& path) {
  Combined c;
  const auto lines = read_lines(path);
  if (lines.empty()) {
    fault(path + " is empty");
    return c;
  }
  c.head = lines[0];
  for (std::size_t l = 1; l < lines.size(); ++l) {
    if (lines[l].starts_with("record ")) {
      c.records.push_back({lines[l], {}});
    } else if (c.records.empty()) {
      fault(path + " line " + std::to_string(l + 1) + " comes before the first record");
      break;
    } else {
      c.records.back().values.push_back(items_of(lines[l]).numbers);
    }
  }
  return c;
}

// Every value of a combined file of run B within tol of the largest magnitude of its record
// in run A.
void compare_combined(const std::string& a, const std::string& b, const std::string& name,
                      double tol, Worst& worst) {
  const Combined ca = read_combined(a + "/" + name), cb = read_combined(b + "/" + name);
  if (ca.head != cb.head || ca.records.size() != cb.records.size()) {
    fault(name + ": different heads or record counts");
    return;
  }
  Worst file;
  for (std::size_t r = 0; r < ca.records.size(); ++r) {
    const auto &ra = ca.records[r], &rb = cb.records[r];
    const std::string at = name + " record " + std::to_string(r + 1);
    if (ra.head != rb.head || ra.values.size() != rb.values.size()) {
      fault(at + ": [" + ra.head + "] against [" + rb.head + "] or different entity counts");
      continue;
    }
    double scale = 0;
    for (const auto& v : ra.values)
      for (std::size_t m = 1; m < v.size(); ++m) scale = std::max(scale, std::fabs(v[m]));
    for (std::size_t n = 0; n < ra.values.size(); ++n) {
      const auto &va = ra.values[n], &vb = rb.values[n];
      if (va.size() != vb.size() || va.empty() || va[0] != vb[0]) {
        fault(at + " entity line " + std::to_string(n + 1) + " differs in number or length");
        continue;
      }
      for (std::size_t m = 1; m < va.size(); ++m) {
        const double d = std::fabs(va[m] - vb[m]);
        file.see(d, scale, at + " entity " + num(va[0]));
        if (!(d <= tol * scale))
          fault(at + " entity " + num(va[0]) + " value " + std::to_string(m) + ": " + num(va[m]) +
                " against " + num(vb[m]) + ", record scale " + num(scale));
      }
    }
  }
  std::printf("  %-22s largest difference %.3g of its record's largest magnitude\n", name.c_str(),
              file.rel);
  worst.see(file.rel, 1, file.where);
}

constexpr double kNoStation = -9999, kDryStation = -999;

// Station file j: the times equal, the markers of stations outside the grid or dry in the
// same places, the values within tol of the file's largest magnitude.
void compare_stations(const std::string& a, const std::string& b, int j, double tol, Worst& worst) {
  const auto la = station_lines(a, j), lb = station_lines(b, j);
  const std::string name = "staout_" + std::to_string(j);
  if (la.size() != lb.size()) {
    fault(name + ": " + std::to_string(la.size()) + " lines against " + std::to_string(lb.size()));
    return;
  }
  double scale = 0;
  for (const auto& l : la)
    for (std::size_t m = 1; m < l.numbers.size(); ++m)
      if (l.numbers[m] != kNoStation && l.numbers[m] != kDryStation)
        scale = std::max(scale, std::fabs(l.numbers[m]));
  Worst file;
  for (std::size_t l = 0; l < la.size(); ++l) {
    const auto &va = la[l].numbers, &vb = lb[l].numbers;
    const std::string at = name + " line " + std::to_string(l + 1);
    if (va.size() != vb.size() || va.empty() || va[0] != vb[0]) {
      fault(at + ": different times or station counts");
      continue;
    }
    for (std::size_t m = 1; m < va.size(); ++m) {
      const bool marked = va[m] == kNoStation || va[m] == kDryStation || vb[m] == kNoStation ||
                          vb[m] == kDryStation;
      const double d = std::fabs(va[m] - vb[m]);
      if (marked ? va[m] != vb[m] : !(d <= tol * scale))
        fault(at + " station " + std::to_string(m) + ": " + num(va[m]) + " against " + num(vb[m]));
      if (!marked) file.see(d, scale, at);
    }
  }
  std::printf("  %-22s largest difference %.3g of its largest magnitude\n", name.c_str(), file.rel);
  worst.see(file.rel, 1, file.where);
}

// A conservation file: each column (per kind of line) within tol of its largest magnitude.
// `continued`: run b continued a restart of a, and its lines are compared with a's last ones.
void compare_columns(const std::string& a, const std::string& b, const char* name, double tol,
                     bool continued, Worst& worst) {
  const auto lb = step_lines(b, name, 0);
  const auto la = step_lines(a, name, continued ? lb.size() : 0);
  if (la.size() != lb.size()) {
    fault(std::string(name) + ": " + std::to_string(la.size()) + " lines against " +
          std::to_string(lb.size()));
    return;
  }
  std::vector<Items> ia, ib;
  std::map<std::pair<std::string, std::size_t>, double> scale;
  for (std::size_t l = 0; l < la.size(); ++l) {
    ia.push_back(items_of(la[l]));
    ib.push_back(items_of(lb[l]));
    for (std::size_t m = 0; m < ia.back().numbers.size(); ++m) {
      double& s = scale[{ia.back().label, m}];
      s = std::max(s, std::fabs(ia.back().numbers[m]));
    }
  }
  Worst file;
  for (std::size_t l = 0; l < la.size(); ++l) {
    const std::string at = std::string(name) + " line " + std::to_string(l + 1);
    if (ia[l].label != ib[l].label || ia[l].numbers.size() != ib[l].numbers.size()) {
      fault(at + ": [" + la[l] + "] against [" + lb[l] + "]");
      continue;
    }
    for (std::size_t m = 0; m < ia[l].numbers.size(); ++m) {
      const double s = scale[{ia[l].label, m}], d = std::fabs(ia[l].numbers[m] - ib[l].numbers[m]);
      file.see(d, s, at);
      if (!(d <= tol * s))
        fault(at + " value " + std::to_string(m + 1) + ": " + num(ia[l].numbers[m]) + " against " +
              num(ib[l].numbers[m]) + ", column scale " + num(s));
    }
  }
  std::printf("  %-22s largest difference %.3g of its column's largest magnitude\n", name,
              file.rel);
  worst.see(file.rel, 1, file.where);
}

// The tolerance of a combined file <stack>_<suffix>.txt: its suffix's own, else `tol`.
double tolerance_of(const std::string& name, double tol, const std::map<std::string, double>& own) {
  for (const auto& [suffix, t] : own)
    if (name.ends_with("_" + suffix + ".txt")) return t;
  return tol;
}

// `continued`: run b continued from a restart; its files are compared with those of a.
int compare(const std::string& a, const std::string& b, double tol,
            const std::map<std::string, double>& own, bool continued) {
  std::printf("%s against %s:\n", a.c_str(), b.c_str());
  const std::string ca = a + "/outputs/combined", cb = b + "/outputs/combined";
  const auto names = files_in(continued ? cb : ca);
  if (names.empty()) fault((continued ? cb : ca) + " holds no combined file");
  if (!continued && names != files_in(cb)) fault(ca + " and " + cb + " hold different files");
  Worst combined, stations, totals;
  for (const auto& n : names)
    if (fs::exists(ca + "/" + n) && fs::exists(cb + "/" + n))
      compare_combined(ca, cb, n, tolerance_of(n, tol, own), combined);
    else
      fault(n + " is missing in " + ca);
  if (param_int(a, "iout_sta") != 0) {
    const auto flags = station_flags(a);
    for (int j = 1; j <= 9; ++j)
      if (flags[std::size_t(j - 1)]) compare_stations(a, b, j, tol, stations);
  }
  for (const char* f : {"total.dat", "total_TR.dat", "flux.dat"})
    compare_columns(a, b, f, tol, continued, totals);
  std::printf(
      "largest differences: combined outputs %.3g (%s), stations %.3g (%s), "
      "conservation files %.3g (%s); tolerance %.3g\n",
      combined.rel, combined.where.c_str(), stations.rel, stations.where.c_str(), totals.rel,
      totals.where.c_str(), tol);
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- maxima
// The combined records of one output, every stack in order.
std::vector<Combined::Record> all_records(const std::string& dir, const std::string& suffix) {
  std::vector<std::pair<int, std::string>> stacks;
  const std::string tail = "_" + suffix + ".txt";
  for (const auto& n : files_in(dir + "/outputs/combined"))
    if (n.ends_with(tail)) stacks.push_back({std::atoi(n.c_str()), n});
  std::sort(stacks.begin(), stacks.end());
  std::vector<Combined::Record> r;
  for (const auto& s : stacks)
    for (auto& rec : read_combined(dir + "/outputs/combined/" + s.second).records)
      r.push_back(std::move(rec));
  if (r.empty()) fault(dir + ": no combined record of " + suffix);
  return r;
}

// Every rank's lines of a maximum file, merged by global node; copies must agree.
std::map<int, std::vector<double>> merged_maxima(const std::string& dir, const char* file,
                                                 int nproc, std::size_t values) {
  std::map<int, std::vector<double>> m;
  for (int r = 0; r < nproc; ++r) {
    const std::string path = dir + "/outputs/" + file + orvane::rank4(r);
    const auto lines = read_lines(path);
    const Items head = lines.empty() ? Items{} : items_of(lines[0]);
    if (head.numbers.size() != 2 || head.numbers[1] != nproc ||
        head.numbers[0] != double(lines.size() - 1)) {
      fault(path + ": line 1 is not its node count and " + std::to_string(nproc));
      continue;
    }
    for (std::size_t l = 1; l < lines.size(); ++l) {
      auto v = items_of(lines[l]).numbers;
      if (v.size() != values + 1) {
        fault(path + " line " + std::to_string(l + 1) + " holds " + std::to_string(v.size()) +
              " numbers");
        continue;
      }
      const int node = int(v[0]);
      v.erase(v.begin());
      const auto [at, fresh] = m.emplace(node, v);
      if (!fresh && at->second != v)
        fault(path + ": node " + std::to_string(node) + " differs from its copy on a lower rank");
    }
  }
  return m;
}

// How far a value written as a 32-bit float may lie above the double it came from.
double float_rounding(double v) {
  return std::fabs(v) * std::ldexp(1.0, -23) + 1e-30;
}

int maxima(const std::string& dir) {
  const auto g = orvane_tools::read_local_to_global(dir + "/outputs", 0);
  // elevmax: node, x, y, value; maxdahv: node, x, y, magnitude, u, v.
  const auto elev = merged_maxima(dir, "maxelev_", g.nproc, 3);
  const auto dahv = merged_maxima(dir, "maxdahv_", g.nproc, 5);
  for (const auto* m : {&elev, &dahv})
    if (int(m->size()) != g.np_global || m->begin()->first != 1 ||
        m->rbegin()->first != g.np_global)
      fault(dir + ": the maximum files cover " + std::to_string(m->size()) + " nodes, not 1.." +
            std::to_string(g.np_global));
  double closest = INFINITY;
  for (const auto& rec : all_records(dir, "elev.61"))
    for (const auto& v : rec.values) {
      const auto at = elev.find(int(v[0]));
      if (at == elev.end() || v.size() != 2) continue;
      const double emax = at->second[2];
      closest = std::min(closest, emax - v[1]);
      if (!(emax >= v[1] - float_rounding(v[1])))
        fault("node " + num(v[0]) + ": elevmax " + num(emax) + " below " + num(v[1]) + " in [" +
              rec.head + "]");
    }
  for (const auto& [node, v] : dahv)
    if (!(std::fabs(std::hypot(v[3], v[4]) - v[2]) <= 1e-10 * v[2] + 1e-300))
      fault("node " + std::to_string(node) + ": largest depth-averaged speed " + num(v[2]) +
            " is not the magnitude of its velocity");
  double dav_closest = INFINITY;
  for (const auto& rec : all_records(dir, "dahv.62"))
    for (const auto& v : rec.values) {
      const auto at = dahv.find(int(v[0]));
      if (at == dahv.end() || v.size() != 3) continue;
      const double speed = std::hypot(v[1], v[2]), smax = at->second[2];
      dav_closest = std::min(dav_closest, smax - speed);
      if (!(smax >= speed - 2 * float_rounding(speed)))
        fault("node " + num(v[0]) + ": largest depth-averaged speed " + num(smax) + " below " +
              num(speed) + " in [" + rec.head + "]");
    }
  std::printf(
      "%s: maximum files cover %d nodes; smallest elevmax - elev %.3g, smallest "
      "largest speed - speed %.3g\n",
      dir.c_str(), int(elev.size()), closest, dav_closest);
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- conserve
int conserve(const std::string& dir, double q, double volume_bound, double salt_bound) {
  std::vector<std::vector<double>> budget, tracers;
  for (const auto& l : read_lines(dir + "/total.dat")) {
    auto it = items_of(l);
    if (it.label.empty() && it.numbers.size() == 8) budget.push_back(it.numbers);
  }
  for (const auto& l : read_lines(dir + "/total_TR.dat")) {
    auto it = items_of(l);
    if (it.label.empty() && it.numbers.size() >= 3) tracers.push_back(it.numbers);
  }
  const int steps = run_steps(dir);
  if (int(budget.size()) != steps || int(tracers.size()) != steps) {
    fault(dir + ": " + std::to_string(budget.size()) + " total.dat and " +
          std::to_string(tracers.size()) + " total_TR.dat lines, not one per step");
    return 1;
  }
  const auto &b0 = budget.front(), &b1 = budget.back();
  const double inflow = q * (b1[0] - b0[0]) * 86400;
  const double volume_error = (b1[1] - b0[1] - inflow) / b1[1];
  if (!(std::fabs(volume_error) <= volume_bound))
    fault("volume grew by " + num(b1[1] - b0[1]) + " m3, the river brought " + num(inflow) + ": " +
          num(volume_error) + " of the volume");
  double salt_drift = 0;
  for (const auto& t : tracers)
    salt_drift = std::max(salt_drift, std::fabs(t[2] - tracers[0][2]) / tracers[0][2]);
  const double salt_end = (tracers.back()[2] - tracers[0][2]) / tracers[0][2];
  if (!(std::fabs(salt_end) <= salt_bound))
    fault("salt total changed by " + num(salt_end) + " relative, more than " + num(salt_bound));
  std::printf(
      "%s: volume error %.3g of the volume (inflow %.6g m3); salt drift %.3g relative "
      "at the end, %.3g at most\n",
      dir.c_str(), volume_error, inflow, salt_end, salt_drift);
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- restart
// Relative agreement of the values that a hot start rebuilds from what it stores (the bed
// masses from the layer thicknesses): the sediment rows and the "ZIV3U:" lines.
constexpr double kRebuilt = 1e-6;

bool close_to(double x, double y) {
  return std::fabs(x - y) <= kRebuilt * std::max(std::fabs(x), std::fabs(y));
}

// Two per-process output files of the same row hold the same 32-bit items within kRebuilt.
bool same_items(const std::string& a, const std::string& b) {
  const std::string ta = file_text(a), tb = file_text(b);
  if (ta.size() != tb.size() || ta.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < ta.size(); i += 4) {
    float x = 0, y = 0;
    std::memcpy(&x, ta.data() + i, 4);
    std::memcpy(&y, tb.data() + i, 4);
    if (std::memcmp(&x, &y, 4) != 0 && !close_to(x, y)) return false;
  }
  return true;
}

// Run `dir` continued the run `cont` on the same processes from its restart files of `step`:
// the per-process outputs of the stacks after it are the same bytes (the sediment rows within
// kRebuilt), and so are its lines of the conservation and station files.
int restart(const std::string& cont, const std::string& dir, int step) {
  const int first_stack = step / param_int(cont, "ihfskip") + 1;
  static const std::regex output("(\\d+)_\\d{4}_(.+)");
  const auto later = [&](const std::string& d) {
    std::set<std::string> names;
    std::smatch m;
    for (const auto& n : files_in(d + "/outputs"))
      if (std::regex_match(n, m, output) && m[2] != "hotstart" && std::stoi(m[1]) >= first_stack)
        names.insert(n);
    return names;
  };
  const auto names = later(cont);
  if (names.empty() || names != later(dir))
    fault(dir + "/outputs holds other files of stacks " + std::to_string(first_stack) +
          " on than " + cont + "/outputs");
  int exact = 0, rebuilt = 0;
  for (const auto& n : names) {
    const std::string a = cont + "/outputs/" + n, b = dir + "/outputs/" + n;
    const bool sediment = n.find("_SED_") != std::string::npos;
    if (sediment ? !same_items(a, b) : file_text(a) != file_text(b))
      fault(b + (sediment ? " differs by more than 1e-6 relative from " : " differs from ") + a);
    ++(sediment ? rebuilt : exact);
  }

  const std::size_t steps = std::size_t(run_steps(cont) - step);
  for (const char* f : {"total.dat", "flux.dat"}) {
    const auto lb = step_lines(dir, f, 0);
    if (lb.size() != steps || lb != step_lines(cont, f, steps))
      fault(std::string(f) + ": the lines of steps " + std::to_string(step + 1) +
            " on differ from the continuous run");
  }
  // total_TR.dat: temperature and salinity exactly, the sediment totals and "ZIV3U:" within
  // kRebuilt.
  const auto lb = step_lines(dir, "total_TR.dat", 0),
             la = step_lines(cont, "total_TR.dat", 2 * steps);
  if (lb.size() != 2 * steps || la.size() != lb.size()) {
    fault("total_TR.dat: " + std::to_string(lb.size()) + " lines after the restart, not " +
          std::to_string(2 * steps));
  } else {
    double worst = 0;
    for (std::size_t l = 0; l < lb.size(); ++l) {
      const Items x = items_of(la[l]), y = items_of(lb[l]);
      bool same = x.label == y.label && x.numbers.size() == y.numbers.size();
      for (std::size_t m = 0; same && m < x.numbers.size(); ++m) {
        const double u = x.numbers[m], v = y.numbers[m];
        const bool exact_value = x.label.empty() && m <= orvane_glbl::itr_sal;
        same = exact_value ? u == v : close_to(u, v);
        if (u != v)
          worst = std::max(worst, std::fabs(u - v) / std::max(std::fabs(u), std::fabs(v)));
      }
      if (!same) fault("total_TR.dat after the restart: [" + lb[l] + "] against [" + la[l] + "]");
    }
    std::printf("total_TR.dat: largest relative difference %.3g\n", worst);
  }
  if (param_int(cont, "iout_sta") != 0)
    for (int j = 1; j <= 9; ++j) {
      const std::string f = "/outputs/staout_" + std::to_string(j);
      if (file_text(cont + f) != file_text(dir + f)) fault(dir + f + " differs from " + cont + f);
    }
  std::printf("%s: %d output files the same bytes, %d sediment files within %.0e, after step %d\n",
              dir.c_str(), exact, rebuilt, kRebuilt, step);
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- example
// run_example.sh's run: completed, and one combined file per enabled output and stack.
int example(const std::string& dir) {
  const auto log = read_lines(dir + "/mirror.out");
  if (log.empty() || !log.back().starts_with("Run completed successfully at"))
    fault(dir + "/mirror.out does not end with the completion line");
  const auto g = orvane_tools::read_local_to_global(dir + "/outputs", 0);
  // The stack change after a stack's last step creates the next stack's files, so a run of
  // whole stacks ends with one that holds no record.
  const int stacks = run_steps(dir) / param_int(dir, "ihfskip") + 1;
  std::vector<std::string> want;
  for (const auto& k : orvane_tools::output_kinds(g.ntrs[orvane_glbl::itr_sed - 1]))
    if (param_int(dir, k.suffix.c_str()) == 1)
      for (int s = 1; s <= stacks; ++s) want.push_back(std::to_string(s) + "_" + k.suffix + ".txt");
  std::sort(want.begin(), want.end());
  const auto got = files_in(dir + "/outputs/combined");
  if (got != want) {
    std::string text;
    for (const auto& n : got) text += " " + n;
    fault(dir + "/outputs/combined holds" + text + "; expected " + std::to_string(want.size()) +
          " files");
  }
  std::printf("%s: %zu combined files\n", dir.c_str(), got.size());
  return faults ? 1 : 0;
}

int usage() {
  std::printf(
      "usage: check_runs prepare SRC DIR [closed | hot RUN] | complete DIR NP |\n"
      "       compare DIR_A DIR_B TOL [SUFFIX=TOL ...] | maxima DIR | conserve DIR Q VOL SALT |\n"
      "       continued DIR_A DIR_B TOL [SUFFIX=TOL ...] | restart RUN DIR STEP | example DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3 && a[0] == "prepare") {
    if (a.size() == 3) return prepare(a[1], a[2], "", "");
    if (a.size() == 4 && a[3] == "closed") return prepare(a[1], a[2], a[3], "");
    if (a.size() == 5 && a[3] == "hot") return prepare(a[1], a[2], a[3], a[4]);
  }
  if (a.size() == 3 && a[0] == "complete") return complete(a[1], std::atoi(a[2].c_str()));
  if (a.size() >= 4 && (a[0] == "compare" || a[0] == "continued")) {
    std::map<std::string, double> own;
    for (std::size_t i = 4; i < a.size(); ++i) {
      const auto eq = a[i].find('=');
      if (eq == std::string::npos) return usage();
      own[a[i].substr(0, eq)] = std::atof(a[i].c_str() + eq + 1);
    }
    return compare(a[1], a[2], std::atof(a[3].c_str()), own, a[0] == "continued");
  }
  if (a.size() == 2 && a[0] == "maxima") return maxima(a[1]);
  if (a.size() == 5 && a[0] == "conserve")
    return conserve(a[1], std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                    std::atof(a[4].c_str()));
  if (a.size() == 2 && a[0] == "example") return example(a[1]);
  if (a.size() == 4 && a[0] == "restart") return restart(a[1], a[2], std::atoi(a[3].c_str()));
  return usage();
}
