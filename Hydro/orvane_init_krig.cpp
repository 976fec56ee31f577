// Stage 13: the Kriging matrices of the resident elements whose velocities at a foot are
// interpolated by Kriging (krvel 1). Reads krvel, the grid tables and geometry, ics and kr_co.
// Leaves ie_kr, mnei_kr, the neighbourhoods itier_nd and the inverses of their bordered
// covariance systems akrmat_nd, the two lines of the warning file, and rank 0's run-log line
// that closes the set-up part of initialisation.
#include "Hydro/orvane_init_krig.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_sp.h"
#include "Core/orvane_units.h"
#include "Hydro/lapack_binding.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"

namespace orvane {

using namespace orvane_glbl;
using orvane_msgp::parallel_abort;

namespace {

constexpr int kDrift = 3;                   // drift terms of the system: 1, x, y
constexpr double kUnused = sp(-1.0e34);     // entries of akrmat_nd outside a block
constexpr std::size_t kErrLength = 2000;    // room of the fatal message
constexpr std::size_t packed_size(int m) {  // entries of an m x m packed triangle
  return std::size_t(m) * std::size_t(m + 1) / 2;
}

// The system's entries as (row, column, value) triples, row by row, as far as whole
// triples fit into the fatal message.
[[noreturn]] void stop_failed_factorisation(int info, int e, int nn, const double* a) {
  FreeLine l;
  l.text("MAIN: Failed dsptrf:").num(info).num(ielg(e));
  for (int i = 1; i <= nn; ++i)
    for (int j = 1; j <= nn; ++j) {
      FreeLine t = l;
      t.num(i).num(j).num(a[(i - 1) + std::size_t(j - 1) * nn]);
      if (t.str().size() > kErrLength) {
        errmsg = l.str();
        parallel_abort(errmsg);
      }
      l = t;
    }
  errmsg = l.str();
  parallel_abort(errmsg);
}

}  // namespace

void kriging_work(KrigingWork& w, int m, const std::string& msg) {
  const int nn = m + kDrift;
  release(w.x, w.y, w.full, w.packed, w.work, w.ipiv);
  AllocGroup g(msg);
  g(w.x, m)(w.y, m)(w.full, nn * nn)(w.packed, int(packed_size(nn)))(w.work, nn)(w.ipiv, nn);
}

int kriging_neighbourhood(int e, KrigingWork& w, int* list) {
  auto mark = w.mark.base1();
  const int stamp = ++w.stamp;
  int n = 0;
  auto add = [&](int node) {
    mark[node] = stamp;
    if (list) list[n] = node;
    ++n;
  };
  for (int j = 1; j <= i34(e); ++j) add(elnode(j, e));
  for (int j = 1; j <= i34(e); ++j) {
    const int c = elnode(j, e);
    for (int k = 1; k <= nnp(c); ++k) {
      const int nd = indnd(k, c);
      if (nd < 1) {
        errmsg = free_format("MAIN: node outside:", ielg(e), iplg(c));
        parallel_abort(errmsg);
      }
      if (mark[nd] != stamp) add(nd);
    }
  }
  return n;
}

void kriging_system(int e, const int* nodes, int n, KrigingWork& w) {
  const int nn = n + kDrift;
  double* x = w.x.data();
  double* y = w.y.data();
  double* a = w.full.data();
  if (ics == 1) {
    for (int i = 0; i < n; ++i) x[i] = xnd(nodes[i]), y[i] = ynd(nodes[i]);
  } else {
    const double org[3] = {xctr(e), yctr(e), zctr(e)};
    const double* frame = eframe.ptr(1, 1, e);
    for (int i = 0; i < n; ++i) {
      const int p = nodes[i];
      double z;
      project_pt("g2l", xnd(p), ynd(p), znd(p), org, frame, x[i], y[i], z);
    }
  }
  auto at = [a, nn](int i, int j) -> double& { return a[i + std::size_t(j) * nn]; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      double d;
      if (ics == 1) {
        const int p = nodes[i], q = nodes[j];
        const double dx = xnd(p) - xnd(q), dy = ynd(p) - ynd(q), dz = znd(p) - znd(q);
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
      } else {
        d = std::hypot(x[i] - x[j], y[i] - y[j]);
      }
      at(i, j) = at(j, i) = covar(kr_co, d);
    }
  for (int j = 0; j < n; ++j) {
    const double drift[kDrift] = {1, x[j], y[j]};
    for (int q = 0; q < kDrift; ++q) at(n + q, j) = at(j, n + q) = drift[q];
  }
  for (int j = n; j < nn; ++j)
    for (int i = n; i < nn; ++i) at(i, j) = 0;
  double* ap = w.packed.data();
  for (int j = 0; j < nn; ++j)
    for (int i = 0; i <= j; ++i) ap[i + packed_size(j)] = a[i + std::size_t(j) * nn];
}

void init_kriging() {
  ie_kr.fill(0);
  int nkr = 0;
  for (int e = 1; e <= ne; ++e)
    if (krvel(e) == 1) ie_kr(e) = ++nkr;

  // First pass: the largest neighbourhood, lists not kept.
  mnei_kr = 3;  // the smallest neighbourhood, a triangle's corners
  KrigingWork w;
  alloc_or_stop(free_format("MAIN: Kriging allocation failure", nkr, mnei_kr), w.mark, npa);
  for (int e = 1; e <= ne; ++e)
    if (ie_kr(e) > 0) mnei_kr = std::max(mnei_kr, kriging_neighbourhood(e, w, nullptr));
  write_line(unit::nonfatal, free_format("Max. # of Kriging points = ", mnei_kr));

  // A test or the probe may run the stages again in one process.
  release(itier_nd, akrmat_nd);
  const int mk = mnei_kr + kDrift;
  const std::string msg = free_format("MAIN: Kriging allocation failure", nkr, mnei_kr);
  AllocGroup g(msg);
  g(itier_nd, Ext(0, mnei_kr), nkr)(akrmat_nd, mk, mk, nkr);
  kriging_work(w, mnei_kr, msg);
  akrmat_nd.fill(kUnused);

  // Second pass: each neighbourhood, its system, the inverse and how well it inverts.
  double err = 0;  // largest inversion error over the matrices of this process
  const char uplo = 'U';
  for (int e = 1; e <= ne; ++e) {
    const int k = ie_kr(e);
    if (k == 0) continue;
    int* list = itier_nd.ptr(1, k);
    const int n = kriging_neighbourhood(e, w, list);
    itier_nd(0, k) = n;
    const int nn = n + kDrift;
    kriging_system(e, list, n, w);
    int info = 0;
    dsptrf_(&uplo, &nn, w.packed.data(), w.ipiv.data(), &info, 1);
    if (info != 0) stop_failed_factorisation(info, e, nn, w.full.data());
    dsptri_(&uplo, &nn, w.packed.data(), w.ipiv.data(), w.work.data(), &info, 1);
    if (info != 0) {
      errmsg = free_format("Failed dsptri:", info, ielg(e));
      parallel_abort(errmsg);
    }
    double* inv = akrmat_nd.ptr(1, 1, k);
    const double* ap = w.packed.data();
    for (int j = 0; j < nn; ++j)
      for (int i = 0; i <= j; ++i)
        inv[i + std::size_t(j) * mk] = inv[j + std::size_t(i) * mk] = ap[i + packed_size(j)];
    // Column j of A times the inverse, less column j of the identity.
    const double* a = w.full.data();
    double* r = w.work.data();
    for (int j = 0; j < nn; ++j) {
      for (int i = 0; i < nn; ++i) r[i] = i == j ? -1.0 : 0.0;
      for (int m = 0; m < nn; ++m) {
        const double v = inv[m + std::size_t(j) * mk];
        const double* am = a + std::size_t(m) * nn;
        for (int i = 0; i < nn; ++i) r[i] += am[i] * v;
      }
      // A NaN must show, not be passed over.
      for (int i = 0; i < nn; ++i)
        if (!(std::fabs(r[i]) <= err)) err = std::fabs(r[i]);
    }
  }
  write_line(unit::nonfatal, free_format("Max. error in inverting Kriging maxtrice= ", err));
  mirror_line(free_format("done init (1)..."));
}

}  // namespace orvane
