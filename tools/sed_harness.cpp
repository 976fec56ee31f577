// Drives the sediment step for 20 steps on a generated strip with a steady current and a
// fixed wet field, so that whole steps can be compared between process counts.
//
//   sed_harness OUT [NX [AVALANCHING]]   runs under mpiexec; rank 0 writes OUT:
//       one line per step: "step" it, the global bed mass [kg], the largest bed change of
//       the step [m], the largest change of dp by a fresh exchange (0 when every process
//       that holds a node has the same depth); then the avalanching lines of mirror.out.
//   sed_harness --compare A B [--no-dh]  compares two such files: numbers to 1e-10
//       relative, texts exactly, the exchange column must be 0. Exit status 0 when they
//       agree.
//
// Avalanching depends on the split where steep elements meet across an interface (owners
// overwrite the corrections of their ghosts), so with it the depths, the number of passes
// and the steps that need more than one differ between process counts: --no-dh leaves out
// the bed change column and asks only that both runs logged avalanching passes. Its case
// makes the transport blind to the bed slope (no slope diffusion), so that the bed masses
// stay independent of the split.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Core/orvane_units.h"
#include "Hydro/grid_subs.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"
#include "Sediment/sediment.h"
#include "tools/gridgen.h"

using namespace orvane_glbl;
using namespace sed_mod;
using orvane::Array1;

namespace {

constexpr int kSteps = 20;
constexpr double kCurrent = 0.8;  // steady current along the strip [m s-1]
constexpr double kRelTol = 1e-10;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

// Node file of the bed set-up: value f(x) at every global node.
template <class F>
std::string node_file(const orvane_gridgen::Channel& c, F f) {
  std::string s = "strip\n" + std::to_string((c.nx + 1) * (c.ny + 1)) + "\n";
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      s += std::to_string(orvane_gridgen::node_id(c, i, j)) + " " + orvane_gridgen::num(x) + " " +
           orvane_gridgen::num(y) + " " + orvane_gridgen::num(f(x)) + "\n";
    }
  return s;
}

// sediment.in of the strip: two sand classes, three layers, every stage on.
std::string sediment_in(int avalanching) {
  std::string s =
      "SAND_SD50 == 0.2 0.4\n"
      "SAND_SRHO == 2650 2600\n"
      "SAND_WSED == 10 20\n"
      "SAND_ERATE == 2e-3 2e-3\n"
      "SAND_TAU_CE == 0.2 0.4\n"
      "SAND_MORPH_FAC == 1 1\n"
      "SED_TYPE == 1 1\n"
      "Nbed == 3\n"
      "porosity == 0.4\n"
      "NEWLAYER_THICK == 0.001\n"
      "BEDLOAD_COEFF == 1\n"
      "Cdb_min == 1e-4\n"
      "Cdb_max == 0.01\n"
      "depo_scale == 1\n"
      "relath == 0.5\n"
      "sed_morph_time == 0\n"
      "dry_slope_cr == 0.1\n"
      "wet_slope_cr == 0.07\n"
      "bedload == 2\n"
      "suspended_load == 1\n"
      "ised_bc_bot == 1\n"
      "ised_dump == 1\n"
      "ierosion == 0\n"
      "sed_morph == 1\n"
      "drag_formulation == 1\n";
  s += "bdldiffu == " + std::string(avalanching ? "0" : "0.5") + "\n";
  s += "slope_avalanching == " + std::to_string(avalanching) + "\n";
  return s;
}

// Elements in the last tenth of the strip are dry, and so are the nodes all of whose
// elements are dry.
void set_flow(double xdry) {
  for (int ie = 1; ie <= nea; ++ie) idry_e(ie) = xctr(ie) > xdry ? 1 : 0;
  for (int i = 1; i <= npa; ++i) {
    idry(i) = 1;
    for (int m = 1; m <= nne(i); ++m)
      if (indel(m, i) > 0 && idry_e(indel(m, i)) == 0) idry(i) = 0;
    for (int k = 1; k <= nvrt; ++k) uu2(k, i) = kCurrent;
    dp00(i) = dp(i);
  }
  for (int ie = 1; ie <= nea; ++ie) {
    // Triangles: derivatives of the linear shape functions.
    const int n1 = elnode(1, ie), n2 = elnode(2, ie), n3 = elnode(3, ie);
    const double a2 =
        (xnd(n2) - xnd(n1)) * (ynd(n3) - ynd(n1)) - (xnd(n3) - xnd(n1)) * (ynd(n2) - ynd(n1));
    const int n[3] = {n1, n2, n3};
    for (int j = 0; j < 3; ++j) {
      const int a = n[(j + 1) % 3], b = n[(j + 2) % 3];
      dldxy(j + 1, 1, ie) = (ynd(a) - ynd(b)) / a2;
      dldxy(j + 1, 2, ie) = (xnd(b) - xnd(a)) / a2;
    }
    double h = 0;
    for (int j = 1; j <= i34(ie); ++j) h += dp(elnode(j, ie)) / i34(ie);
    kbe(ie) = 1;
    for (int k = 1; k <= nvrt; ++k) ze(k, ie) = -h + h * (k - 1) / (nvrt - 1);
    for (int k = 1; k <= nvrt; ++k) {
      tr_el(isand(1), k, ie) = 0.05;
      tr_el(isand(2), k, ie) = 0.02;
    }
    dave(ie) = idry_e(ie) == 1 ? 0 : kCurrent;
  }
}

int run(const std::string& out, int ncells, int avalanching) {
  orvane_msgp::parallel_init();
  const int rank = orvane_msgp::myrank;
  if (rank == 0) std::filesystem::create_directories("outputs");
  orvane_msgp::parallel_barrier();
  if (rank == 0) {
    (void)orvane::open_unit(orvane::unit::mirror, "mirror.out", orvane::FileStatus::replace);
    (void)orvane::open_unit(orvane::unit::fatal_errors, "fatal_errors.11",
                            orvane::FileStatus::replace);
  }
  (void)orvane::open_unit(orvane::unit::nonfatal, "outputs/nonfatal_" + orvane::rank4(rank),
                          orvane::FileStatus::replace);

  // The strip: a sand hump in the middle of a channel sloping down to the east.
  orvane_gridgen::Channel c;
  c.nx = ncells;
  c.ny = 2;
  c.dx = c.dy = 10;
  c.nvrt = 5;
  const double len = ncells * c.dx;
  c.depth = [len](double x, double) {
    return 4 + 2 * x / len - 1.5 * std::exp(-std::pow((x - len / 2) / (len / 8), 2));
  };
  if (rank == 0) {
    write_text("hgrid.gr3", orvane_gridgen::hgrid_text(c));
    write_text("vgrid.in", orvane_gridgen::vgrid_text(c));
    write_text("bedthick.ic", node_file(c, [](double) { return 3.0; }));
    write_text("bed_frac_1.ic", node_file(c, [len](double x) { return 0.3 + 0.4 * x / len; }));
    // Material dumped onto the first element and taken from the last one at step 5.
    write_text("sed_dump.in", "dumping\n" + orvane_gridgen::num(5 * 60.0) + " 2\n1 20.\n" +
                                  std::to_string(orvane_gridgen::element_count(c)) + " -20.\n");
    write_text("bed_frac_2.ic", node_file(c, [len](double x) { return 0.7 - 0.4 * x / len; }));
    write_text("sediment.in", sediment_in(avalanching));
  }
  orvane_msgp::parallel_barrier();

  ics = 1;
  dt = 60;
  init_index_tables();
  orvane::aquire_vgrid();
  const int ne_g = int(orvane_gridgen::element_count(c));
  orvane::alloc_or_stop("sed_harness: iegrpv allocation failure", iegrpv, ne_g);
  for (int ie = 1; ie <= ne_g; ++ie)
    iegrpv(ie) = int((long long)(ie - 1) * orvane_msgp::nproc / ne_g);
  orvane::aquire_hgrid(true);
  orvane_msgp::msgp_tables();
  orvane_msgp::msgp_init();

  // The model state, two tracers before the two sediment classes, then the sediment state.
  ntracers = 4;
  ntrs[itr_sed] = 2;
  irange_tr[1][itr_sed] = 3;
  irange_tr[2][itr_sed] = 4;
  alloc_model_state();
  orvane::read_sed_input();
  orvane::sed_alloc();
  for (int i = 1; i <= npa; ++i) rough_p(i) = 0.001;
  orvane::sed_init();
  set_flow(0.9 * len);

  std::ostringstream lines;
  Array1<double> dp_old, probe;
  orvane::AllocGroup("sed_harness: work arrays allocation failure")(dp_old, npa)(probe, npa);
  for (int it = 1; it <= kSteps; ++it) {
    for (int i = 1; i <= npa; ++i) dp_old(i) = dp(i);
    time_stamp = it * dt;
    flx_bt.fill(0);
    double tot = 0;
    orvane::sediment(it, 10, 500, 1e-15, dave, tot);
    double dh = 0;
    for (int i = 1; i <= np; ++i) dh = std::max(dh, std::fabs(dp(i) - dp_old(i)));
    // A fresh exchange must not change any copy of a node.
    for (int i = 1; i <= npa; ++i) probe(i) = dp(i);
    orvane_msgp::exchange_p2d(probe);
    double mis = 0;
    for (int i = 1; i <= npa; ++i) mis = std::max(mis, std::fabs(probe(i) - dp(i)));
    dh = orvane_msgp::allreduce_max(dh, "MPI_Allreduce");
    mis = orvane_msgp::allreduce_max(mis, "MPI_Allreduce");
    char buf[160];
    std::snprintf(buf, sizeof buf, "step %d %.17g %.17g %.17g\n", it, tot, dh, mis);
    lines << buf;
  }
  orvane::flush_units();
  if (rank == 0) {
    std::ifstream m("mirror.out");
    for (std::string l; std::getline(m, l);)
      if (l.find("sed_avalanching") != std::string::npos && l.find("start") == std::string::npos &&
          l.find("done") == std::string::npos)
        lines << l << "\n";
    write_text(out, lines.str());
  }
  orvane::sed_release();
  release_model_state();
  orvane_msgp::parallel_finalize();
  return 0;
}

bool close_enough(const std::string& a, const std::string& b) {
  char* ea = nullptr;
  char* eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  if (*ea != '\0' || *eb != '\0') return a == b;
  return std::fabs(x - y) <= kRelTol * std::max(std::fabs(x), std::fabs(y)) + 1e-300;
}

// The lines of a harness file: the step lines, then the others (the avalanching lines).
bool read_lines(const std::string& path, std::vector<std::string>& step_lines,
                std::vector<std::string>& other_lines) {
  std::ifstream f(path);
  if (!f) {
    std::cerr << "sed_harness: cannot read " << path << "\n";
    return false;
  }
  for (std::string l; std::getline(f, l);)
    (l.rfind("step ", 0) == 0 ? step_lines : other_lines).push_back(l);
  return true;
}

std::vector<std::string> words(const std::string& l) {
  std::istringstream s(l);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

// Numbers to kRelTol, texts exactly; in a step line the exchange column must be 0 in both
// and the bed change column is left out when skip_dh.
bool lines_agree(const std::string& la, const std::string& lb, bool step, bool skip_dh) {
  const auto wa = words(la), wb = words(lb);
  if (wa.size() != wb.size()) return false;
  for (std::size_t k = 0; k < wa.size(); ++k) {
    if (step && k == 3 && skip_dh) continue;
    if (step && k == 4 && (std::stod(wa[k]) != 0 || std::stod(wb[k]) != 0)) return false;
    if (!close_enough(wa[k], wb[k])) return false;
  }
  return true;
}

int compare(const std::string& fa, const std::string& fb, bool skip_dh) {
  std::vector<std::string> sa, sb, oa, ob;
  if (!read_lines(fa, sa, oa) || !read_lines(fb, sb, ob)) return 1;
  for (const auto* s : {&sa, &sb})
    if (int(s->size()) != kSteps) {
      std::cerr << "expected " << kSteps << " steps, found " << s->size() << "\n";
      return 1;
    }
  int bad = 0;
  const auto differ = [&bad](const std::string& la, const std::string& lb) {
    std::cerr << "lines differ:\n  " << la << "\n  " << lb << "\n";
    ++bad;
  };
  for (int k = 0; k < kSteps; ++k)
    if (!lines_agree(sa[k], sb[k], true, skip_dh)) differ(sa[k], sb[k]);
  if (skip_dh) {
    // How often and in how many passes the bed is flattened depends on the split; that it
    // is flattened does not.
    if (oa.empty() || ob.empty()) {
      std::cerr << "no avalanching pass in " << (oa.empty() ? fa : fb) << "\n";
      ++bad;
    }
  } else if (oa.size() != ob.size()) {
    std::cerr << "avalanching lines: " << oa.size() << " against " << ob.size() << "\n";
    ++bad;
  } else {
    for (std::size_t k = 0; k < oa.size(); ++k)
      if (!lines_agree(oa[k], ob[k], false, false)) differ(oa[k], ob[k]);
  }
  std::cout << (bad == 0 ? "sed_harness: runs agree\n" : "sed_harness: runs differ\n");
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--compare")
    return compare(argv[2], argv[3], argc >= 5 && std::string(argv[4]) == "--no-dh");
  if (argc < 2) {
    std::cerr << "usage: sed_harness OUT [NX [AVALANCHING]] | --compare A B [--no-dh]\n";
    return 2;
  }
  const int ncells = argc >= 3 ? std::max(4, std::atoi(argv[2])) : 12;
  const int aval = argc >= 4 ? std::atoi(argv[3]) : 0;
  return run(argv[1], ncells, aval);
}
