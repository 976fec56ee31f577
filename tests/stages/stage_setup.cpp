// Test helpers of the stage table, run in the case's directory:
//   stage_setup write SETUP      writes the set-up's files (outputs/ exists already)
//   stage_setup check SETUP NP   checks what a finished run left there (exit 1 on a fault)
// Set-ups: empty (nothing more), old_run_files (run files of an earlier run, holding text),
// no_outputs (no outputs/ folder), only_lfdb (empty; the probe keeps one name), estuary (a
// copy of examples/estuary), estuary@KEY=VALUE@... (that copy with param.in keys changed;
// an empty VALUE removes the key), mixed_m and mixed_ll (a 12 x 6 channel of triangles and
// quadrilaterals in metres or in longitude/latitude, with a complete param.in), and both
// with _owners (an owner table of three processes in owners.txt), deep_on_rank2 (a channel
// whose first Z level lies at its deepest node, held by rank 2 alone), bnd (a channel with
// boundary conditions of many kinds, their histories, hgrid.ll and point sources), bnd_owners
// (that with an owner table cutting the boundaries), bnd_short_elev (that with an elev.th of
// one record), props and props_owners (bnd with every option that makes stages 10 and 11 read
// a property file, and those files), props_short (props with a diffmin.gr3 one line short),
// estuary_pre (the example as a pre-processing run, without its property files),
// estuary_upto13 (the example, checked for the ends of stages 12 and 13), estuary_run (the
// example, checked for the run log's last line of initialisation), estuary_steps (the example,
// checked for the probe's dump after stage 3 of step 2), estuary_steps_owners (that with an
// owner table of three processes), forcing and forcing_owners (the example with every forcing of
// the step's first stages, the latter with an owner table of three processes), closure_steps
// and closure_steps_owners (a closed mixed basin with the two-equation closure and the
// bi-Laplacian viscosity, checked for their run log lines of three steps; with an owner table
// of three processes), flow_rotation (that basin with owners, checked for the node velocities
// of the probe's --flow rotation:0.001), advect_linear_<row> (that basin for one row of linear
// flows and sub-steps, checked for the feet of the backtracking against their closed form) and
// advect_rot_<m0|elad|euler|mxnbt> (that basin for a rotation, with inter_mom 0 or -1, in
// Eulerian form, with a tiny s1_mxnbt; checked for their run log lines), both with _owners
// (three processes: stripes of three columns for the linear flows, a ring along the walls
// around two halves of the middle for the rotation), baroclinic (a closed channel of the
// example's inputs with a sloping bed, a linear equation of state and temperature linear in
// x), baroclinic_owners (that with an owner table of three processes), nonhydro_mixed (the
// example's inputs on a closed channel of triangles and quadrilaterals, non-hydrostatic),
// lake_rest, lake_rest_euler and lake_strat (closed basins at rest, by backtracking, in
// Eulerian form, stratified; checked for staying at rest), wave and wave_theta06 (a standing
// wave in a closed channel with theta 0.5 and 0.6; checked for its period, energy and volume
// and for its damping), wave_filter (that wave with the Shapiro filter) and
// wave_filter_owners (with an owner table of three processes cutting across the wave),
// nonhydro_tri (the example's inputs on a closed channel of triangles, non-hydrostatic).
// krig and krig_owners (a channel of unit cells asking for Kriging matrices everywhere, the
// second with an owner table of three processes), krig_feet (the example on cells of 1 m x 1 m
// at the origin, Kriging at every foot), krig_feet_inner and krig_feet_inner_owners (the same
// with Kriging away from the interfaces of an owner table of three processes, the second with
// that table), weir (the example with a weir across the channel, checked for its node marks,
// flow direction and face velocities) and weir_owners (that with an owner table of three
// processes).
// Stations: stations, stations_hot and stations_hot_missing (their block below).
// Tracer and level stages: the tracer_* set-ups (see write_tracer_setup).
// Non-hydrostatic correction: the nhwave* set-ups (see write_nh_wave).
//   stage_setup pairs DIR1 DIR2  compares the R isidenei2 lines of two runs (exit 1 on a fault)
//   stage_setup station_pairs DIR1 DIR2  the same for the R sta lines
//   stage_setup totals DIR1 DIR2 TOL [SALT]  compares the conservation files of two runs to TOL
//                                relative, reports the tracer totals' drift, and holds the salt
//                                total's change over the run to SALT relative
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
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

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  auto pf = orvane_test::ParamFile::parse(read_text("param.in"));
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
void write_mixed(bool lonlat, bool owners) {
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
}

// The model state's shapes as the allocation table gives them, in terms of each process's
// sizes: "name dim,dim,..." with a dim "n" (1..n), "lo:n", or "max1:n" (1..max(1, n)).
const char* const kStateShapes[] = {"kbe nea",
                                    "idry_e nea",
                                    "ie_kr nea",
                                    "krvel nea",
                                    "itvd_e nea",
                                    "idry_e_2t nea2",
                                    "ze nvrt,nea",
                                    "dldxy 4,2,nea",
                                    "shape_c2 4,2,nea",
                                    "dp00 npa",
                                    "hmod npa",
                                    "kfp npa",
                                    "kbp npa",
                                    "kbp00 npa",
                                    "idry npa",
                                    "kbp_e np",
                                    "znl nvrt,npa",
                                    "sigma_lcl nvrt,npa",
                                    "kbs nsa",
                                    "idry_s nsa",
                                    "isidenei2 4,ns",
                                    "zs nvrt,nsa",
                                    "delj ns",
                                    "pframe 3,3,npa",
                                    "snx nsa",
                                    "sny nsa",
                                    "eta1 npa",
                                    "eta2 npa",
                                    "xlmin2 npa",
                                    "bdef npa",
                                    "bdef1 npa",
                                    "bdef2 npa",
                                    "albedo npa",
                                    "we nvrt,nea",
                                    "su2 nvrt,nsa",
                                    "sv2 nvrt,nsa",
                                    "ufg 4,nvrt,nea",
                                    "vfg 4,nvrt,nea",
                                    "prho nvrt,npa",
                                    "q2 nvrt,npa",
                                    "xl nvrt,npa",
                                    "uu2 nvrt,npa",
                                    "vv2 nvrt,npa",
                                    "ww2 nvrt,npa",
                                    "dfh nvrt,npa",
                                    "bdy_frc ntracers,nvrt,nea",
                                    "flx_sf ntracers,nea",
                                    "flx_bt ntracers,nea",
                                    "flux_adv_vface nvrt,ntracers,nea",
                                    "wsett ntracers",
                                    "iettype max1:nope_global",
                                    "ifltype max1:nope_global",
                                    "itrtype 10,max1:nope_global",
                                    "trobc 10,nope_global",
                                    "vobc1 nope_global",
                                    "vobc2 nope_global",
                                    "qthcon nope_global",
                                    "carea nope_global",
                                    "clen nope_global",
                                    "eth mnond_global,nope_global",
                                    "th_dt ntracers,5",
                                    "th_time ntracers,2,5",
                                    "uth nvrt,nsa",
                                    "vth nvrt,nsa",
                                    "ath nope_global,ntracers,2,5",
                                    "ath2 ntracers,nvrt,neta_global,2,5",
                                    "uthnd nvrt,mnond_global,nope_global",
                                    "vthnd nvrt,mnond_global,nope_global",
                                    "eta_mean npa",
                                    "trth ntracers,nvrt,mnond_global,max1:nope_global",
                                    "sdbt 4,nvrt,nsa",
                                    "ptbt 4,nvrt,npa",
                                    "webt nvrt,maxnp",
                                    "rho_mean nvrt,nea",
                                    "erho nvrt,nea",
                                    "windx1 npa",
                                    "windy1 npa",
                                    "windx2 npa",
                                    "windy2 npa",
                                    "windx npa",
                                    "windy npa",
                                    "windfactor npa",
                                    "pr1 npa",
                                    "airt1 npa",
                                    "shum1 npa",
                                    "pr2 npa",
                                    "airt2 npa",
                                    "shum2 npa",
                                    "pr npa",
                                    "sflux npa",
                                    "srad npa",
                                    "tauxz npa",
                                    "tauyz npa",
                                    "fluxsu npa",
                                    "fluxlu npa",
                                    "hradu npa",
                                    "hradd npa",
                                    "cdp npa",
                                    "rmanning npa",
                                    "rough_p npa",
                                    "elev_nudge npa",
                                    "uv_nudge npa",
                                    "fluxprc npa",
                                    "fluxevp npa",
                                    "elevmax npa",
                                    "dav_maxmag npa",
                                    "diffmax npa",
                                    "diffmin npa",
                                    "etaic npa",
                                    "tau 2,npa",
                                    "dav 2,npa",
                                    "dav_max 2,npa",
                                    "iadv npa",
                                    "iwater_type npa",
                                    "chi nsa",
                                    "cori nsa",
                                    "cd nsa",
                                    "shapiro nsa",
                                    "dfv nvrt,npa",
                                    "hdif nvrt,npa",
                                    "dfq1 nvrt,npa",
                                    "dfq2 nvrt,npa",
                                    "d2uv 2,nvrt,nsa",
                                    "bcc 2,nvrt,nsa",
                                    "dr_dxy 2,nvrt,nsa",
                                    "sparsem 0:mnei_p,np",
                                    "tr_nudge 10,npa",
                                    "fun_lat 0:2,npa",
                                    "tr_el ntracers,nvrt,nea2",
                                    "tr_nd0 ntracers,nvrt,npa",
                                    "tr_nd ntracers,nvrt,npa",
                                    "trnd_nu1 ntracers,nvrt,npa",
                                    "trnd_nu2 ntracers,nvrt,npa",
                                    "trnd_nu ntracers,nvrt,npa",
                                    "qnon nvrt,npa"};

// Each A line of every dump equals the table for that process's sizes.
void check_state_shapes(int np) {
  for (int r = 0; r < np; ++r) {
    const std::string dump = "outputs/state_" + orvane::rank4(r) + ".txt";
    std::map<std::string, long> size;
    std::map<std::string, std::string> shape;
    size["nproc"] = np;
    for (const auto& l : lines_of(dump)) {
      std::istringstream in(l);
      std::string kind, name, rest;
      in >> kind >> name;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      if (kind == "V" || kind == "R") size[name] = std::atol(rest.c_str());
      if (kind == "A") shape[name] = rest;
    }
    size["ntracers"] = 3;
    size["maxnp"] = std::max(size["nea"], size["npa"]);
    auto dim = [&](const std::string& d) {
      if (d.rfind("max1:", 0) == 0) return "1:" + std::to_string(std::max(1L, size[d.substr(5)]));
      const std::size_t c = d.find(':');
      const std::string lo = c == std::string::npos ? "1" : d.substr(0, c);
      const std::string hi = c == std::string::npos ? d : d.substr(c + 1);
      const long n =
          std::isdigit(static_cast<unsigned char>(hi[0])) ? std::atol(hi.c_str()) : size[hi];
      return lo + ":" + std::to_string(n);
    };
    for (const char* row : kStateShapes) {
      std::istringstream in(row);
      std::string name, dims, want, d;
      in >> name >> dims;
      std::istringstream ds(dims);
      while (std::getline(ds, d, ',')) {
        if (!want.empty()) want += ' ';
        want += dim(d);
      }
      if (shape[name] != want) fault(dump + ": " + name + " is " + shape[name] + ", not " + want);
    }
    for (const char* v : {"rrqst", "srqst", "rstat", "sstat"})
      if (shape[v] != std::to_string(np)) fault(dump + ": " + v + " has " + shape[v] + " entries");
    if (shape["ihydro"] != "-") fault(dump + ": ihydro exists without the non-hydrostatic option");
  }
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

// An 8 x 3 channel of triangles, 4 levels, open at both ends: Flather at the west with a
// salinity history and a 3-D sediment history, node histories with harmonics at the east, a
// tidal potential (hgrid.ll), three sources, two of them in element 20, and a sink.
void write_bnd(bool owners, bool short_elev) {
  orvane_gridgen::Channel c;
  c.nx = 8, c.ny = 3, c.dx = c.dy = 100, c.nvrt = 4;
  c.open_west = c.open_east = true;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  std::ofstream("param.in") << orvane_test::ParamFile().set("if_source", "1").text();
  {
    std::ofstream ll("hgrid.ll");
    ll << "longitudes and latitudes\n48 36\n";
    for (int j = 0; j <= c.ny; ++j)
      for (int i = 0; i <= c.nx; ++i)
        ll << orvane_gridgen::node_id(c, i, j) << ' ' << -70 + 0.01 * i << ' ' << 40 + 0.01 * j
           << '\n';
  }
  const std::string east = short_elev ? "4 1 0 0 0 0 ! elev.th\n"
                                      : "4 5 -5 3 1 0 ! elev2D.th and uv3D.th with harmonics\n"
                                        "M2\n0.5 0\n0.5 10\n0.5 20\n0.5 30\n"
                                        "0.25 2\n"
                                        "M2\n0.1 0 0.2 90\n0.1 0 0.2 90\n0.1 0 0.2 90\n"
                                        "0.1 0 0.2\n360\n"
                                        "1.\n0.5\n";
  std::ofstream("bctides.in") << "boundary set-up start\n1 50.\nK1\n1 0.141565 7.292117e-5 1 30\n"
                                 "1\nM2\n1.405189e-4 1 0\n2\n"
                                 "4 0 -1 2 1 4 ! Flather; salinity and sediment histories\n"
                                 "mean elevation\n0.1\n0.2\n0.3\n0.4\nmean velocity\n"
                                 "0.1 0.1 0.1 0.1\n0.2 0.2 0.2 0.2\n0.3 0.3\n0.3 0.3\n"
                                 "0.4 0.4 0.4 0.4\n12.\n1.\n0.5\n1.\n"
                              << east;
  std::ofstream("SAL_1.th") << (short_elev ? "0 30\n100 31\n" : "0 30 1\n100 31\n2\n200 32 3\n");
  std::ofstream("elev.th") << "0 0.5\n";
  // direct-access records: time, then values that tell their place
  auto records = [](const char* name, int values) {
    std::ofstream f(name, std::ios::binary);
    for (int r = 1; r <= 3; ++r) {
      const float t = float(100 * (r - 1));
      f.write(reinterpret_cast<const char*>(&t), 4);
      for (int k = 1; k <= values; ++k) {
        const float v = float(r) + 0.001f * float(k);
        f.write(reinterpret_cast<const char*>(&v), 4);
      }
    }
  };
  records("SED_3D.th", 4 * 4);
  records("elev2D.th", 4);
  records("uv3D.th", 2 * 4 * 4);
  std::ofstream("source_sink.in") << "3\n1\n20\n20\n\n1\n40\n";
  std::ofstream("vsource.th") << "0 1 2 3\n100 4 5 6\n";
  std::ofstream("msource.th") << "0 10 11 12 30 31 32 0 0 0\n100 13 14 15 33 34 35 0 0 0\n";
  std::ofstream("vsink.th") << "0 -1\n100 -2\n";
  if (owners) {
    // one row of cells per process: every boundary cut
    std::ofstream o("owners.txt");
    for (std::int64_t ie = 1; ie <= orvane_gridgen::element_count(c); ++ie)
      o << (ie - 1) / 16 % 3 << '\n';
  }
}

// The one element with two sources gets one warning line on each process holding it.
void check_bnd(int np) {
  const std::string want =
      orvane::free_format("Two sources in one element (later one used):", 20, 2, 3);
  int holders = 0;
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/nonfatal_" + orvane::rank4(r))) {
      if (l.find("Two sources") == std::string::npos) continue;
      if (l != want) fault("outputs/nonfatal_" + orvane::rank4(r) + ": [" + l + "]");
      ++holders;
    }
  if (holders < 1 || holders > np)
    fault("the two sources of element 20 gave " + std::to_string(holders) + " lines");
}

// ---------------------------------------------------------------- stages 10 to 13
// The run log's last line of stage 9 on the example, where a pre-processing run stops.
constexpr const char* kLastLineBeforeStage10 = " Max. & min. sidelength=  559.0169943749474 250";

// bnd with every option that makes stages 10 and 11 read a file; each file's value a function
// of the global node, so that a value stored at the wrong node shows between process counts.
void write_props(bool owners, bool short_diffmin) {
  write_bnd(owners, false);
  auto p = orvane_test::ParamFile::parse(read_text("param.in"));
  p.set("nonhydro", "1").set("ihydro_region", "1").set("indvel", "-1").set("ishapiro", "-1");
  p.set("ihdif", "1").set("nadv", "0").set("bfric", "0").set("ncor", "1").set("nws", "2");
  p.set("iwindoff", "1").set("ihconsv", "1").set("itur", "3").set("turb_met", "UB");
  p.set("turb_stab", "GA").set("inter_mom", "-1").set("inu_elev", "1").set("inu_uv", "1");
  p.set("inu_TEM", "1").set("inu_SAL", "2").set("itr_met", "3").set("rnday", "1");
  std::ofstream("param.in") << p.text();
  const int nn = 9 * 4, ne = 8 * 3 * 2;
  auto gr3 = [&](const char* name, const std::function<double(int)>& v, int lines) {
    std::ofstream f(name);
    f << name << "\n" << ne << ' ' << nn << '\n';
    for (int g = 1; g <= lines; ++g) f << g << " 0 0 " << orvane_gridgen::num(v(g)) << '\n';
  };
  gr3(
      "hydro_region.gr3", [](int g) { return g % 3 == 0; }, nn);
  gr3(
      "shapiro.gr3", [](int g) { return 0.01 * (g % 7); }, nn);
  gr3(
      "hdif.gr3", [](int g) { return 0.5 + g; }, nn);
  gr3(
      "adv.gr3", [](int g) { return g % 3; }, nn);
  gr3(
      "drag.gr3", [](int g) { return 0.001 + 1e-5 * g; }, nn);
  gr3(
      "windfactor.gr3", [](int g) { return 0.9 + 0.01 * g; }, nn);
  gr3(
      "albedo.gr3", [](int g) { return 0.02 * (g % 10); }, nn);
  gr3(
      "watertype.gr3", [](int g) { return 1 + g % 7; }, nn);
  gr3(
      "diffmin.gr3", [](int g) { return 1e-6 * g; }, short_diffmin ? nn - 1 : nn);
  gr3(
      "diffmax.gr3", [](int g) { return 0.1 + 1e-3 * g; }, nn);
  gr3(
      "krvel.gr3", [](int g) { return g <= 18; }, nn);
  gr3(
      "elev_nudge.gr3", [](int g) { return 1e-4 * (g % 5); }, nn);
  gr3(
      "uv_nudge.gr3", [](int g) { return 2e-4 * (g % 4); }, nn);
  gr3(
      "TEM_nudge.gr3", [](int g) { return 0.05 * (g % 20); }, nn);
  gr3(
      "SAL_nudge.gr3", [](int g) { return 0.5 + 0.01 * g; }, nn);
  {
    std::ofstream t("tvd.prop");
    for (int k = 1; k <= ne; ++k) t << k << ' ' << (k % 4 == 0 ? 0 : 1) << '\n';
  }
  // SAL_nu.in is only opened here: one record of time 0 suffices.
  std::ofstream nu("SAL_nu.in", std::ios::binary);
  const std::int32_t len = 4;
  const float t0 = 0;
  nu.write(reinterpret_cast<const char*>(&len), 4);
  nu.write(reinterpret_cast<const char*>(&t0), 4);
  nu.write(reinterpret_cast<const char*>(&len), 4);
}

// The example with ipre = 1 and without the files the stages after the stop would read.
bool write_estuary_pre() {
  if (!write_estuary("ipre=1")) return false;
  for (const char* f : {"rough.gr3", "diffmin.gr3", "diffmax.gr3", "tvd.prop"}) fs::remove(f);
  return true;
}

// A pre-processing run: its line on standard output, the two grid files of write_obe, and a
// run log flushed to the last line before the stop.
void check_pre() {
  const auto out = lines_of("out.txt");
  if (std::count(out.begin(), out.end(), " Pre-processing completed successfully!") != 1)
    fault("out.txt does not hold the pre-processing line once");
  for (const char* f : {"sidecenters.bp", "centers.bp"}) {
    std::error_code ec;
    if (!fs::exists(f) || fs::file_size(f, ec) == 0) fault(std::string(f) + " is missing or empty");
  }
  const auto log = lines_of("mirror.out");
  if (log.empty() || log.back() != kLastLineBeforeStage10)
    fault("mirror.out does not end with [" + std::string(kLastLineBeforeStage10) + "]");
}

// R lines of one name in every dump of a run directory, per rank.
std::vector<std::vector<std::string>> r_lines(const std::string& dir, const std::string& name) {
  std::vector<std::vector<std::string>> r;
  for (int rank = 0;; ++rank) {
    const auto l = lines_of(dir + "/outputs/state_" + orvane::rank4(rank) + ".txt");
    if (l.empty()) break;
    auto& mine = r.emplace_back();
    for (const auto& x : l)
      if (x.rfind("R " + name + " ", 0) == 0) mine.push_back(x.substr(name.size() + 3));
  }
  return r;
}

// Stage 13 on every process: the two Kriging lines of each warning file, the run log's last
// line, and one positive capacity mxnbt on every rank.
void check_upto13(int np) {
  for (int r = 0; r < np; ++r) {
    const auto w = lines_of("outputs/nonfatal_" + orvane::rank4(r));
    if (w.size() < 2 || w[w.size() - 2] != " Max. # of Kriging points =            3" ||
        w.back() != " Max. error in inverting Kriging maxtrice=  0")
      fault("outputs/nonfatal_" + orvane::rank4(r) + " does not end with the Kriging lines");
  }
  const auto log = lines_of("mirror.out");
  if (log.empty() || log.back() != " done init (1)...")
    fault("mirror.out does not end with done init (1)...");
  const auto cap = r_lines(".", "mxnbt");
  if (int(cap.size()) != np) fault("not one dump per process");
  for (const auto& c : cap)
    if (c.size() != 1 || c[0] != cap[0][0] || std::atol(c[0].c_str()) <= 0)
      fault("R mxnbt differs between ranks or is not positive");
}

// ---------------------------------------------------------------- Kriging matrices
// A 12 x 6 channel of unit cells, triangles and quadrilaterals, at the origin (absolute
// coordinates far from it would worsen the systems' conditioning), open at the west, with a
// Kriging matrix for every element; the owners cut the channel in stripes.
void write_krig(bool owners) {
  orvane_gridgen::Channel c;
  c.nx = 12, c.ny = 6, c.nvrt = 4;
  c.cells = orvane_gridgen::Cells::mixed;
  c.depth_x = -0.1;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  std::ofstream("param.in") << orvane_test::ParamFile().set("inter_mom", "1").text();
  std::ofstream("bctides.in") << "no forcing\n0 50.\n0\n1\n" << c.ny + 1 << " 0 0 0 0 0\n";
  const int nn = (c.nx + 1) * (c.ny + 1);
  const auto ne = orvane_gridgen::element_count(c);
  for (const auto& [name, v] : {std::pair{"drag.gr3", 0.0025}, std::pair{"diffmin.gr3", 1e-6},
                                std::pair{"diffmax.gr3", 1.0}}) {
    std::ofstream f(name);
    f << name << "\n" << ne << ' ' << nn << '\n';
    for (int g = 1; g <= nn; ++g) f << g << " 0 0 " << v << '\n';
  }
  std::ofstream t("tvd.prop");
  for (std::int64_t k = 1; k <= ne; ++k) t << k << " 1\n";
  if (owners) {
    std::ofstream o("owners.txt");
    for (std::int64_t ie = 1; ie <= ne; ++ie) o << ((ie - 1) / 5) % 3 << '\n';
  }
}

// Every warning file holds the two Kriging lines, the inversion error small.
void check_krig(int np) {
  for (int r = 0; r < np; ++r) {
    const std::string f = "outputs/nonfatal_" + orvane::rank4(r);
    const auto w = lines_of(f);
    const auto has = [&](const std::string& head) {
      return std::find_if(w.begin(), w.end(),
                          [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    };
    const auto pts = has(" Max. # of Kriging points =");
    const auto err = has(" Max. error in inverting Kriging maxtrice=");
    if (pts == w.end() || err == w.end()) {
      fault(f + " does not hold the Kriging lines");
      continue;
    }
    const double e = std::atof(err->substr(err->find('=') + 1).c_str());
    if (!(e >= 0 && e < 1e-12)) fault(f + ": inversion error " + *err);
  }
}

// The example's run length (0.5 days of 100 s steps) and element count.
constexpr int kEstuarySteps = 432;
constexpr int kEstuaryElements = 320;

// A whole initialisation: the run log holds its last line with the first and last step.
void check_run() {
  const auto log = lines_of("mirror.out");
  const std::string want = orvane::free_format("time stepping begins...", 1, kEstuarySteps);
  if (std::find(log.begin(), log.end(), want) == log.end())
    fault("mirror.out does not hold [" + want + "]");
}

// The probe's dump of step 2 after stage 3 on every process: its header and the time.
void check_steps(int np) {
  for (int r = 0; r < np; ++r) {
    const std::string f = "outputs/state_" + orvane::rank4(r) + ".txt";
    const auto l = lines_of(f);
    const std::string head =
        "stage 15 step 2 through 3 nproc " + std::to_string(np) + " rank " + std::to_string(r);
    if (l.empty() || l[0] != head) fault(f + " does not begin with [" + head + "]");
    if (std::find(l.begin(), l.end(), "V time_stamp 2.0000000000000000e+02") == l.end())
      fault(f + " does not hold [V time_stamp 200]");
  }
}

// ---------------------------------------------------------------- stage 13 of the step
// The closed channel of the baroclinic check: 8 x 3 cells of 100 m x 80 m, 10 m deep at the
// west end, 1 cm deeper per metre east, six S levels, temperature 20 + x / 100.
orvane_gridgen::Channel baroclinic_channel() {
  orvane_gridgen::Channel c;
  c.nx = 8, c.ny = 3, c.dx = 100, c.dy = 80, c.nvrt = 6;
  c.open_west = c.open_east = false;
  c.depth0 = 10, c.depth_x = 0.01;
  return c;
}
constexpr double kBaroEosA = -0.2, kBaroDtdx = 0.01;

// A grid-layout file of the channel: the title of the example's file, then "j x y value(x)".
void write_node_file(const std::string& name, const orvane_gridgen::Channel& c,
                     const std::function<double(double)>& value) {
  const auto old = lines_of(name);
  std::ofstream f(name);
  f << (old.empty() ? name : old[0]) << '\n'
    << orvane_gridgen::element_count(c) << ' ' << (c.nx + 1) * (c.ny + 1) << '\n';
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      f << orvane_gridgen::node_id(c, i, j) << ' ' << orvane_gridgen::num(x) << ' '
        << orvane_gridgen::num(y) << ' ' << orvane_gridgen::num(value(x)) << '\n';
    }
}

// The example's inputs on a channel, with param.in keys changed by `edits` (as for estuary@)
// and the temperature temp(x); false when the example could not be copied.
bool write_channel_run(const orvane_gridgen::Channel& c, const std::string& edits,
                       const std::function<double(double)>& temp, bool owners) {
  if (!write_estuary(edits)) return false;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  std::ofstream("bctides.in") << "closed channel\n0 50.\n0\n0\n";
  // every per-node file with the value of the example's first node
  for (const char* f : {"rough.gr3", "diffmin.gr3", "diffmax.gr3", "salt.ic", "SED_hvar_1.ic",
                        "bedthick.ic", "bed_frac_1.ic"}) {
    const auto l = lines_of(f);
    std::istringstream first(l.size() > 2 ? l[2] : "1 0 0 0");
    double n, x, y, v = 0;
    first >> n >> x >> y >> v;
    write_node_file(f, c, [v](double) { return v; });
  }
  write_node_file("temp.ic", c, temp);
  for (const char* f : {"fluxflag.prop", "tvd.prop"}) {
    std::ofstream o(f);
    for (std::int64_t ie = 1; ie <= orvane_gridgen::element_count(c); ++ie) o << ie << " 1\n";
  }
  if (owners) {
    std::ofstream o("owners.txt");
    for (std::int64_t ie = 1; ie <= orvane_gridgen::element_count(c); ++ie)
      o << (ie * 5) % 3 << '\n';
  }
  return true;
}

bool write_baroclinic(bool owners) {
  return write_channel_run(
      baroclinic_channel(),
      "ibcc=0@nrampbc=0@ieos_type=1@eos_a=-0.2@eos_b=1000@hw_depth=1e6@"
      "ibcc_mean=0@ic_TEM=1",
      [](double x) { return 20 + kBaroDtdx * x; }, owners);
}

// A closed 6 x 3 channel of triangles and quadrilaterals, non-hydrostatic.
bool write_nonhydro_mixed() {
  orvane_gridgen::Channel c = baroclinic_channel();
  c.nx = 6, c.cells = orvane_gridgen::Cells::mixed;
  return write_channel_run(
      c, "nonhydro=1@ihydro_region=0", [](double) { return 15; }, false);
}

std::vector<double> field_values(const std::string& line, const std::string& name) {
  std::vector<double> v;
  const std::size_t p = line.find(' ' + name + '=');
  if (p == std::string::npos) return v;
  std::istringstream in(line.substr(p + name.size() + 2));
  std::string item;
  std::getline(in, item, ' ');
  std::istringstream items(item);
  while (std::getline(items, item, ',')) v.push_back(std::strtod(item.c_str(), nullptr));
  return v;
}

// Away from the end walls the gradient is eos_a dT/dx at every prism above the bed, and bcc
// its integral from the surface.
void check_baroclinic(int np) {
  const orvane_gridgen::Channel c = baroclinic_channel();
  const double grad = kBaroEosA * kBaroDtdx, xmax = c.nx * c.dx;
  const auto elems = orvane_gridgen::elements(c);
  int elements = 0, sides = 0;
  for (int r = 0; r < np; ++r) {
    const std::string f = "outputs/state_" + orvane::rank4(r) + ".txt";
    for (const auto& l : lines_of(f)) {
      if (l.rfind("E ", 0) == 0) {
        const auto d = field_values(l, "dr_dxy");
        if (d.empty()) continue;
        const long e = std::atol(l.c_str() + 2);
        int on_wall_x0 = 0, on_wall_x1 = 0;
        for (int n : elems[std::size_t(e - 1)]) {
          const double x = ((n - 1) % (c.nx + 1)) * c.dx;
          on_wall_x0 += x == 0, on_wall_x1 += x == xmax;
        }
        if (on_wall_x0 >= 2 || on_wall_x1 >= 2) continue;
        ++elements;
        for (std::size_t k = 1; 2 * k + 1 < d.size(); ++k)
          if (std::abs(d[2 * k] - grad) > 1e-12 || std::abs(d[2 * k + 1]) > 1e-12)
            fault(f + ": element " + std::to_string(e) + " level " + std::to_string(k + 1) +
                  ": dr_dxy " + std::to_string(d[2 * k]) + " " + std::to_string(d[2 * k + 1]));
      } else if (l.rfind("S ", 0) == 0) {
        const auto b = field_values(l, "bcc"), z = field_values(l, "zs"),
                   x = field_values(l, "xcj");
        if (b.empty() || z.empty() || x.empty() || x[0] < c.dx || x[0] > xmax - c.dx) continue;
        ++sides;
        for (std::size_t k = 0; k < z.size(); ++k) {
          const double want = -9.81e-3 * grad * (z.back() - z[k]);
          if (std::abs(b[2 * k] - want) > 1e-13 || std::abs(b[2 * k + 1]) > 1e-13)
            fault(f + ": side line [" + l.substr(0, 12) + "] level " + std::to_string(k + 1));
        }
      }
    }
  }
  if (elements == 0 || sides == 0) fault("no element or side of the check in the dumps");
}

// A side and its two pairs of neighbours, the pairs in a fixed order.
std::string side_key(const std::string& line, std::string& side) {
  std::istringstream in(line);
  long s = 0, a[4] = {};
  in >> s >> a[0] >> a[1] >> a[2] >> a[3];
  side = std::to_string(s);
  std::string p = std::to_string(a[0]) + ' ' + std::to_string(a[1]);
  std::string q = std::to_string(a[2]) + ' ' + std::to_string(a[3]);
  if (q < p) std::swap(p, q);
  return p + " | " + q;
}

// The ranks' isidenei2 lines together in each run (copies of a side agreeing), the same in
// both runs.
int compare_pairs(const std::string& dir1, const std::string& dir2) {
  std::map<std::string, std::string> runs[2];
  const std::string dirs[2] = {dir1, dir2};
  for (int k = 0; k < 2; ++k) {
    const auto ranks = r_lines(dirs[k], "isidenei2");
    if (ranks.empty()) fault(dirs[k] + ": no dumps");
    for (const auto& lines : ranks)
      for (const auto& l : lines) {
        std::string side;
        const std::string pairs = side_key(l, side);
        const auto [it, fresh] = runs[k].emplace(side, pairs);
        if (!fresh && it->second != pairs)
          fault(dirs[k] + ": side " + side + " differs between ranks");
      }
  }
  if (runs[0].empty()) fault("no isidenei2 lines");
  for (int k = 0; k < 2; ++k)
    for (const auto& [side, pairs] : runs[k]) {
      const auto it = runs[1 - k].find(side);
      if (it == runs[1 - k].end())
        fault("side " + side + " of " + dirs[k] + " missing in " + dirs[1 - k]);
      else if (it->second != pairs)
        fault("side " + side + ": " + pairs + " | " + it->second);
    }
  if (faults == 0) std::printf("same\n");
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- forcing stages of the step
// The example with every forcing the first stages of the step serve: tidal potential of two
// species (hgrid.ll), an M2 tide and uv3D.th velocities at the sea, flux.th inflow at the head,
// nws 4 wind and pressure per node from wind.th, a source in element 100 (beside element 98 of
// another process in the owner table) and a sink in element 101. Every value tells its node,
// level and record.
constexpr int kEstuaryNodes = 205, kEstuaryLevels = 10, kForcingRecords = 8;
constexpr int kForcingSource = 100;

bool write_forcing(bool owners) {
  if (!write_estuary("nws=4@wtiminc=100@nrampwind=1@drampwind=1@iwindoff=0@if_source=1"
                     "@nramp_ss=1@dramp_ss=1@nramp=1@dramp=0.01"))
    return false;
  std::ofstream("bctides.in") << "forcing run start\n2 50.\nK1\n1 0.141565 7.292117e-5 1 30\nM2\n"
                                 "2 0.242334 1.405189e-4 1 60\n1\nM2\n1.405189025e-4 1. 0.\n2\n"
                                 "5 3 4 2 2 0 ! sea: M2 tide, velocities from uv3D.th\nM2\n"
                                 "0.5 0.\n0.5 10.\n0.5 20.\n0.5 30.\n0.5 40.\n12.\n1.\n30.\n1.\n"
                                 "5 0 1 2 2 0 ! head: discharge from flux.th\n15.\n1.\n0.\n1.\n";
  {
    std::ofstream ll("hgrid.ll");
    ll << "longitudes and latitudes\n320 205\n";
    for (int k = 1; k <= kEstuaryNodes; ++k)
      ll << k << ' ' << -70 + 0.005 * ((k - 1) % 41) << ' ' << 40 + 0.002 * ((k - 1) / 41) << '\n';
  }
  std::ofstream flux("flux.th"), wind("wind.th"), vsrc("vsource.th"), msrc("msource.th"),
      vsnk("vsink.th");
  std::ofstream uv("uv3D.th", std::ios::binary);
  for (int r = 0; r < kForcingRecords; ++r) {
    const std::string t = std::to_string(100 * r);
    flux << t << ' ' << -100 - 10 * r << '\n';
    vsrc << t << ' ' << 2 + 0.5 * r << '\n';
    msrc << t << ' ' << 10 + r << ' ' << 5 << ' ' << 0.01 * r << '\n';
    vsnk << t << ' ' << -1 - 0.25 * r << '\n';
    // u, v and p of every node, ten values a line
    wind << t;
    int n = 0;
    for (int c = 0; c < 3; ++c)
      for (int k = 1; k <= kEstuaryNodes; ++k) {
        const double v = c == 2 ? 101000 + k + 10 * r : (c == 0 ? 5 : -3) + 0.01 * k + 0.5 * r;
        wind << (n++ % 10 == 0 ? '\n' : ' ') << orvane_gridgen::num(v);
      }
    wind << '\n';
    const float tr = float(100 * r);
    uv.write(reinterpret_cast<const char*>(&tr), 4);
    for (int node = 1; node <= 5; ++node)
      for (int k = 1; k <= kEstuaryLevels; ++k)
        for (int c = 0; c < 2; ++c) {
          const float v = float((c == 0 ? 1 : -1) * (0.01 * node + 0.001 * k + 0.1 * r));
          uv.write(reinterpret_cast<const char*>(&v), 4);
        }
  }
  std::ofstream("source_sink.in") << "1\n" << kForcingSource << "\n\n1\n101\n";
  if (owners) {
    std::ofstream o("owners.txt");
    for (int ie = 1; ie <= kEstuaryElements; ++ie) o << ((ie - 1) / 7) % 3 << '\n';
  }
  return true;
}

// The source element is held as a ghost somewhere when the run had three processes, and every
// process that holds it has its discharge.
void check_forcing(int np) {
  const std::string e = "E " + std::to_string(kForcingSource) + " ";
  int ghosts = 0, holders = 0;
  bool dumped = false;  // the dumps hold the discharges
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/state_" + orvane::rank4(r) + ".txt")) {
      dumped = dumped || l.find("vsource_e=") != std::string::npos;
      if (l.rfind(e, 0) != 0) continue;
      ++holders;
      ghosts += l.compare(e.size(), 1, "g") == 0;
      const auto at = l.find("vsource_e=");
      if (at == std::string::npos || std::atof(l.c_str() + at + 10) <= 0)
        fault("rank " + std::to_string(r) + ": element " + std::to_string(kForcingSource) +
              " without its discharge: " + l);
    }
  if (!dumped) return;
  if (holders == 0) fault("no dump holds the source element");
  if (np == 3 && ghosts == 0) fault("the source element is a ghost on no process");
}

// ---------------------------------------------------------------- steps through stage 11
// A closed 20 x 8 basin of triangles and quadrilaterals over a bed sloping both ways, 10
// levels, a stratified ts.ic, the two-equation closure and the bi-Laplacian viscosity; the
// example's sediment.in; with owners, stripes of three elements dealt round three processes.
void write_closure_steps(bool owners) {
  orvane_gridgen::Channel c;
  c.nx = 20, c.ny = 8, c.dx = c.dy = 100, c.nvrt = 10;
  c.cells = orvane_gridgen::Cells::mixed;
  c.open_west = c.open_east = false;
  c.depth0 = 3, c.depth_x = 0.004, c.depth_y = 0.01;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text(c);
  orvane_test::ParamFile p;
  p.set("indvel", "1").set("ihorcon", "2").set("hvis_coef0", "0.02").set("itur", "3");
  p.set("turb_met", "KL").set("turb_stab", "KC").set("ic_TEM", "2").set("ic_SAL", "2");
  std::ofstream("param.in") << p.text();
  std::ofstream("bctides.in") << "closed basin\n0 50.\n0\n0\n";
  const long ne = orvane_gridgen::element_count(c);
  const int nn = (c.nx + 1) * (c.ny + 1);
  auto gr3 = [&](const char* name, double v) {
    std::ofstream f(name);
    f << name << '\n' << ne << ' ' << nn << '\n';
    for (int g = 1; g <= nn; ++g) f << g << " 0 0 " << orvane_gridgen::num(v) << '\n';
  };
  gr3("drag.gr3", 0.0025);
  gr3("diffmin.gr3", 1e-6);
  gr3("diffmax.gr3", 1);
  gr3("SED_hvar_1.ic", 0);
  gr3("bedthick.ic", 1);
  gr3("bed_frac_1.ic", 1);
  {
    std::ofstream t("tvd.prop");
    for (long k = 1; k <= ne; ++k) t << k << " 1\n";
  }
  // Warm, fresh water over cold salt water, the step at 5 m depth.
  std::ofstream("ts.ic") << "5\n1 -40 8 32\n2 -10 9 31\n3 -6 12 28\n4 -4 16 24\n5 0 18 20\n";
  const fs::path src = fs::path(ORVANE_SOURCE_DIR) / "examples" / "estuary" / "sediment.in";
  std::error_code ec;
  fs::copy_file(src, "sediment.in", fs::copy_options::overwrite_existing, ec);
  if (owners) {
    std::ofstream o("owners.txt");
    for (long ie = 1; ie <= ne; ++ie) o << ((ie - 1) / 3) % 3 << '\n';
  }
}

// The probe's --flow rotation:0.001 on that basin (every node wet, 100 m cells, bounding box
// centre (1000, 400)): at every level of every node u = -0.001 (y - 400), v = 0.001 (x - 1000)
// by its global number.
void check_flow_rotation(int np) {
  int seen = 0;
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/state_" + orvane::rank4(r) + ".txt")) {
      if (l.rfind("N ", 0) != 0) continue;
      std::istringstream in(l.substr(2));
      long g = 0;
      std::string where, field;
      in >> g >> where;
      const double x = 100.0 * ((g - 1) % 21), y = 100.0 * ((g - 1) / 21);
      while (in >> field) {
        const std::size_t eq = field.find('=');
        const std::string name = field.substr(0, eq);
        const double want = name == "uu2" ? -0.001 * (y - 400) : 0.001 * (x - 1000);
        std::istringstream vs(field.substr(eq + 1));
        std::string v;
        while (std::getline(vs, v, ','))
          if (std::fabs(std::atof(v.c_str()) - want) > 1e-15) {
            fault("node " + std::to_string(g) + " " + name + " " + v);
            return;
          }
        ++seen;
      }
    }
  if (seen < 2 * 21 * 9) fault("the dumps hold " + std::to_string(seen) + " node velocity fields");
}

// Each step logged the closure's and the viscosity's lines: three of each after three steps.
void check_closure_steps() {
  const auto log = lines_of("mirror.out");
  for (const char* line : {" done MYG-UB two-eq...", " done horizontal viscosity... "}) {
    const auto n = std::count(log.begin(), log.end(), std::string(line));
    if (n != 3)
      fault("mirror.out holds [" + std::string(line) + "] " + std::to_string(n) + " times");
  }
}

// ---------------------------------------------------------------- momentum advection (stage 12)
// The closure basin (2000 m by 800 m, cells of 100 m) and three ways to own it on three
// processes: stripes of three columns dealt round, so that the feet of flows along the basin
// cross one and two interfaces; or a ring 300 m wide along the walls (rank 0) around two
// halves of the middle, so that feet cross interfaces, but none while it slides along a wall
// (a trajectory handed on in the middle of a slide goes on with the velocity of its sub-step).
constexpr double kAdvectNudge = 0.01;  // btrack_nudge of these set-ups [-]
enum class AdvectOwners { none, columns, ring };

void write_advect_basin(AdvectOwners owners,
                        const std::vector<std::pair<const char*, std::string>>& keys) {
  write_closure_steps(false);
  auto p = orvane_test::ParamFile::parse(read_text("param.in"));
  // Room for a record of every side and level in the hand-on.
  p.set("btrack_nudge", orvane_gridgen::num(kAdvectNudge)).set("s1_mxnbt", "1");
  for (const auto& [k, v] : keys) p.set(k, v);
  std::ofstream("param.in") << p.text();
  orvane_gridgen::Channel c;
  c.nx = 20, c.ny = 8, c.dx = c.dy = 100, c.cells = orvane_gridgen::Cells::mixed;
  const long ne = orvane_gridgen::element_count(c);
  const int nn = (c.nx + 1) * (c.ny + 1);
  for (const char* name : {"krvel.gr3", "adv.gr3"}) {
    std::ofstream f(name);
    f << name << '\n' << ne << ' ' << nn << '\n';
    for (int g = 1; g <= nn; ++g) f << g << " 0 0 0\n";
  }
  if (owners == AdvectOwners::none) return;
  std::ofstream o("owners.txt");
  for (const auto& el : orvane_gridgen::elements(c)) {
    double xs = 0, ys = 0;
    for (int n : el) {
      xs += 100.0 * ((n - 1) % (c.nx + 1)) / double(el.size());
      ys += 100.0 * ((n - 1) / (c.nx + 1)) / double(el.size());
    }
    const bool wall = xs < 300 || xs > 1700 || ys < 300 || ys > 500;
    o << (owners == AdvectOwners::columns ? int(xs / 300) % 3
          : wall                          ? 0
          : xs < 1000                     ? 1
                                          : 2)
      << '\n';
  }
}

// Linear flows u = alpha (x - x_s), v = w = 0 from the probe's --flow linear:A,B (B = alpha):
// traced back toward x_s in Euler sub-steps of h from the nudged start x0, with the side's own
// velocity u_j in the first, a foot has the velocity (u(x0) - alpha h u_j) (1 - alpha h)^(ndt - 1).
struct LinearRow {
  double dt, dtb_min, dtb_max, alpha;
  int ndt;              // by hand: max(min(4 trunc(dt alpha), dt / dtb_min), dt / dtb_max)
  double velmin;        // velmin_btrack: the rows with slow sides check only those
  bool mode0, crosses;  // nadv 0 (adv.gr3 all 0); some foot lies beyond the ghost elements
};
const LinearRow kLinearRows[] = {
    {100, 10, 50, 0.017, 4, 1e-4, false, true},   // 1: the 4 sub-steps of 25 s
    {100, 10, 50, 0.05, 10, 1e-4, false, true},   // 2: the shortest sub-steps
    {100, 5, 100, 0.031, 12, 1e-4, false, true},  // 3: inside the bounds
    {100, 10, 50, 1e-4, 2, 1e-4, false, false},   // 4: the longest sub-steps
    {100, 10, 50, 0.017, 4, 0.3, false, true},    // 5: slow sides at x = 1000
    {100, 10, 50, 0.017, 4, 1e-4, true, true},    // 6: mode 0
};

const LinearRow* linear_row(const std::string& setup) {
  const std::string stem = "advect_linear_";
  if (setup.rfind(stem, 0) != 0) return nullptr;
  const int n = std::atoi(setup.c_str() + stem.size());
  return n >= 1 && n <= int(std::size(kLinearRows)) ? &kLinearRows[n - 1] : nullptr;
}

void write_advect_linear(const LinearRow& r, bool owners) {
  write_advect_basin(owners ? AdvectOwners::columns : AdvectOwners::none,
                     {{"dt", orvane_gridgen::num(r.dt)},
                      {"dtb_min", orvane_gridgen::num(r.dtb_min)},
                      {"dtb_max", orvane_gridgen::num(r.dtb_max)},
                      {"velmin_btrack", orvane_gridgen::num(r.velmin)},
                      {"nadv", r.mode0 ? "0" : "1"}});
}

// The fields of the resident lines of one kind in every dump, by global number.
using EntityFields = std::map<long, std::map<std::string, std::vector<double>>>;
EntityFields resident_fields(char kind, int np) {
  EntityFields f;
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/state_" + orvane::rank4(r) + ".txt")) {
      if (l.size() < 2 || l[0] != kind || l[1] != ' ') continue;
      std::istringstream in(l.substr(2));
      long g = 0;
      std::string where, field;
      in >> g >> where;
      if (where != "r") continue;
      while (in >> field) {
        const std::size_t eq = field.find('=');
        auto& v = f[g][field.substr(0, eq)];
        v.clear();
        std::istringstream vs(field.substr(eq + 1));
        std::string x;
        while (std::getline(vs, x, ',')) v.push_back(std::atof(x.c_str()));
      }
    }
  return f;
}

// How often mirror.out holds a line that begins with `start`.
long mirror_count(const std::string& start) {
  const auto log = lines_of("mirror.out");
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

void check_advect_linear(const LinearRow& r, int np) {
  const auto sides = resident_fields('S', np);
  const auto elems = resident_fields('E', np);
  const double h = r.dt / r.ndt;
  long checked = 0;
  double x_s = std::nan("");
  for (const auto& [g, f] : sides) {
    const auto& u = f.at("su2");
    // The dumped start flow is the row's: x - u / alpha the same at every side.
    if (std::isnan(x_s)) x_s = f.at("xcj")[0] - u[0] / r.alpha;
    if (std::fabs(f.at("xcj")[0] - u[0] / r.alpha - x_s) > 1e-6) {
      fault("side " + std::to_string(g) + ": su2 is not linear with slope " +
            orvane_gridgen::num(r.alpha));
      return;
    }
    const auto& sd = f.at("sdbt");
    const double xj = f.at("xcj")[0],
                 x0 = (1 - kAdvectNudge) * xj +
                      kAdvectNudge * elems.at(long(f.at("isdel")[0])).at("xctr")[0];
    for (std::size_t k = 0; k < u.size(); ++k) {
      const double uj = u[k];
      double want = r.alpha * (x0 - xj) + uj - r.alpha * h * uj;
      want *= std::pow(1 - r.alpha * h, r.ndt - 1);
      const bool slow = std::fabs(uj) <= r.velmin;
      if (r.velmin > 1e-3 && !slow) continue;
      if (slow || r.mode0) want = uj;
      if (std::fabs(sd[2 * k] - want) > 1e-12 || sd[2 * k + 1] != 0) {
        fault("side " + std::to_string(g) + " level " + std::to_string(k + 1) + ": sdbt " +
              orvane_gridgen::num(sd[2 * k]) + ", closed form " + orvane_gridgen::num(want));
        return;
      }
      // A slow side's bounds have no width.
      const auto& b = f.at("swild98");
      if (slow && (b[4 * k] != uj || b[4 * k + 1] != uj || b[4 * k + 2] != 0 || b[4 * k + 3] != 0))
        fault("side " + std::to_string(g) + ": the bounds of a slow side have a width");
      ++checked;
    }
  }
  if (checked == 0) fault("no side checked");
  const long started = mirror_count(" starting inter-subdomain btrack");
  if (np == 1 ? started != 0 : (r.crosses && started != 1))
    fault("mirror.out: " + std::to_string(started) + " starts of inter-subdomain btrack");
}

// A solid-body rotation through three steps: per step one line of the backtracking's end, with
// ELAD its 15 passes, at three processes the hand-on between them.
void check_advect_rot(const std::string& variant, int np) {
  const long steps = 3;
  const bool euler = variant == "euler";
  const long elad = mirror_count(" ELAD, max over/undershoot=");
  if (elad != (variant == "elad" ? 15 * steps : 0))
    fault("mirror.out holds " + std::to_string(elad) + " ELAD lines");
  if (mirror_count(" done backtracking") != (euler ? 0 : steps))
    fault("mirror.out: not one line of the backtracking's end per step");
  const long started = mirror_count(" starting inter-subdomain btrack");
  if (!euler && (np == 1 ? started != 0 : started != steps))
    fault("mirror.out: " + std::to_string(started) + " starts of inter-subdomain btrack");
}

// ---------------------------------------------------------------- stages 14 and 16 of the step
// Closed basins of the dynamics checks, the example's inputs without wind or tide, run by the
// probe with --levels through stage 16.

// Lakes at rest at 0.5 m: 10 x 4 cells of 100 m over a bed from 2 m (west) to 10 m (east),
// eight S levels, the two-equation closure, the bi-Laplacian viscosity, the filter, Coriolis
// and log-law drag; by backtracking or in Eulerian form. Stratified: a flat 10 m bed, ts.ic
// in z only, baroclinic.
bool write_lake(bool euler, bool strat) {
  orvane_gridgen::Channel c;
  c.nx = 10, c.ny = 4, c.dx = c.dy = 100, c.nvrt = 8;
  c.open_west = c.open_east = false;
  c.depth0 = strat ? 10 : 2, c.depth_x = strat ? 0 : 0.008;
  std::string edits =
      "itur=3@ihorcon=2@hvis_coef0=0.025@ishapiro=1@shapiro=0.5@ncor=0@coriolis=1e-4@bfric=1@"
      "ic_elev=1@nws=0@nramp=0@iupwind_mom=";
  edits += euler ? "1" : "0";
  edits += strat ? "@ibcc=0@nrampbc=0@ibcc_mean=0@ic_TEM=2@ic_SAL=2" : "@ibcc=1";
  if (!write_channel_run(
          c, edits, [](double) { return 15; }, false))
    return false;
  write_node_file("elev.ic", c, [](double) { return 0.5; });
  if (strat) std::ofstream("ts.ic") << "4\n1 -12 8 34\n2 -6 10 32\n3 -3 14 28\n4 1 18 24\n";
  return true;
}

// |eta2 - 0.5|, |u|, |v| and |w| below 1e-12 everywhere after the run.
void check_lake(int np) {
  int seen = 0;
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/state_" + orvane::rank4(r) + ".txt")) {
      if (l.size() < 2 || l[1] != ' ' || (l[0] != 'N' && l[0] != 'S' && l[0] != 'E')) continue;
      for (const char* name : {"eta2", "su2", "sv2", "we"})
        for (double v : field_values(l, name)) {
          const double off = std::string(name) == "eta2" ? v - 0.5 : v;
          ++seen;
          if (!(std::fabs(off) < 1e-12)) {
            fault(l.substr(0, l.find(' ', 2)) + " " + name + " " + orvane_gridgen::num(v));
            return;
          }
        }
    }
  if (seen == 0) fault("the dumps hold no eta2, su2, sv2 or we");
}

// The standing wave: L = 1000 m, H = 10 m, 40 x 2 cells of 25 m, eta = 0.01 cos(pi x / L),
// dt = T / 100 with T = 2 L / sqrt(g H), no drag or viscosity to speak of. Momentum advection
// in Eulerian form: the backtracking's feet take their velocities through the node values,
// which smooth a mode of 40 cells by some 5% a period (with the wave's tiny displacements the
// Eulerian terms are of second order).
constexpr double kWaveL = 1000, kWaveH = 10, kWaveAmp = 0.01, kWaveG = 9.81;
double wave_period() {
  return 2 * kWaveL / std::sqrt(kWaveG * kWaveH);
}
orvane_gridgen::Channel wave_channel() {
  orvane_gridgen::Channel c;
  c.nx = 40, c.ny = 2, c.dx = c.dy = 25, c.nvrt = 12, c.ivcor = 1;
  c.open_west = c.open_east = false;
  c.depth0 = kWaveH;
  return c;
}
bool write_wave(double theta, bool filter, bool owners) {
  const orvane_gridgen::Channel c = wave_channel();
  const double dt = wave_period() / 100;
  std::string edits =
      "ibcc=1@itur=0@dfv0=1e-6@dfh0=1e-6@ihorcon=0@ncor=0@coriolis=0@bfric=1@ic_elev=1@nws=0@"
      "nramp=0@iupwind_mom=1@tolerance=1e-12@rnday=0.02@shapiro=0.5@thetai=" +
      orvane_gridgen::num(theta) + "@dt=" + orvane_gridgen::num(dt) +
      "@ishapiro=" + (filter ? "1" : "0");
  if (!write_channel_run(
          c, edits, [](double) { return 15; }, false))
    return false;
  // The drag of any roughness holds the bed level at rest: a bed layer of 2 cm keeps the water
  // it holds back small. Then ten even layers.
  {
    std::ofstream v("vgrid.in");
    v << "1\n" << c.nvrt << '\n';
    for (int g = 1; g <= (c.nx + 1) * (c.ny + 1); ++g) {
      v << g << " 1 -1 -0.998";
      for (int k = 1; k <= 10; ++k) v << ' ' << orvane_gridgen::num(-1 + 0.1 * k);
      v << '\n';
    }
  }
  // A bed smooth enough that drag takes almost nothing (the sediment model needs a roughness).
  write_node_file("rough.gr3", c, [](double) { return 1e-9; });
  write_node_file("elev.ic", c,
                  [](double x) { return kWaveAmp * std::cos(std::numbers::pi * x / kWaveL); });
  if (owners) {
    // Stripes of five columns dealt round three processes: every interface crosses the wave.
    std::ofstream o("owners.txt");
    for (std::int64_t ie = 1; ie <= orvane_gridgen::element_count(c); ++ie)
      o << ((ie - 1) / 2 % c.nx / 5) % 3 << '\n';
  }
  return true;
}

// Node and side weights of the wave channel by global number: a third of each element's area.
struct WaveWeights {
  std::vector<double> node, elem, x;  // index global number - 1
};
WaveWeights wave_weights() {
  const orvane_gridgen::Channel c = wave_channel();
  WaveWeights w;
  const int nn = (c.nx + 1) * (c.ny + 1);
  w.node.assign(nn, 0), w.x.assign(nn, 0);
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      w.x[orvane_gridgen::node_id(c, i, j) - 1] = x;
    }
  for (const auto& e : orvane_gridgen::elements(c)) {
    const double a = 0.5 * c.dx * c.dy;  // triangles only
    w.elem.push_back(a);
    for (int n : e) w.node[n - 1] += a / 3;
  }
  return w;
}

// One step's dump of the wave: mode amplitude, potential + kinetic energy, volume.
struct WaveState {
  double amp = 0, energy = 0, volume = 0;
};
WaveState wave_state(const WaveWeights& w, int np, const std::string& suffix) {
  WaveState st;
  double mode = 0;
  for (int r = 0; r < np; ++r)
    for (const auto& l : lines_of("outputs/state_" + orvane::rank4(r) + suffix + ".txt")) {
      std::istringstream in(l);
      char kind = 0;
      long g = 0;
      std::string where;
      if (!(in >> kind >> g >> where) || where != "r") continue;
      if (kind == 'N') {
        const auto eta = field_values(l, "eta2");
        if (eta.empty()) continue;
        const double wn = w.node[g - 1], cs = std::cos(std::numbers::pi * w.x[g - 1] / kWaveL);
        st.amp += wn * eta[0] * cs, mode += wn * cs * cs;
        st.energy += 0.5 * kWaveG * wn * eta[0] * eta[0];
        st.volume += wn * eta[0];
      } else if (kind == 'S') {
        const auto u = field_values(l, "su2"), v = field_values(l, "sv2"),
                   z = field_values(l, "zs");
        const auto el = field_values(l, "isdel");
        if (u.empty() || z.size() != u.size() || el.size() != 2) continue;
        double ws = 0;
        for (double e : el)
          if (e > 0) ws += w.elem[std::size_t(e) - 1] / 3;
        double ke = 0;  // depth integral of u^2 + v^2 by the trapezoid rule
        for (std::size_t k = 1; k < u.size(); ++k)
          ke += 0.5 * (z[k] - z[k - 1]) *
                (u[k] * u[k] + v[k] * v[k] + u[k - 1] * u[k - 1] + v[k - 1] * v[k - 1]);
        st.energy += 0.5 * ws * ke;
      }
    }
  st.amp = mode > 0 ? st.amp / mode : 0;
  return st;
}

std::string step_suffix(int it) {
  const std::string n = std::to_string(it);
  return "_" + std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n;
}

// theta 0.5 over five periods (one dump per step): the mode's period within 1% of T, the
// energy at least 97% of the start's, the volume within 1e-9 x area x 0.01 m. theta 0.6 after
// one period: the amplitude within 0.01 of ((1 + 0.16 x^2) / (1 + 0.36 x^2))^50, x = 2 pi/100.
void check_wave(int np, bool damped) {
  const WaveWeights w = wave_weights();
  double e0 = 0, v0 = 0, area = 0;
  for (std::size_t g = 0; g < w.node.size(); ++g) {
    const double eta = kWaveAmp * std::cos(std::numbers::pi * w.x[g] / kWaveL);
    e0 += 0.5 * kWaveG * w.node[g] * eta * eta, v0 += w.node[g] * eta, area += w.node[g];
  }
  const double dt = wave_period() / 100;
  if (damped) {
    const double x2 = std::pow(2 * std::numbers::pi / 100, 2);
    const double want = std::pow((1 + 0.16 * x2) / (1 + 0.36 * x2), 50);
    const double got = wave_state(w, np, "").amp / kWaveAmp;
    if (!(std::fabs(got - want) <= 0.01))
      fault("amplitude after one period " + orvane_gridgen::num(got) + ", not " +
            orvane_gridgen::num(want));
    return;
  }
  std::vector<double> crossings;
  double prev = kWaveAmp, emin = 1e300;
  for (int it = 1; it <= 500; ++it) {
    const WaveState st = wave_state(w, np, step_suffix(it));
    if (st.energy == 0) {
      fault("no dump of step " + std::to_string(it));
      return;
    }
    if ((prev > 0) != (st.amp > 0)) crossings.push_back(dt * (it - 1 + prev / (prev - st.amp)));
    prev = st.amp;
    emin = std::min(emin, st.energy);
    if (!(std::fabs(st.volume - v0) < 1e-9 * area * 0.01))
      fault("volume at step " + std::to_string(it) + " off by " +
            orvane_gridgen::num(st.volume - v0));
  }
  if (crossings.size() < 8) {
    fault("the mode crossed zero " + std::to_string(crossings.size()) + " times");
    return;
  }
  const double period = 2 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
  std::printf("wave: period %.6g s (T %.6g s), smallest energy %.6g of the start's\n", period,
              wave_period(), emin / e0);
  if (!(std::fabs(period / wave_period() - 1) < 0.01))
    fault("period " + orvane_gridgen::num(period) + ", T " + orvane_gridgen::num(wave_period()));
  if (!(emin >= 0.97 * e0)) fault("energy fell to " + orvane_gridgen::num(emin / e0));
}

// Non-hydrostatic on triangles (S levels), run to its end.
bool write_nonhydro_tri() {
  orvane_gridgen::Channel c = baroclinic_channel();
  c.nx = 6;
  return write_channel_run(
      c, "nonhydro=1@ihydro_region=0", [](double) { return 15; }, false);
}

// ---------------------------------------------------------------- non-hydrostatic waves
// A standing wave in a closed basin L = 20 m, H = 10 m (kH = pi/2): 40 x 2 cells of 0.5 m, 20
// nearly even S levels, eta = 0.01 cos(pi x / L), theta 0.5, dt a hundredth of the period the
// run should show, 2 pi / sqrt(g k tanh kH) with the correction and 2 L / sqrt(g H) without.
// nhwave (non-hydrostatic), nhwave_owners (that with stripes of five columns dealt round three
// processes), nhwave_hs (nonhydro = 0, the hydrostatic step), nhwave_allhydro (non-hydrostatic
// with every node marked hydrostatic in hydro_region.gr3, the hydrostatic step), and the same
// run longer for the period: nhwave_long, nhwave_hs_long, nhwave_theta06_long (theta 0.6);
// nhwave_sigma (per-node levels, which the correction refuses), nhwave_strip (nhwave on a
// strip one cell wide: more nodes than elements).
constexpr double kNhL = 20, kNhH = 10;
double nh_period(bool nonhydro) {
  const double k = std::numbers::pi / kNhL;
  return nonhydro ? 2 * std::numbers::pi / std::sqrt(kWaveG * k * std::tanh(k * kNhH))
                  : 2 * kNhL / std::sqrt(kWaveG * kNhH);
}
orvane_gridgen::Channel nh_channel() {
  orvane_gridgen::Channel c;
  c.nx = 40, c.ny = 2, c.dx = c.dy = kNhL / 40, c.nvrt = 20;
  c.open_west = c.open_east = false;
  c.depth0 = kNhH;
  return c;
}
bool nh_wave_setup(const std::string& s) {
  for (const char* n : {"nhwave", "nhwave_owners", "nhwave_hs", "nhwave_allhydro", "nhwave_long",
                        "nhwave_hs_long", "nhwave_theta06_long", "nhwave_sigma", "nhwave_strip"})
    if (s == n) return true;
  return false;
}
bool nh_hydrostatic_step(const std::string& s) {
  return s == "nhwave_hs" || s == "nhwave_hs_long" || s == "nhwave_allhydro";
}
bool write_nh_wave(const std::string& setup) {
  orvane_gridgen::Channel c = nh_channel();
  if (setup == "nhwave_strip") c.ny = 1;
  const double dt = nh_period(!nh_hydrostatic_step(setup)) / 100;
  std::string edits =
      "ibcc=1@itur=0@dfv0=1e-6@dfh0=1e-6@ihorcon=0@ncor=0@coriolis=0@bfric=1@ic_elev=1@nws=0@"
      "nramp=0@iupwind_mom=1@rnday=0.001@ishapiro=0@dt=" +
      orvane_gridgen::num(dt) + "@thetai=" + (setup == "nhwave_theta06_long" ? "0.6" : "0.5");
  // The long runs only need the period: a looser tolerance keeps their solves short.
  edits += setup.size() > 5 && setup.substr(setup.size() - 5) == "_long" ? "@tolerance=1e-10"
                                                                         : "@tolerance=1e-12";
  if (setup == "nhwave_hs" || setup == "nhwave_hs_long")
    edits += "@nonhydro=0";
  else
    edits += std::string("@nonhydro=1@ihydro_region=") + (setup == "nhwave_allhydro" ? "1" : "0");
  if (!write_channel_run(
          c, edits, [](double) { return 15; }, false))
    return false;
  if (setup == "nhwave_sigma") {
    std::ofstream("vgrid.in") << orvane_gridgen::vgrid_text([&] {
      orvane_gridgen::Channel s = c;
      s.ivcor = 1;
      return s;
    }());
  } else {
    // S levels only, stretched so little that they are nearly even.
    std::ofstream v("vgrid.in");
    v << "2\n" << c.nvrt << " 1 20.\nZ levels\n1 -20.\nS levels\n5. 0.7 0.01\n";
    for (int k = 1; k <= c.nvrt; ++k)
      v << k << ' ' << orvane_gridgen::num(-1 + double(k - 1) / (c.nvrt - 1)) << '\n';
  }
  write_node_file("rough.gr3", c, [](double) { return 1e-9; });
  write_node_file("elev.ic", c,
                  [](double x) { return kWaveAmp * std::cos(std::numbers::pi * x / kNhL); });
  if (setup == "nhwave_allhydro") write_node_file("hydro_region.gr3", c, [](double) { return 1; });
  if (setup == "nhwave_owners") {
    std::ofstream o("owners.txt");
    for (std::int64_t ie = 1; ie <= orvane_gridgen::element_count(c); ++ie)
      o << ((ie - 1) / 2 % c.nx / 5) % 3 << '\n';
  }
  return true;
}

// The long runs: the period of the mode from its zero crossings over every step's dump,
// within 5% of the dispersive period with the correction and 2% of the shallow-water one
// without, the mode's amplitude never above 1.05 times the start's; with the correction, qnon
// and qhat stay 0 at the surface level in every dump.
void check_nh_wave(const std::string& setup, int np) {
  if (setup != "nhwave_long" && setup != "nhwave_hs_long" && setup != "nhwave_theta06_long") return;
  const bool nonhydro = setup != "nhwave_hs_long";
  const orvane_gridgen::Channel c = nh_channel();
  const int nn = (c.nx + 1) * (c.ny + 1);
  std::vector<double> wn(nn, 0), xn(nn, 0);
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      xn[orvane_gridgen::node_id(c, i, j) - 1] = x;
    }
  for (const auto& e : orvane_gridgen::elements(c))
    for (int n : e) wn[n - 1] += 0.5 * c.dx * c.dy / 3;
  const double dt = nh_period(nonhydro) / 100;
  std::vector<double> crossings;
  double prev = kWaveAmp;
  int steps = 0, surface_faults = 0;
  for (int it = 1;; ++it) {
    double amp = 0, mode = 0;
    bool seen = false;
    for (int r = 0; r < np; ++r)
      for (const auto& l :
           lines_of("outputs/state_" + orvane::rank4(r) + step_suffix(it) + ".txt")) {
        std::istringstream in(l);
        char kind = 0;
        long g = 0;
        std::string where;
        if (!(in >> kind >> g >> where) || kind != 'N' || where != "r") continue;
        const auto eta = field_values(l, "eta2");
        if (!eta.empty()) {
          const double cs = std::cos(std::numbers::pi * xn[g - 1] / kNhL);
          amp += wn[g - 1] * eta[0] * cs, mode += wn[g - 1] * cs * cs;
          seen = true;
        }
        for (const char* f : {"qnon", "qhat"}) {
          const auto q = field_values(l, f);
          if (nonhydro && (q.size() != std::size_t(c.nvrt) || q.back() != 0)) ++surface_faults;
        }
      }
    if (!seen) break;
    steps = it;
    amp /= mode;
    if (!(std::fabs(amp) <= 1.05 * kWaveAmp))
      fault("mode amplitude " + orvane_gridgen::num(amp) + " at step " + std::to_string(it));
    if ((prev > 0) != (amp > 0)) crossings.push_back(dt * (it - 1 + prev / (prev - amp)));
    prev = amp;
  }
  if (surface_faults > 0)
    fault(std::to_string(surface_faults) +
          " node dumps without qnon, qhat or with a nonzero surface value");
  if (crossings.size() < 4) {
    fault("the mode crossed zero " + std::to_string(crossings.size()) + " times in " +
          std::to_string(steps) + " steps");
    return;
  }
  const double period = 2 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
  const double want = nh_period(nonhydro), tol = nonhydro ? 0.05 : 0.02;
  std::printf("%s: period %.6g s (expected %.6g s, shallow water %.6g s)\n", setup.c_str(), period,
              want, nh_period(false));
  if (!(std::fabs(period / want - 1) < tol))
    fault("period " + orvane_gridgen::num(period) + ", expected " + orvane_gridgen::num(want));
}

// ---------------------------------------------------------------- Kriged feet
// The example with its mesh on cells of 1 m x 1 m (the same nodes, elements, boundaries and
// depths: every other file fits it unchanged). Kriging at every foot; or, with `inner`, only
// in elements three columns or more from the interfaces of the owner table (stripes of eight
// columns dealt round three processes), so that no foot ends in a ghost Kriging element,
// which its owner would trace a little further.
bool write_krig_feet(bool owners, bool inner) {
  // The sub-steps and nudge of the first row of the linear flows (kLinearRows).
  const std::string keys = "@dt=100@dtb_min=10@dtb_max=50@velmin_btrack=1e-4@btrack_nudge=" +
                           orvane_gridgen::num(kAdvectNudge) + "@s1_mxnbt=1";
  if (!write_estuary((inner ? "inter_mom=-1" : "inter_mom=1") + keys)) return false;
  orvane_gridgen::Channel c;
  c.nx = 40, c.ny = 4, c.nvrt = 10;
  c.open_west = c.open_east = true;
  c.depth0 = 10, c.depth_x = -0.175;
  std::ofstream("hgrid.gr3") << orvane_gridgen::hgrid_text(c);
  constexpr int kStripe = 8;
  if (inner) {
    std::ofstream f("krvel.gr3");
    f << "krvel.gr3\n" << kEstuaryElements << ' ' << (c.nx + 1) * (c.ny + 1) << '\n';
    for (int j = 0; j <= c.ny; ++j)
      for (int i = 0; i <= c.nx; ++i) {
        int away = c.nx;
        for (int x = kStripe; x < c.nx; x += kStripe) away = std::min(away, std::abs(i - x));
        f << orvane_gridgen::node_id(c, i, j) << " 0 0 " << (away >= 3 ? 1 : 0) << '\n';
      }
  }
  if (owners) {
    std::ofstream o("owners.txt");
    for (const auto& el : orvane_gridgen::elements(c)) {
      const int col = (el[0] - 1) % (c.nx + 1);  // the cell's first node is its west corner
      o << (col / kStripe) % 3 << '\n';
    }
  }
  return true;
}

// ---------------------------------------------------------------- stations (stage 12)
// stations: the example with its station.in on, a line every 9 steps; stations_hot and
// stations_hot_missing: that as a hot start keeping its outputs (ihot 2), with the nine
// station files of an earlier run, or all but outputs/staout_4.
constexpr const char* kEarlierStationLine = "line of an earlier run";
constexpr int kStationVariables = 9;

std::string station_file(int j) {
  return "outputs/staout_" + std::to_string(j);
}

bool write_stations(const std::string& setup) {
  const bool hot = setup != "stations";
  if (!write_estuary(std::string("iout_sta=1@nspool_sta=9") + (hot ? "@ihot=2" : ""))) return false;
  for (int j = 1; hot && j <= kStationVariables; ++j)
    if (setup == "stations_hot" || j != 4)
      std::ofstream(station_file(j)) << kEarlierStationLine << '\n';
  return true;
}

// One "Station pts outside domain:" line, for station 4 beyond the head; the nine files
// created empty, or on the hot start opened for update with their text kept.
void check_stations(const std::string& setup) {
  if (setup == "stations_hot_missing") return;
  const auto log = lines_of("mirror.out");
  if (mirror_count(" Station pts outside domain:") != 1 ||
      std::find(log.begin(), log.end(), " Station pts outside domain:           4") == log.end())
    fault("mirror.out does not name station 4, and it alone, as outside the domain");
  for (int j = 1; j <= kStationVariables; ++j) {
    if (setup == "stations")
      expect_empty(station_file(j));
    else if (lines_of(station_file(j)) != std::vector<std::string>{kEarlierStationLine})
      fault(station_file(j) + " lost the text of the earlier run");
  }
}

// The R sta lines of every process of a run: station, global element, four weights.
std::vector<std::vector<double>> station_lines(const std::string& dir) {
  std::vector<std::vector<double>> r;
  for (const auto& ranks : r_lines(dir, "sta"))
    for (const auto& l : ranks) {
      std::istringstream in(l);
      std::vector<double> v;
      double x;
      while (in >> x) v.push_back(x);
      if (v.size() != 6) fault(dir + ": R sta line [" + l + "]");
      r.push_back(v);
    }
  return r;
}

// Every station a process of run 1 holds is held in run 2 by its element (so by that
// element's owner) with the same weights to 1e-12, and run 2 holds no other station.
int compare_stations(const std::string& dir1, const std::string& dir2) {
  const auto one = station_lines(dir1), two = station_lines(dir2);
  if (one.empty()) fault(dir1 + ": no station held");
  std::vector<double> held;
  for (const auto& a : one) {
    held.push_back(a[0]);
    const bool found = std::any_of(two.begin(), two.end(), [&](const std::vector<double>& b) {
      if (b.size() != 6 || b[0] != a[0] || b[1] != a[1]) return false;
      for (int n = 2; n < 6; ++n)
        if (!(std::fabs(b[n] - a[n]) <= 1e-12)) return false;
      return true;
    });
    if (!found)
      fault("station " + std::to_string(int(a[0])) + " in element " + std::to_string(int(a[1])) +
            " of " + dir1 + " is not held so in " + dir2);
  }
  for (const auto& b : two)
    if (std::find(held.begin(), held.end(), b[0]) == held.end())
      fault("station " + std::to_string(int(b[0])) + " is held only in " + dir2);
  if (faults == 0) std::printf("same\n");
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- hydraulic structures
// The example with a weir across the channel between node columns 20 and 21 (41 nodes a row),
// its reference nodes two columns off on the middle row, the water 0.2 m higher on its west
// side at the start; with owners, the stripes of seven
// elements of estuary_steps_owners.
constexpr int kEstuaryColumns = 41;
int estuary_node(int i, int j) {
  return j * kEstuaryColumns + i + 1;
}

bool write_weir(bool owners) {
  if (!write_estuary("ihydraulics=1@ic_elev=1")) return false;
  // water 0.2 m higher west of the weir, so that it has a flow from the first step
  std::ofstream e("elev.ic");
  e << "elevation\n" << kEstuaryElements << ' ' << 5 * kEstuaryColumns << '\n';
  for (int g = 1; g <= 5 * kEstuaryColumns; ++g)
    e << g << " 0 0 " << ((g - 1) % kEstuaryColumns <= 20 ? "0.2" : "0") << '\n';
  std::ofstream f("hydraulics.in");
  f << "1\n0.5\n1 weir_mid\n5 " << estuary_node(18, 2) << ' ' << estuary_node(23, 2) << '\n';
  for (int j = 0; j <= 4; ++j) f << estuary_node(20, j) << ' ' << estuary_node(21, j) << '\n';
  f << "weir\n1\n-2 100\n0.6 1 1\n0\n";
  if (owners) {
    std::ofstream o("owners.txt");
    for (int ie = 1; ie <= kEstuaryElements; ++ie) o << ((ie - 1) / 7) % 3 << '\n';
  }
  return true;
}

// Every dump: the flow direction +x, the node marks of the two columns and, after a step,
// face velocities of the installed weir.
void check_weir(int np) {
  for (int r = 0; r < np; ++r) {
    const std::string f = "outputs/state_" + orvane::rank4(r) + ".txt";
    int marks = 0;
    for (const auto& l : lines_of(f)) {
      std::istringstream in(l);
      std::string kind, name;
      in >> kind >> name;
      if (kind == "V" && name == "dir_block") {
        double d[3] = {9, 9, 9};
        in >> d[0] >> d[1] >> d[2];
        if (d[0] != 1 || d[1] != 0 || d[2] != 0) fault(f + ": dir_block is not 1 0 0: " + l);
      }
      // the weir is installed: both faces carry its flow
      if (kind == "V" && name == "vnth_block") {
        double v[2] = {-99, -99};
        in >> v[0] >> v[1];
        if (!(v[0] > 0 && v[0] < 1 && v[1] > 0 && v[1] < 1))
          fault(f + ": no face velocities of a flow eastward: " + l);
      }
      const std::size_t m = l.find(" isblock_nd=");
      if (kind != "N" || m == std::string::npos) continue;
      const int c = (std::atoi(name.c_str()) - 1) % kEstuaryColumns;
      const std::string want = c == 20 ? "1,1" : c == 21 ? "1,2" : "0,0";
      const std::size_t v = m + 12;
      if (l.substr(v, l.find(' ', v) - v) != want)
        fault(f + ": node of column " + std::to_string(c) + " not marked " + want + ": " + l);
      marks += c == 20 || c == 21;
    }
    if (marks == 0) fault(f + ": no node of the weir marked");
  }
}

}  // namespace

// ---------------------------------------------------------------- tracer and level stages
// tracer_closed[_owners]: a closed channel of triangles and quadrilaterals over a sloping bed,
// its surface tilted, temperature stratified and salinity uniform (ts.ic), three flux regions;
// tracer_closed_upwind[_owners]: the same with every element upwind (h_tvd above every depth);
// tracer_drying<0|1>: a channel of triangles whose shallow east end dries and re-wets as its
// tilted surface swings (inunfl 0 or 1, owners of three processes); tracer_sources[_owners]:
// the example's inputs on a closed channel with two point sources and three flux regions.
bool tracer_setup(const std::string& s) {
  for (const char* n : {"tracer_closed", "tracer_closed_owners", "tracer_closed_upwind",
                        "tracer_closed_upwind_owners", "tracer_drying0", "tracer_drying1",
                        "tracer_sources", "tracer_sources_owners"})
    if (s == n) return true;
  return false;
}

// fluxflag.prop of the channel: region(x of the element's centre) of every element.
void write_regions(const orvane_gridgen::Channel& c, const std::function<int(double)>& region) {
  std::ofstream o("fluxflag.prop");
  std::int64_t ie = 0;
  for (const auto& nodes : orvane_gridgen::elements(c)) {
    double x = 0;
    for (int n : nodes) x += ((n - 1) % (c.nx + 1)) * c.dx;
    o << ++ie << ' ' << region(x / double(nodes.size())) << '\n';
  }
}

bool write_tracer_setup(const std::string& setup) {
  const bool owners = setup.find("_owners") != std::string::npos;
  orvane_gridgen::Channel c = baroclinic_channel();
  if (setup.rfind("tracer_closed", 0) == 0) {
    c.cells = orvane_gridgen::Cells::mixed;
    const bool upwind = setup.find("_upwind") != std::string::npos;
    const std::string edits =
        std::string("ic_elev=1@ic_TEM=2@ic_SAL=2") + (upwind ? "@h_tvd=100" : "");
    if (!write_channel_run(
            c, edits, [](double) { return 15; }, owners))
      return false;
    write_node_file("elev.ic", c, [](double x) { return 0.05 - 1.25e-4 * x; });
    std::ofstream("ts.ic") << "4\n1 -20 8 30\n2 -12 10 30\n3 -5 14 30\n4 0 18 30\n";
    write_regions(c, [](double x) { return x < 300 ? 0 : x < 500 ? 1 : 2; });
    return true;
  }
  if (setup.rfind("tracer_drying", 0) == 0) {
    // 3 m deep at the west end, 0.2 m above the datum at the east end; the surface 0.4 m up in
    // the west and as far down in the east, so the east end starts dry.
    c.nx = 10, c.dx = 100;
    c.depth0 = 3, c.depth_x = -0.0032;
    const std::string edits = std::string("inunfl=") + setup.back() + "@ic_elev=1";
    if (!write_channel_run(
            c, edits, [](double) { return 15; }, true))
      return false;
    write_node_file("elev.ic", c, [](double x) { return 0.4 - 8e-4 * x; });
    return true;
  }
  if (!write_channel_run(
          c, "if_source=1@nramp_ss=1@dramp_ss=0.01", [](double x) { return 12 + 0.005 * x; },
          owners))
    return false;
  // Sources into global elements 5 and 30, the second's salinity the ambient value.
  std::ofstream("source_sink.in") << "2\n5\n30\n\n0\n";
  std::ofstream v("vsource.th"), m("msource.th");
  for (int t = 0; t <= 500; t += 100) {
    v << t << ' ' << 0.5 + 0.001 * t << ' ' << 0.2 << '\n';
    m << t << " 20 " << 25 + 0.01 * t << " 5 -99 0.1 0\n";
  }
  write_regions(c, [](double x) { return x < 300 ? 0 : x < 500 ? 1 : x < 700 ? 2 : -1; });
  return true;
}

// Numbers of every line of a conservation file (texts such as ZIV3U: left out).
std::vector<std::vector<double>> file_numbers(const std::string& path) {
  std::vector<std::vector<double>> r;
  for (const auto& l : lines_of(path)) {
    std::istringstream in(l);
    std::vector<double> v;
    for (std::string item; in >> item;) {
      char* end = nullptr;
      const double x = std::strtod(item.c_str(), &end);
      if (end != item.c_str() && *end == '\0') v.push_back(x);
    }
    if (!v.empty()) r.push_back(v);
  }
  return r;
}

// The three conservation files of two runs agree to `tol` relative, value by value; then the
// drift of each tracer total of the first run, per step against the first step's total, and
// (salt_bound > 0) the salt total's end-to-end change held to that bound.
int compare_totals(const std::string& dir1, const std::string& dir2, double tol,
                   double salt_bound) {
  for (const char* f : {"total_TR.dat", "total.dat", "flux.dat"}) {
    const auto a = file_numbers(dir1 + "/" + f), b = file_numbers(dir2 + "/" + f);
    if (a.empty() && std::string(f) != "flux.dat") fault(dir1 + "/" + f + " holds no line");
    if (a.size() != b.size()) {
      fault(std::string(f) + ": " + std::to_string(a.size()) + " lines, " +
            std::to_string(b.size()) + " lines");
      continue;
    }
    for (std::size_t l = 0; l < a.size(); ++l)
      for (std::size_t j = 0; j < a[l].size(); ++j) {
        const double x = a[l][j], y = j < b[l].size() ? b[l][j] : std::nan("");
        if (!(std::fabs(x - y) <= tol * std::max(std::fabs(x), std::fabs(y))))
          fault(std::string(f) + " line " + std::to_string(l + 1) + " value " +
                std::to_string(j + 1) + ": " + orvane_gridgen::num(x) + " | " +
                orvane_gridgen::num(y));
      }
  }
  // total_TR.dat: a line of totals, then a ZIV3U: line, per step.
  const auto t = file_numbers(dir1 + "/total_TR.dat");
  std::vector<std::vector<double>> totals;
  for (std::size_t l = 0; l < t.size(); l += 2) totals.push_back(t[l]);
  for (std::size_t j = 1; !totals.empty() && j < totals[0].size(); ++j) {
    const double first = totals[0][j];
    double worst = 0;
    for (const auto& row : totals)
      if (first != 0) worst = std::max(worst, std::fabs(row[j] - first) / std::fabs(first));
    std::printf("tracer %zu: largest drift from step 1 %.3g relative, %.3g per step\n", j, worst,
                totals.size() > 1 ? worst / double(totals.size() - 1) : 0.0);
  }
  if (salt_bound > 0 && totals.size() > 1) {
    const double first = totals.front()[2], last = totals.back()[2];
    if (!(std::fabs(last - first) <= salt_bound * std::fabs(first)))
      fault("salt total changed by " + orvane_gridgen::num((last - first) / first) +
            " relative, more than " + orvane_gridgen::num(salt_bound));
  }
  if (faults == 0) std::printf("same\n");
  return faults ? 1 : 0;
}

// ---------------------------------------------------------------- hot start
// hot<2|1>[_desc|_shuffled][_owners]: the example restarted (ihot 2 or 1) from a hotstart.in
// that hotstart_write wrote by formula at 3600 s, step 36, stack 7 (records in descending or
// shuffled order; with an owner table of three processes); checked for the hot-start line and,
// after stage 14, the dump against the formula, after stage 15 for the stack's output files
// and the first step. hot_fault_<range|repeat|marker|cut>_<group>: such a file with that
// fault; hot_missing: no file. hot_restart: the example restarted (ihot 2) from the hotstart.in
// that the row hot_example left (its state after step 36, stack 2).
struct HotSetup {
  bool known = false, owners = false;
  int ihot = 2;
  std::string writer_options;  // of hotstart_write; empty: no file
  bool restart = false;
};

HotSetup hot_setup(const std::string& setup) {
  HotSetup h;
  std::string rest = setup;
  auto cut = [&rest](const std::string& tail) {
    if (rest.size() < tail.size() || rest.substr(rest.size() - tail.size()) != tail) return false;
    rest.resize(rest.size() - tail.size());
    return true;
  };
  const std::string file = " --time 3600 --iths 36 --ifile 7";
  h.owners = cut("_owners");
  if (rest == "hot_restart") {
    h.known = h.restart = true;
    return h;
  }
  if (rest == "hot_missing") {
    h.known = true;
    return h;
  }
  if (rest.rfind("hot_fault_", 0) == 0) {
    const std::string f = rest.substr(10);
    const std::size_t u = f.find('_');
    if (u == std::string::npos) return h;
    h.known = true;
    h.writer_options = file + " --fault " + f.substr(0, u) + " --group " + f.substr(u + 1);
    return h;
  }
  std::string order = "ascending";
  if (cut("_desc")) order = "descending";
  if (cut("_shuffled")) order = "shuffled";
  if (rest != "hot2" && rest != "hot1") return h;
  h.known = true;
  h.ihot = rest == "hot1" ? 1 : 2;
  h.writer_options = file + " --order " + order + " --seed 11";
  return h;
}

bool write_hot(const HotSetup& h) {
  // No earlier run left station files to continue here.
  if (!write_estuary("ihot=" + std::to_string(h.ihot) + "@iout_sta=0")) return false;
  if (h.owners) {
    std::ofstream o("owners.txt");
    for (int ie = 1; ie <= kEstuaryElements; ++ie) o << ((ie - 1) / 7) % 3 << '\n';
  }
  std::error_code ec;
  if (h.restart) fs::copy_file("../stage_hot_example_np2/hotstart.in", "hotstart.in", ec);
  if (ec) return false;
  if (h.writer_options.empty()) return true;
  const std::string cmd =
      std::string(ORVANE_HOTSTART_WRITE) + h.writer_options + " > hotstart_write.txt 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The hot-start line; after stage 14 the dump holds the file's values, after stage 15 the
// stack's output files exist on every process and the first step follows the stored one.
void check_hot(const HotSetup& h, int np) {
  if (h.writer_options.find("--fault") != std::string::npos) return;
  if (!h.restart && h.writer_options.empty()) return;
  const int stack = h.restart ? 2 : 7;
  const std::string line = h.ihot == 1 ? " hot start at time= 0           0  ; stack #=           7"
                           : h.restart
                               ? " hot start at time= 3600          36  ; stack #=           2"
                               : " hot start at time= 3600          36  ; stack #=           7";
  if (mirror_count(line) != 1) fault("mirror.out lacks [" + line + "]");
  if (mirror_count(" time stepping begins...") == 0) {
    const std::string cmd = std::string(ORVANE_HOTSTART_WRITE) + " --verify .";
    if (std::system(cmd.c_str()) != 0) fault("the dump does not hold the values of hotstart.in");
    return;
  }
  const std::string first = h.ihot == 1 ? " time stepping begins...           1         432"
                                        : " time stepping begins...          37         432";
  if (mirror_count(first) != 1) fault("mirror.out lacks [" + first + "]");
  const int files = h.ihot == 1 ? 1 : stack;
  for (int r = 0; r < np; ++r) {
    const std::string f = "outputs/" + std::to_string(files) + "_" + orvane::rank4(r) + "_elev.61";
    if (!fs::exists(f)) fault(f + " is missing");
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: stage_setup write SETUP | check SETUP NP\n");
    return 2;
  }
  const std::string what = argv[1], setup = argv[2];
  if (what == "pairs" && argc == 4) return compare_pairs(argv[2], argv[3]);
  if (what == "totals" && (argc == 5 || argc == 6))
    return compare_totals(argv[2], argv[3], std::atof(argv[4]), argc == 6 ? std::atof(argv[5]) : 0);
  if (what == "station_pairs" && argc == 4) return compare_stations(argv[2], argv[3]);
  const bool stations = setup == "stations" || setup.rfind("stations_hot", 0) == 0;
  const bool estuary = setup == "estuary" || setup.rfind("estuary@", 0) == 0;
  const bool mixed = setup.rfind("mixed_", 0) == 0;
  // advect_linear_<row>[_owners], advect_rot_<m0|elad|euler|mxnbt>[_owners]
  const bool advect_owners = setup.size() > 7 && setup.substr(setup.size() - 7) == "_owners";
  const LinearRow* linear = linear_row(setup);
  const bool advect_linear = linear != nullptr;
  std::string advect_rot;
  for (const char* v : {"m0", "elad", "euler", "mxnbt"})
    if (setup == std::string("advect_rot_") + v ||
        setup == std::string("advect_rot_") + v + "_owners")
      advect_rot = v;
  if (setup != "empty" && setup != "old_run_files" && setup != "no_outputs" &&
      setup != "only_lfdb" && !estuary && setup != "mixed_m" && setup != "mixed_ll" &&
      setup != "mixed_m_owners" && setup != "mixed_ll_owners" && setup != "deep_on_rank2" &&
      setup != "bnd" && setup != "bnd_owners" && setup != "bnd_short_elev" && setup != "props" &&
      setup != "props_owners" && setup != "props_short" && setup != "estuary_pre" &&
      setup != "estuary_upto13" && setup != "estuary_run" && setup != "estuary_steps" &&
      setup != "estuary_steps_owners" && setup != "forcing" && setup != "forcing_owners" &&
      setup != "closure_steps" && setup != "closure_steps_owners" && setup != "flow_rotation" &&
      setup != "baroclinic" && setup != "baroclinic_owners" && setup != "nonhydro_mixed" &&
      setup != "lake_rest" && setup != "lake_rest_euler" && setup != "lake_strat" &&
      setup != "wave" && setup != "wave_theta06" && setup != "wave_filter" &&
      setup != "wave_filter_owners" && setup != "nonhydro_tri" && !advect_linear &&
      advect_rot.empty() && setup != "krig" && setup != "krig_owners" && setup != "krig_feet" &&
      setup != "krig_feet_inner" && setup != "krig_feet_inner_owners" && !stations &&
      setup != "weir" && setup != "weir_owners" && !nh_wave_setup(setup) && !tracer_setup(setup) &&
      !hot_setup(setup).known) {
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
    if (setup.rfind("bnd", 0) == 0) write_bnd(setup == "bnd_owners", setup == "bnd_short_elev");
    if (setup.rfind("props", 0) == 0) write_props(setup == "props_owners", setup == "props_short");
    if (setup == "krig" || setup == "krig_owners") write_krig(setup == "krig_owners");
    if (setup.rfind("krig_feet", 0) == 0 &&
        !write_krig_feet(setup.find("_owners") != std::string::npos,
                         setup.find("_inner") != std::string::npos)) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if ((setup == "estuary_pre" && !write_estuary_pre()) ||
        ((setup == "estuary_upto13" || setup == "estuary_run" ||
          setup.rfind("estuary_steps", 0) == 0) &&
         !write_estuary(""))) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (setup == "estuary_steps_owners") {
      // Stripes of seven elements dealt round three processes: interfaces everywhere, both
      // open boundaries cut.
      std::ofstream o("owners.txt");
      for (int ie = 1; ie <= kEstuaryElements; ++ie) o << ((ie - 1) / 7) % 3 << '\n';
    }
    if (setup.rfind("forcing", 0) == 0 && !write_forcing(setup == "forcing_owners")) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (setup.rfind("closure_steps", 0) == 0 || setup == "flow_rotation")
      write_closure_steps(setup != "closure_steps");
    if (advect_linear) write_advect_linear(*linear, advect_owners);
    if (!advect_rot.empty()) {
      using Keys = std::vector<std::pair<const char*, std::string>>;
      // Steps of 200 s: feet up to 215 m from their sides, beyond the ghost elements.
      Keys keys{{"dt", "200"}};
      if (advect_rot == "elad") keys.push_back({"inter_mom", "-1"});
      if (advect_rot == "euler") keys.push_back({"iupwind_mom", "1"});
      if (advect_rot == "mxnbt") keys.push_back({"s1_mxnbt", "1e-4"});
      write_advect_basin(advect_owners ? AdvectOwners::ring : AdvectOwners::none, keys);
    }
    if ((setup.rfind("baroclinic", 0) == 0 && !write_baroclinic(setup == "baroclinic_owners")) ||
        (setup == "nonhydro_mixed" && !write_nonhydro_mixed()) ||
        (setup.rfind("lake_", 0) == 0 &&
         !write_lake(setup == "lake_rest_euler", setup == "lake_strat")) ||
        (setup.rfind("wave", 0) == 0 &&
         !write_wave(setup == "wave_theta06" ? 0.6 : 0.5, setup.rfind("wave_filter", 0) == 0,
                     setup == "wave_filter_owners")) ||
        (setup == "nonhydro_tri" && !write_nonhydro_tri()) ||
        (setup.rfind("weir", 0) == 0 && !write_weir(setup == "weir_owners"))) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (nh_wave_setup(setup) && !write_nh_wave(setup)) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (tracer_setup(setup) && !write_tracer_setup(setup)) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (hot_setup(setup).known && !write_hot(hot_setup(setup))) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
    if (stations && !write_stations(setup)) {
      std::printf("set-up %s could not be written\n", setup.c_str());
      return 2;
    }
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
    if (setup == "mixed_m_owners") check_state_shapes(std::atoi(argv[3]));
    if (setup == "bnd" || setup == "bnd_owners") check_bnd(std::atoi(argv[3]));
    if (setup == "estuary_pre") check_pre();
    if (setup == "estuary_upto13") check_upto13(std::atoi(argv[3]));
    if (setup == "estuary_run") check_run();
    if (setup.rfind("krig", 0) == 0) check_krig(std::atoi(argv[3]));
    // The feet of the first row's linear flow, Kriged (or, with _inner, some of them).
    if (setup.rfind("krig_feet", 0) == 0) check_advect_linear(kLinearRows[0], std::atoi(argv[3]));
    if (setup.rfind("estuary_steps", 0) == 0) check_steps(std::atoi(argv[3]));
    if (setup.rfind("forcing", 0) == 0) check_forcing(std::atoi(argv[3]));
    if (setup.rfind("closure_steps", 0) == 0) check_closure_steps();
    if (setup == "flow_rotation") check_flow_rotation(std::atoi(argv[3]));
    if (advect_linear) check_advect_linear(*linear, std::atoi(argv[3]));
    if (!advect_rot.empty() && advect_rot != "mxnbt")
      check_advect_rot(advect_rot, std::atoi(argv[3]));
    if (setup.rfind("baroclinic", 0) == 0) check_baroclinic(std::atoi(argv[3]));
    if (setup.rfind("lake_", 0) == 0) check_lake(std::atoi(argv[3]));
    if (setup == "wave" || setup == "wave_theta06")
      check_wave(std::atoi(argv[3]), setup == "wave_theta06");
    if (stations) check_stations(setup);
    if (hot_setup(setup).known) check_hot(hot_setup(setup), std::atoi(argv[3]));
    if (setup.rfind("weir", 0) == 0) check_weir(std::atoi(argv[3]));
    if (nh_wave_setup(setup)) check_nh_wave(setup, std::atoi(argv[3]));
    if (setup == "only_lfdb" &&
        lines_of("outputs/state_0000.txt") !=
            std::vector<std::string>{"stage 1 step 0 through 0 nproc 1 rank 0", "R lfdb 13"})
      fault("outputs/state_0000.txt holds more than R lfdb");
    return faults ? 1 : 0;
  }
  std::printf("usage: stage_setup write SETUP | check SETUP NP\n");
  return 2;
}
