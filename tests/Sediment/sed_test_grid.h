// A hand-built grid of one process for the bed tests: all entities resident, Cartesian
// coordinates, the tables the sediment routines read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Sediment/sed_mod.h"
#include "test_support.h"
#include "tools/gridgen.h"

// The hand-built grid is of one process only; every rank would build the same.
#define ONE_PROCESS_ONLY() \
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "one-process fixture"

namespace sed_test {

struct Node {
  double x, y, depth;
};

// Fills the grid tables of orvane_glbl for the given nodes and elements (1-based node
// numbers, counter-clockwise); releases them at the end.
class LocalGrid {
 public:
  LocalGrid(const std::vector<Node>& nodes, const std::vector<std::vector<int>>& elems) {
    using namespace orvane_glbl;
    release();
    ics = 1;
    np = npa = npa2 = np_global = int(nodes.size());
    ne = nea = nea2 = ne_global = int(elems.size());
    nope_global = 0;
    nvrt = 2;
    ok(i34.allocate(nea) && elnode.allocate(4, nea) && elside.allocate(4, nea) &&
       ic3.allocate(4, nea) && xnd.allocate(npa) && ynd.allocate(npa) && dp.allocate(npa) &&
       xctr.allocate(nea) && yctr.allocate(nea) && dpe.allocate(nea) && area.allocate(nea) &&
       xel.allocate(4, nea) && yel.allocate(4, nea) && nne.allocate(npa) && nnp.allocate(npa) &&
       iplg.allocate(npa) && ielg.allocate(nea2) && idry.allocate(npa) && idry_e.allocate(nea) &&
       isbnd.allocate({-2, 2}, npa) && rough_p.allocate(npa) && eta2.allocate(npa));
    for (int i = 1; i <= npa; ++i) {
      xnd(i) = nodes[i - 1].x;
      ynd(i) = nodes[i - 1].y;
      dp(i) = nodes[i - 1].depth;
      iplg(i) = i;
    }
    // Elements, their geometry and shape-function derivatives.
    std::vector<std::vector<std::pair<int, int>>> ball(npa + 1);
    for (int e = 1; e <= nea; ++e) {
      const auto& el = elems[e - 1];
      const int n = int(el.size());
      i34(e) = n;
      ielg(e) = e;
      xctr(e) = yctr(e) = 0;
      dpe(e) = 1e10;
      for (int j = 1; j <= n; ++j) {
        elnode(j, e) = el[j - 1];
        xel(j, e) = xnd(el[j - 1]);
        yel(j, e) = ynd(el[j - 1]);
        xctr(e) += xel(j, e) / n;
        yctr(e) += yel(j, e) / n;
        dpe(e) = std::min(dpe(e), dp(el[j - 1]));
        ball[el[j - 1]].push_back({e, j});
      }
      area(e) = tri(e, 1, 2, 3) + (n == 4 ? tri(e, 1, 3, 4) : 0.0);
    }
    fill_dldxy();
    // Sides by node pair.
    std::map<std::pair<int, int>, int> side_of;
    std::vector<std::pair<int, int>> sides;
    std::map<std::pair<int, int>, std::vector<int>> side_elems;
    for (int e = 1; e <= nea; ++e)
      for (int j = 1; j <= i34(e); ++j) {
        const int a = elnode(nxq(1, j, i34(e)), e), b = elnode(nxq(2, j, i34(e)), e);
        const auto key = std::minmax(a, b);
        auto it = side_of.find(key);
        if (it == side_of.end()) {
          sides.push_back(key);
          it = side_of.emplace(key, int(sides.size())).first;
        }
        elside(j, e) = it->second;
        side_elems[key].push_back(e);
      }
    for (int e = 1; e <= nea; ++e)
      for (int j = 1; j <= i34(e); ++j) {
        const auto& se = side_elems[sides[elside(j, e) - 1]];
        ic3(j, e) = se.size() == 2 ? (se[0] == e ? se[1] : se[0]) : 0;
      }
    ns = nsa = nsa2 = ns_global = int(sides.size());
    ok(xcj.allocate(nsa) && ycj.allocate(nsa));
    for (int s = 1; s <= nsa; ++s) {
      xcj(s) = (xnd(sides[s - 1].first) + xnd(sides[s - 1].second)) / 2;
      ycj(s) = (ynd(sides[s - 1].first) + ynd(sides[s - 1].second)) / 2;
    }
    // Balls and neighbour nodes.
    mnei = 0;
    std::vector<std::vector<int>> nbr(npa + 1);
    for (int i = 1; i <= npa; ++i) {
      mnei = std::max(mnei, int(ball[i].size()));
      for (const auto& [e, j] : ball[i])
        for (int k = 1; k <= i34(e); ++k)
          if (k != j && std::find(nbr[i].begin(), nbr[i].end(), elnode(k, e)) == nbr[i].end())
            nbr[i].push_back(elnode(k, e));
    }
    mnei_p = 0;
    for (int i = 1; i <= npa; ++i) mnei_p = std::max(mnei_p, int(nbr[i].size()) + 1);
    ok(indel.allocate(mnei, npa) && iself.allocate(mnei, npa) && indnd.allocate(mnei_p, npa));
    for (int i = 1; i <= npa; ++i) {
      nne(i) = int(ball[i].size());
      for (int m = 1; m <= nne(i); ++m) {
        indel(m, i) = ball[i][m - 1].first;
        iself(m, i) = ball[i][m - 1].second;
      }
      nnp(i) = int(nbr[i].size());
      for (int k = 1; k <= nnp(i); ++k) indnd(k, i) = nbr[i][k - 1];
    }
    // Every list head is this rank with the global number as local index.
    const auto one_list = [](GlList& gl, int n) {
      gl.off.assign(n + 1, 0);
      gl.ent.assign(n, llist_type{});
      for (int g = 1; g <= n; ++g) {
        gl.off[g] = g;
        gl.ent[g - 1] = llist_type{orvane_msgp::myrank, g};
      }
    };
    one_list(ipgl, npa);
    one_list(iegl, nea);
    for (int i = 1; i <= npa; ++i) rough_p(i) = 0.001;
  }
  ~LocalGrid() { release(); }

  // Shape-function derivatives of every element: linear on triangles, the bilinear ones at
  // the centre of a quad (initialisation's dldxy).
  static void fill_dldxy() {
    using namespace orvane_glbl;
    dldxy.deallocate();
    ok(dldxy.allocate(4, 2, nea));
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

  static void release() {
    using namespace orvane_glbl;
    i34.deallocate(), elnode.deallocate(), elside.deallocate(), ic3.deallocate();
    nne.deallocate(), nnp.deallocate(), iplg.deallocate(), ielg.deallocate();
    idry.deallocate(), idry_e.deallocate(), indel.deallocate(), iself.deallocate();
    indnd.deallocate(), isbnd.deallocate(), xnd.deallocate(), ynd.deallocate();
    dp.deallocate(), xctr.deallocate(), yctr.deallocate(), dpe.deallocate();
    area.deallocate(), xel.deallocate(), yel.deallocate(), dldxy.deallocate();
    xcj.deallocate(), ycj.deallocate(), rough_p.deallocate(), eta2.deallocate();
    ipgl = GlList{};
    iegl = GlList{};
  }

 private:
  static void ok(bool b) { ASSERT_TRUE(b) << "test grid allocation"; }
  static double tri(int e, int a, int b, int c) {
    using namespace orvane_glbl;
    return ((xel(a, e) - xel(c, e)) * (yel(b, e) - yel(c, e)) -
            (xel(b, e) - xel(c, e)) * (yel(a, e) - yel(c, e))) /
           2;
  }
};

// Sediment parameters of a test: classes given by diameter [m] and grain density, the bed
// state released at the end so that the next test can create it again.
class SedSetup {
 public:
  SedSetup(std::vector<double> d50, std::vector<double> rho, int layers, double poro) {
    using namespace sed_mod;
    release();
    g = 9.81;
    rhom = 1000;
    vonkar = orvane::sp(0.4);
    ntr_l = int(d50.size());
    nbed = layers;
    porosity = poro;
    ok(sd50.allocate(ntr_l) && srho.allocate(ntr_l) && wsed.allocate(ntr_l) &&
       erate.allocate(ntr_l) && tau_ce.allocate(ntr_l) && morph_fac.allocate(ntr_l) &&
       isedtype.allocate(ntr_l));
    for (int i = 1; i <= ntr_l; ++i) {
      sd50(i) = d50[i - 1];
      srho(i) = rho[i - 1];
      wsed(i) = 0.01 * i;
      tau_ce(i) = 0.0002 * i;
      morph_fac(i) = 1;
      isedtype(i) = 1;
    }
    orvane_glbl::irange_tr[1][orvane_glbl::itr_sed] = 3;
    orvane_glbl::irange_tr[2][orvane_glbl::itr_sed] = 2 + ntr_l;
  }
  ~SedSetup() { release(); }

  static void release() {
    using namespace sed_mod;
    for (auto* a : {&sd50, &srho, &wsed, &erate, &tau_ce, &morph_fac}) a->deallocate();
    isedtype.deallocate();
    for (auto* a : {&zob,
                    &bustr,
                    &bvstr,
                    &tau_c,
                    &tau_w,
                    &tau_wc,
                    &fx_r,
                    &fy_r,
                    &bed_thick,
                    &hs,
                    &tp,
                    &wlpeak,
                    &uorb,
                    &uorbp,
                    &vc_area,
                    &bedthick_overall,
                    &bed_d50n,
                    &bed_taun,
                    &bed_rough,
                    &bc_sed,
                    &orvane_glbl::dave})
      a->deallocate();
    for (auto* a : {&hz, &bottom, &bed_fracn, &bedldu, &bedldv, &mcoefd}) a->deallocate();
    bed.deallocate(), bed_frac.deallocate(), bed_mass.deallocate();
    lbc_sed.deallocate(), isand.deallocate();
    nbed = ntr_l = 0;
    porosity = 0;
    bedforms_rough = drag_formulation = suspended_load = bedload = sed_morph = 0;
    bedload_coeff = bdldiffu = 0;
    orvane_glbl::ihot = 0;
  }

 private:
  static void ok(bool b) { ASSERT_TRUE(b) << "test parameter allocation"; }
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
