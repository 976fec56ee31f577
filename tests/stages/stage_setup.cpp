// Test helpers of the stage table, run in the case's directory:
//   stage_setup write SETUP      writes the set-up's files (outputs/ exists already)
//   stage_setup check SETUP NP   checks what a finished run left there (exit 1 on a fault)
// Set-ups: empty (nothing more), old_run_files (run files of an earlier run, holding text),
// no_outputs (no outputs/ folder), only_lfdb (empty; the probe keeps one name), estuary (a
// copy of examples/estuary), estuary@KEY=VALUE@... (that copy with param.in keys changed;
// an empty VALUE removes the key), mixed_m and mixed_ll (a 12 x 6 channel of triangles and
// quadrilaterals in metres or in longitude/latitude, with a complete param.in), and both
// with _owners (an owner table of three processes in owners.txt), deep_on_rank2 (a channel
// whose first Z level lies at its deepest node, held by rank 2 alone).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_read.h"
#include "param_file.h"
#include "tools/gridgen.h"

namespace {

namespace fs = std::filesystem;

// Files of rank 0 and the warning files of up to four processes.
const char* const kRunFiles[] = {"fatal_errors.11", "total_TR.dat",       "flux.dat",
                                 "total.dat",       "CG_solver_info.dat", "mirror.out"};
const char* const kTotalHeader =
    "Time (hours), volume, mass, potential E, kinetic E, total E, friction loss (Joule), "
    "energy leak (Joule)";

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> r;
  orvane::FreeReader rd;
  if (!rd.open(path)) return r;
  std::string l;
  while (!rd.at_end() && rd.read_line(l)) r.push_back(l);
  return r;
}

int faults = 0;
void fault(const std::string& what) {
  std::printf("%s\n", what.c_str());
  ++faults;
}

void expect_empty(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path))
    fault(path + " is missing");
  else if (fs::file_size(path, ec) != 0)
    fault(path + " is not empty");
}

// The local date of now + days, as ccyymmdd.
std::string date_in_days(int days) {
  const std::time_t t = std::time(nullptr) + std::time_t(days) * 86400;
  std::tm lt{};
  localtime_r(&t, &lt);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d", &lt);
  return b;
}

void check_run_files(int np) {
  for (const char* f : {"fatal_errors.11", "total_TR.dat", "flux.dat", "CG_solver_info.dat"})
    expect_empty(f);
  for (int r = 0; r < np; ++r) expect_empty("outputs/nonfatal_" + orvane::rank4(r));

  const auto total = lines_of("total.dat");
  if (total.size() != 1 || total[0] != std::string(17, ' ') + kTotalHeader ||
      total[0].size() != 120)
    fault("total.dat is not its one header line of 120 characters");

  const auto mirror = lines_of("mirror.out");
  static const std::regex begins(R"(Run begins at (\d{8}), ([01]\d|2[0-3])[0-5]\d[0-5]\d\.\d{3})");
  std::smatch m;
  if (mirror.empty() || mirror[0].size() != 34 || !std::regex_match(mirror[0], m, begins))
    fault("mirror.out does not start with the 34 characters of the run start line");
  else if (m[1] != date_in_days(-1) && m[1] != date_in_days(0) && m[1] != date_in_days(1))
    fault("mirror.out: the run start date " + m[1].str() + " is not today");

  static const std::regex version(R"(V version "orvane \d+\.\d+\.\d+")");
  for (int r = 0; r < np; ++r) {
    const std::string dump = "outputs/state_" + orvane::rank4(r) + ".txt";
    const auto l = lines_of(dump);
    const std::vector<std::string> want = {
        "stage 1 step 0 through 0 nproc " + std::to_string(np) + " rank " + std::to_string(r), "",
        "R fdb \"nonfatal_" + orvane::rank4(r) + "\"", "R lfdb 13"};
    if (l.size() != want.size() || l[0] != want[0] || !std::regex_match(l[1], version) ||
        l[2] != want[2] || l[3] != want[3])
      fault(dump + " is not the dump of stage 1 of rank " + std::to_string(r));
  }
}

// Copies the example set-up here, then changes the param.in keys of `edits` (KEY=VALUE@...).
bool write_estuary(const std::string& edits) {
  const fs::path src = fs::path(ORVANE_SOURCE_DIR) / "examples" / "estuary";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(src, ec))
    if (e.is_regular_file() && e.path().filename() != "README.md")
      fs::copy_file(e.path(), e.path().filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  if (edits.empty()) return true;
  std::ifstream in("param.in");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pf = orvane_test::ParamFile::parse(text);
  std::size_t b = 0;
  while (b < edits.size()) {
    std::size_t e = edits.find('@', b);
    if (e == std::string::npos) e = edits.size();
    const std::string kv = edits.substr(b, e - b);
    const std::size_t eq = kv.find('=');
    if (eq == std::string::npos) return false;
    if (eq + 1 == kv.size())
      pf.remove(kv.substr(0, eq));
    else
      pf.set(kv.substr(0, eq), kv.substr(eq + 1));
    b = e + 1;
  }
  std::ofstream("param.in") << pf.text();
  return true;
}

// The mixed channel of the stage-6 comparisons.
bool write_mixed(bool lonlat, bool owners) {
  orvane_gridgen::Channel c;
  c.nx = 12, c.ny = 6;
  c.cells = orvane_gridgen::Cells::mixed;
  c.open_west = c.open_east = true;
  c.depth0 = 12, c.depth_x = lonlat ? -20 : -0.05;
  c.nvrt = 6;
  if (lonlat) {
    c.lonlat = true;
    c.dx = c.dy = 0.01;
    c.x0 = -70, c.y0 = 40;
  } else {
    c.dx = 100, c.dy = 80;
  }
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  orvane_test::ParamFile p;
  if (lonlat) p.set("ics", "2").set("ncor", "1");
  std::ofstream("param.in") << p.text();
  if (owners) {
    // Stripes of five elements dealt round three processes: many interfaces.
    std::ofstream o("owners.txt");
    const auto n = orvane_gridgen::element_count(c);
    for (std::int64_t ie = 1; ie <= n; ++ie) o << ((ie - 1) / 5) % 3 << '\n';
  }
  return true;
}

// Depth falling from 10 m at x = 0; rank 2 holds the first four columns, so only it holds
// the deepest nodes.
void write_deep_on_rank2() {
  orvane_gridgen::Channel c;
  c.nx = 12, c.ny = 3, c.dx = 100, c.dy = 100, c.depth0 = 10, c.depth_x = -0.005;
  c.open_west = c.open_east = true;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in")
      << "2\n3 1 10\nZ levels\n1 -10\nS levels\n5. 0.7 5.\n1 -1\n2 -0.5\n3 0\n";
  std::ofstream("param.in") << orvane_test::ParamFile().text();
  std::ofstream o("owners.txt");
  for (int j = 0; j < c.ny; ++j)
    for (int i = 0; i < c.nx; ++i) {
      const int r = i < 4 ? 2 : i < 8 ? 1 : 0;
      o << r << '\n' << r << '\n';  // the two triangles of the cell
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: stage_setup write SETUP | check SETUP NP\n");
    return 2;
  }
  const std::string what = argv[1], setup = argv[2];
  const bool estuary = setup == "estuary" || setup.rfind("estuary@", 0) == 0;
  const bool mixed = setup.rfind("mixed_", 0) == 0;
  if (setup != "empty" && setup != "old_run_files" && setup != "no_outputs" &&
      setup != "only_lfdb" && !estuary && setup != "mixed_m" && setup != "mixed_ll" &&
      setup != "mixed_m_owners" && setup != "mixed_ll_owners" && setup != "deep_on_rank2") {
    std::printf("unknown set-up %s\n", setup.c_str());
    return 2;
  }
  if (what == "write") {
    if (setup == "old_run_files") {
      for (const char* f : kRunFiles) std::ofstream(f) << "left by an earlier run\n";
      for (int r = 0; r < 4; ++r)
        std::ofstream("outputs/nonfatal_" + orvane::rank4(r)) << "left by an earlier run\n";
    }
    if (setup == "no_outputs") fs::remove_all("outputs");
    if (setup == "deep_on_rank2") write_deep_on_rank2();
    if (mixed)
      write_mixed(setup.rfind("mixed_ll", 0) == 0, setup.find("_owners") != std::string::npos);
    if (estuary && !write_estuary(setup.size() > 7 ? setup.substr(8) : "")) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    return 0;
  }
  if (what == "check" && argc == 4) {
    if (setup == "old_run_files") check_run_files(std::atoi(argv[3]));
    if (setup == "only_lfdb" &&
        lines_of("outputs/state_0000.txt") !=
            std::vector<std::string>{"stage 1 step 0 through 0 nproc 1 rank 0", "R lfdb 13"})
      fault("outputs/state_0000.txt holds more than R lfdb");
    return faults ? 1 : 0;
  }
  std::printf("usage: stage_setup write SETUP | check SETUP NP\n");
  return 2;
}
