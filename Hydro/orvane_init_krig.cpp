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

constexpr int kDrift = 3;                 // drift terms of the system: 1, x, y
constexpr double kUnused = sp(-1.0e34);   // entries of akrmat_nd outside a block
constexpr std::size_t kErrLength = 2000;  // room of the fatal message
constexpr int kIllegalMatrix = -3;        // status of a refused system: its matrix is argument 3
constexpr int kBlock = 4;                 // rows and columns of one block of the inversion check
// Leading dimension of the full system: nn rounded up to whole blocks, rows beyond nn zero.
constexpr int padded(int nn) {
  return (nn + kBlock - 1) / kBlock * kBlock;
}

// The system's entries as (row, column, value) triples, row by row, as far as whole
// triples fit into the fatal message.
[[noreturn]] void stop_failed_factorisation(int info, int e, int nn, const double* a) {
  const std::size_t ld = padded(nn);
  FreeLine l;
  l.text("MAIN: Failed dsptrf:").num(info).num(ielg(e));
  for (int i = 1; i <= nn; ++i)
    for (int j = 1; j <= nn; ++j) {
      FreeLine t = l;
      t.num(i).num(j).num(a[(i - 1) + std::size_t(j - 1) * ld]);
      if (t.str().size() > kErrLength) {
        errmsg = l.str();
        parallel_abort(errmsg);
      }
      l = t;
    }
  errmsg = l.str();
  parallel_abort(errmsg);
}

bool all_finite(const double* v, std::size_t n) {
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) ok &= std::isfinite(v[i]);
  return ok;
}

// Largest |(A x inverse)(i, j) - delta_ij| of an nn x nn system, A with its padded leading
// dimension, the inverse with leading dimension mk; zero: nn zeros. Blocks of kBlock x kBlock
// held in registers, each fed by contiguous column pieces of A. A NaN stays the result.
double inversion_error(const double* a, const double* inv, int nn, int mk, const double* zero) {
  const std::size_t ld = padded(nn);
  double err = 0;
  for (int j = 0; j < nn; j += kBlock) {
    const double* x[kBlock];
    for (int c = 0; c < kBlock; ++c) x[c] = j + c < nn ? inv + std::size_t(j + c) * mk : zero;
    for (int i = 0; i < nn; i += kBlock) {
      double acc[kBlock][kBlock] = {};
      for (int m = 0; m < nn; ++m) {
        const double* am = a + std::size_t(m) * ld + i;
        for (int c = 0; c < kBlock; ++c) {
          const double xm = x[c][m];
          for (int r = 0; r < kBlock; ++r) acc[c][r] += am[r] * xm;
        }
      }
      for (int c = 0; c < kBlock && j + c < nn; ++c)
        for (int r = 0; r < kBlock && i + r < nn; ++r) {
          const double v = std::fabs(acc[c][r] - (i + r == j + c ? 1.0 : 0.0));
          if (v > err || std::isnan(v)) err = v;
        }
    }
  }
  return err;
}

}  // namespace

void kriging_work(KrigingWork& w, int m, const std::string& msg) {
  const int nn = m + kDrift;
  release(w.x, w.y, w.z, w.full, w.packed, w.work, w.zero, w.ipiv);
  AllocGroup g(msg);
  g(w.x, m)(w.y, m)(w.z, m)(w.full, padded(nn) * padded(nn))(w.packed, int(packed_size(nn)));
  g(w.work, nn)(w.zero, nn)(w.ipiv, nn);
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
  const std::size_t ld = padded(nn);
  double* x = w.x.data();
  double* y = w.y.data();
  double* z = w.z.data();
  double* a = w.full.data();
  if (ics == 1) {
    for (int i = 0; i < n; ++i) {
      const int p = nodes[i];
      x[i] = xnd(p), y[i] = ynd(p), z[i] = znd(p);
    }
  } else {
    const double org[3] = {xctr(e), yctr(e), zctr(e)};
    const double* frame = eframe.ptr(1, 1, e);
    for (int i = 0; i < n; ++i) {
      const int p = nodes[i];
      project_pt("g2l", xnd(p), ynd(p), znd(p), org, frame, x[i], y[i], z[i]);
      z[i] = 0;  // distances in the frame's plane
    }
  }
  // Column j: the covariances with the nodes up to j, mirrored into row j, then the drift
  // and the zero padding.
  for (int j = 0; j < n; ++j) {
    double* col = a + std::size_t(j) * ld;
    for (int i = 0; i <= j; ++i) {
      const double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      col[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    for (int i = 0; i <= j; ++i) a[j + std::size_t(i) * ld] = col[i] = covar(kr_co, col[i]);
    col[n] = 1, col[n + 1] = x[j], col[n + 2] = y[j];
    for (std::size_t i = nn; i < ld; ++i) col[i] = 0;
  }
  for (int q = 0; q < kDrift; ++q) {
    double* col = a + std::size_t(n + q) * ld;
    for (int i = 0; i < n; ++i) col[i] = a[(n + q) + std::size_t(i) * ld];
    for (std::size_t i = n; i < ld; ++i) col[i] = 0;
  }
  double* ap = w.packed.data();
  for (int j = 0; j < nn; ++j)
    for (int i = 0; i <= j; ++i) ap[i + packed_size(j)] = a[i + std::size_t(j) * ld];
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
    // The factorisation may index outside its arrays on an entry that is not a number; such
    // a system is refused as LAPACK refuses an illegal argument (the matrix is its third).
    int info = all_finite(w.packed.data(), packed_size(nn)) ? 0 : kIllegalMatrix;
    if (info == 0) dsptrf_(&uplo, &nn, w.packed.data(), w.ipiv.data(), &info, 1);
    if (info != 0) stop_failed_factorisation(info, e, nn, w.full.data());
    dsptri_(&uplo, &nn, w.packed.data(), w.ipiv.data(), w.work.data(), &info, 1);
    if (info != 0) {
      errmsg = free_format("Failed dsptri:", info, ielg(e));
      parallel_abort(errmsg);
    }
    // The block, both triangles, column by column; every entry outside it the fill.
    double* inv = akrmat_nd.ptr(1, 1, k);
    const double* ap = w.packed.data();
    for (int j = 0; j < mk; ++j) {
      double* col = inv + std::size_t(j) * mk;
      int i = 0;
      if (j < nn) {
        for (; i <= j; ++i) col[i] = ap[i + packed_size(j)];
        for (; i < nn; ++i) col[i] = ap[j + packed_size(i)];
      }
      for (; i < mk; ++i) col[i] = kUnused;
    }
    const double e_k = inversion_error(w.full.data(), inv, nn, mk, w.zero.data());
    if (e_k > err || std::isnan(e_k)) err = e_k;  // a NaN stays
  }
  write_line(unit::nonfatal, free_format("Max. error in inverting Kriging maxtrice= ", err));
  mirror_line(free_format("done init (1)..."));
}

}  // namespace orvane
