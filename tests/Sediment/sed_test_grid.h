// Set-ups of the sediment tests: a small grid of one process read by the grid set-up, the
// model state, the sediment parameters, and gathers by global number.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Sediment/read_sed_input.h"
#include "Sediment/sed_init.h"
#include "Sediment/sed_mod.h"
#include "grid_fixture.h"
#include "test_support.h"
#include "tools/gridgen.h"

// The hand-built grid is of one process only; every rank would build the same.
#define ONE_PROCESS_ONLY() \
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process fixture"

namespace sed_test {

struct Node {
  double x, y, depth;
};

// The model state of the creation groups for the grid in place, with `tracers` tracers;
// released at the end.
class ModelState {
 public:
  explicit ModelState(int tracers) {
    orvane_glbl::ntracers = tracers;
    orvane_glbl::alloc_model_state();
  }
  ~ModelState() { orvane_glbl::release_model_state(); }
  ModelState(const ModelState&) = delete;
  ModelState& operator=(const ModelState&) = delete;
};

// The outline of a grid as hgrid.gr3 writes it: the given open boundaries (node lists along
// the outline), then the rest of the outline as land boundaries.
inline std::string boundary_text(const std::vector<std::vector<int>>& elems,
                                 const std::vector<std::vector<int>>& open) {
  // Sides seen from one element only, counter-clockwise around the grid.
  std::set<std::pair<int, int>> sides, open_sides;
  for (const auto& e : elems)
    for (std::size_t j = 0; j < e.size(); ++j) sides.insert({e[j], e[(j + 1) % e.size()]});
  std::map<int, int> next;
  for (const auto& [a, b] : sides)
    if (!sides.count({b, a})) next[a] = b;
  for (const auto& b : open)
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
      open_sides.insert({b[k], b[k + 1]});
      open_sides.insert({b[k + 1], b[k]});
    }
  std::vector<std::vector<int>> land;
  std::set<int> seen;
  for (const auto& [start, unused] : next) {
    if (seen.count(start)) continue;
    std::vector<int> ring;
    for (int a = start; !seen.count(a); a = next[a]) {
      seen.insert(a);
      ring.push_back(a);
    }
    const std::size_t m = ring.size();
    const auto is_open = [&](std::size_t k) {
      return open_sides.count({ring[k % m], ring[(k + 1) % m]}) > 0;
    };
    // Land runs between the open sides; a ring without open sides is one closed run.
    std::size_t first = 0;
    for (std::size_t k = 0; k < m; ++k)
      if (is_open(k) && !is_open(k + 1)) first = (k + 1) % m;
    std::vector<int> run;
    for (std::size_t t = 0; t < m; ++t) {
      const std::size_t k = first + t;
      if (!is_open(k)) {
        if (run.empty()) run.push_back(ring[k % m]);
        run.push_back(ring[(k + 1) % m]);
      } else if (!run.empty()) {
        land.push_back(run);
        run.clear();
      }
    }
    if (!run.empty()) {
      if (run.size() == m + 1) run.pop_back();  // closed: it ends where it started
      land.push_back(run);
    }
  }
  const auto count = [](const std::vector<std::vector<int>>& v) {
    std::size_t c = 0;
    for (const auto& b : v) c += b.size();
    return std::to_string(c);
  };
  std::string s = std::to_string(open.size()) + " = Number of open boundaries\n" + count(open) +
                  " = Total number of open boundary nodes\n";
  for (std::size_t k = 0; k < open.size(); ++k) {
    s += std::to_string(open[k].size()) + " = Number of nodes for open boundary " +
         std::to_string(k + 1) + "\n";
    for (int n : open[k]) s += std::to_string(n) + "\n";
  }
  s += std::to_string(land.size()) + " = Number of land boundaries\n" + count(land) +
       " = Total number of land boundary nodes\n";
  for (std::size_t k = 0; k < land.size(); ++k) {
    s += std::to_string(land[k].size()) + " 0 = Number of nodes for land boundary " +
         std::to_string(k + 1) + "\n";
    for (int n : land[k]) s += std::to_string(n) + "\n";
  }
  return s;
}

// A grid of this process alone: hgrid.gr3 and vgrid.in (`levels` levels) are written to the
// working directory for the given nodes and elements (1-based node numbers,
// counter-clockwise) and open boundaries (node lists along the outline; the rest of the
// outline is land) and read by the grid set-up, every element owned here.
// Then the model state of `tracers` tracers, rough_p = 0.001 and the shape-function
// derivatives. Inside a parallel test (under SoloProcess) every rank needs a working
// directory of its own: TempDir(true).
class LocalGrid {
 public:
  LocalGrid(const std::vector<Node>& nodes, const std::vector<std::vector<int>>& elems,
            int levels = 2, int tracers = 4, const std::vector<std::vector<int>>& open = {}) {
    std::string h =
        "test grid\n" + std::to_string(elems.size()) + " " + std::to_string(nodes.size()) + "\n";
    double dmax = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      h += std::to_string(i + 1) + " " + orvane_gridgen::num(nodes[i].x) + " " +
           orvane_gridgen::num(nodes[i].y) + " " + orvane_gridgen::num(nodes[i].depth) + "\n";
      dmax = std::max(dmax, nodes[i].depth);
    }
    for (std::size_t e = 0; e < elems.size(); ++e) {
      h += std::to_string(e + 1) + " " + std::to_string(elems[e].size());
      for (int n : elems[e]) (h += ' ') += std::to_string(n);
      h += "\n";
    }
    h += boundary_text(elems, open);
    orvane_gridgen::Channel v;
    v.nvrt = levels;
    v.depth0 = dmax;
    orvane_test::write_shared("hgrid.gr3", h);
    orvane_test::write_shared("vgrid.in", orvane_gridgen::vgrid_text(v));
    orvane_test::setup_grid([](int) { return 0; });
    state_ = std::make_unique<ModelState>(tracers);
    for (int i = 1; i <= orvane_glbl::npa; ++i) orvane_glbl::rough_p(i) = 0.001;
    fill_dldxy();
  }

  // Shape-function derivatives of every element: linear on triangles, the bilinear ones at
  // the centre of a quad (initialisation's dldxy).
  static void fill_dldxy() {
    using namespace orvane_glbl;
    for (int e = 1; e <= nea; ++e) {
      const int n = i34(e);
      if (n == 3) {
        for (int j = 1; j <= 3; ++j) {
          const int a = j % 3 + 1, b = (j + 1) % 3 + 1;
          dldxy(j, 1, e) = (yel(a, e) - yel(b, e)) / (2 * area(e));
          dldxy(j, 2, e) = (xel(b, e) - xel(a, e)) / (2 * area(e));
        }
      } else {
        // Bilinear shape functions at the element centre.
        const double xi[4] = {-1, 1, 1, -1}, et[4] = {-1, -1, 1, 1};
        double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
        for (int k = 0; k < 4; ++k) {
          j11 += xi[k] / 4 * xel(k + 1, e);
          j12 += xi[k] / 4 * yel(k + 1, e);
          j21 += et[k] / 4 * xel(k + 1, e);
          j22 += et[k] / 4 * yel(k + 1, e);
        }
        const double det = j11 * j22 - j12 * j21;
        for (int k = 0; k < 4; ++k) {
          const double dxi = xi[k] / 4, det_ = et[k] / 4;
          dldxy(k + 1, 1, e) = (j22 * dxi - j12 * det_) / det;
          dldxy(k + 1, 2, e) = (-j21 * dxi + j11 * det_) / det;
        }
      }
    }
  }

 private:
  std::unique_ptr<ModelState> state_;
};

// Sediment parameters of a test: classes given by diameter [m] and grain density, nbed
// layers of porosity poro. read_sed_input creates the class arrays from a sediment.in
// written here (the grid's model state must exist, for wsett); the test's values then
// replace the read ones exactly. Everything read_sed_input and sed_alloc created is
// released at the end.
class SedSetup {
 public:
  SedSetup(std::vector<double> d50, std::vector<double> rho, int layers, double poro) {
    using namespace sed_mod;
    const int n = int(d50.size());
    orvane_glbl::ntrs[orvane_glbl::itr_sed] = n;
    orvane_glbl::irange_tr[1][orvane_glbl::itr_sed] = 3;
    orvane_glbl::irange_tr[2][orvane_glbl::itr_sed] = 2 + n;
    const auto per_class = [n](const char* key, const char* v) {
      std::string s = std::string(key) + " ==";
      for (int i = 0; i < n; ++i) s += std::string(" ") + v;
      return s + "\n";
    };
    std::string in = per_class("SAND_SD50", "0.2") + per_class("SAND_SRHO", "2650") +
                     per_class("SAND_WSED", "10") + per_class("SAND_ERATE", "0") +
                     per_class("SAND_TAU_CE", "0.2") + per_class("SAND_MORPH_FAC", "1") +
                     per_class("SED_TYPE", "1");
    in += "Nbed == " + std::to_string(layers) + "\nporosity == " + orvane_gridgen::num(poro) +
          "\nised_bc_bot == 1\ndepo_scale == 1\nised_dump == 0\nierosion == 0\n";
    orvane_test::write_shared("sediment.in", in);
    orvane::read_sed_input();
    for (int i = 1; i <= ntr_l; ++i) {
      sd50(i) = d50[i - 1];
      srho(i) = rho[i - 1];
      wsed(i) = 0.01 * i;
      tau_ce(i) = 0.0002 * i;
    }
  }
  ~SedSetup() { orvane::sed_release(); }
  SedSetup(const SedSetup&) = delete;
  SedSetup& operator=(const SedSetup&) = delete;
};

// Makes this process a run of its own (for a one-process reference inside a parallel test).
class SoloProcess {
 public:
  SoloProcess() : comm_(orvane_msgp::comm), rank_(orvane_msgp::myrank), nproc_(orvane_msgp::nproc) {
    orvane_msgp::comm = MPI_COMM_SELF;
    orvane_msgp::myrank = 0;
    orvane_msgp::nproc = 1;
  }
  ~SoloProcess() { restore(); }
  void restore() {
    orvane_msgp::comm = comm_;
    orvane_msgp::myrank = rank_;
    orvane_msgp::nproc = nproc_;
  }

 private:
  MPI_Comm comm_;
  int rank_, nproc_;
};

// The whole channel as one process's grid, numbered as in its hgrid.gr3.
inline std::vector<Node> channel_nodes(const orvane_gridgen::Channel& c) {
  std::vector<Node> nodes;
  for (int j = 0; j <= c.ny; ++j)
    for (int i = 0; i <= c.nx; ++i) {
      double x, y;
      orvane_gridgen::node_xy(c, i, j, x, y);
      nodes.push_back({x, y, orvane_gridgen::node_depth(c, x, y)});
    }
  return nodes;
}

// Bed of one sand class, 1 m thick in one layer, porosity 0.4: 1590 kg/m2.
inline void uniform_bed_files(const orvane_gridgen::Channel& c) {
  const auto nodes = sed_test::channel_nodes(c);
  std::string thick = "bed\n" + std::to_string(nodes.size()) + "\n", frac = thick;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string xy = std::to_string(i + 1) + " " + orvane_gridgen::num(nodes[i].x) + " " +
                           orvane_gridgen::num(nodes[i].y) + " ";
    thick += xy + "1\n";
    frac += xy + "1\n";
  }
  orvane_test::write_shared("bedthick.ic", thick);
  orvane_test::write_shared("bed_frac_1.ic", frac);
}

// Element values by global number, taken from each element's owner; every ghost copy must
// equal its owner's value.
inline std::vector<double> gather_elements(const std::function<double(int)>& f) {
  using namespace orvane_glbl;
  std::vector<double> loc(ne_global, 0.0), glob(ne_global, 0.0);
  for (int e = 1; e <= ne; ++e) loc[ielg(e) - 1] = f(e);
  MPI_Allreduce(loc.data(), glob.data(), ne_global, MPI_DOUBLE, MPI_SUM, orvane_msgp::comm);
  for (int e = ne + 1; e <= nea; ++e)
    EXPECT_EQ(f(e), glob[ielg(e) - 1]) << "ghost element " << ielg(e);
  return glob;
}

// Node values by global number; every process holding a node must have the same value.
inline std::vector<double> gather_nodes(const std::function<double(int)>& f) {
  using namespace orvane_glbl;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> lo(np_global, inf), hi(np_global, -inf), glo(np_global), ghi(np_global);
  for (int i = 1; i <= npa; ++i) {
    lo[iplg(i) - 1] = std::min(lo[iplg(i) - 1], f(i));
    hi[iplg(i) - 1] = std::max(hi[iplg(i) - 1], f(i));
  }
  MPI_Allreduce(lo.data(), glo.data(), np_global, MPI_DOUBLE, MPI_MIN, orvane_msgp::comm);
  MPI_Allreduce(hi.data(), ghi.data(), np_global, MPI_DOUBLE, MPI_MAX, orvane_msgp::comm);
  for (int g = 0; g < np_global; ++g) EXPECT_EQ(glo[g], ghi[g]) << "copies of node " << g + 1;
  return ghi;
}

}  // namespace sed_test
