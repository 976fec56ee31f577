#include "Hydro/solver_subs.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"

namespace orvane {

using orvane_msgp::parallel_abort;

void tridag_stop(const char* msg) {
  parallel_abort(msg);
}

void tridag(int /*spare_dim*/, int rhs_dim, int nrow, int nrhs, const double* lower_diag,
            const double* main_diag, const double* upper_diag, const double* rhs_in,
            double* sol_out, double* elim_fac) {
  const std::ptrdiff_t ld = rhs_dim;
  if (nrow < 1) tridag_stop("TRIDAG: n must be >= 1");
  if (nrhs > rhs_dim) tridag_stop("TRIDAG: Increase # of columns");
  if (main_diag[0] == 0) tridag_stop("TRIDAG:  b(1)=0");

  // Forward elimination; row j (1-based) lives at offset (j-1) * ld.
  double bet = main_diag[0];
  for (int k = 0; k < nrhs; ++k) sol_out[k] = rhs_in[k] / bet;
  for (int j = 1; j < nrow; ++j) {
    elim_fac[j] = upper_diag[j - 1] / bet;
    bet = main_diag[j] - lower_diag[j] * elim_fac[j];
    // Only an exact zero stops; a pivot that is not a number goes through.
    if (bet == 0) tridag_stop("TRIDAG: failed");
    const double* r = rhs_in + j * ld;
    double* s = sol_out + j * ld;
    const double* prev = s - ld;
    for (int k = 0; k < nrhs; ++k) s[k] = (r[k] - lower_diag[j] * prev[k]) / bet;
  }

  // Back substitution.
  for (int j = nrow - 2; j >= 0; --j) {
    double* s = sol_out + j * ld;
    const double* s_next = s + ld;
    for (int k = 0; k < nrhs; ++k) s[k] -= elim_fac[j + 1] * s_next[k];
  }
}

namespace {

// Largest ratio of layer thickness to nearest-neighbour distance for which a column's block
// is inverted exactly.
constexpr double kAspectLimit = sp(0.4);
// Tolerance of the symmetry check of a column's inverse.
constexpr double kSymmetryTol = sp(1e-4);
// Start of the nearest-neighbour search.
constexpr double kFarAway = sp(1e25);

// Ranges [first, last) of the resident nodes (0-based) that this process counts in the
// norms: a node is counted by the lowest-ranked process on which it is resident.
std::vector<std::pair<int, int>> counted_ranges(int np) {
  using namespace orvane_glbl;
  std::vector<std::pair<int, int>> ranges;
  int start = -1;
  for (int i = 1; i <= np; ++i) {
    const auto e = ipgl.entries(iplg(i));
    const bool counted = e.size() < 2 || e[1].rank > orvane_msgp::myrank;
    if (counted && start < 0) start = i - 1;
    if (!counted && start >= 0) {
      ranges.emplace_back(start, i - 1);
      start = -1;
    }
  }
  if (start >= 0) ranges.emplace_back(start, np);
  return ranges;
}

// Sum over all processes. The norms' reductions are left untested on purpose: the shared
// reductions all stop on a failed status, so the raw call is marked instead. By value, so that
// no accumulator's address escapes: the compiler then keeps the sums of the loops in
// registers instead of storing them at every element.
double sum_all(double v) {
  orvane_msgp::mpi_unchecked(
      MPI_Allreduce(MPI_IN_PLACE, &v, 1, orvane_msgp::rtype, MPI_SUM, orvane_msgp::comm));
  return v;
}

bool on_rank0() {
  return orvane_msgp::myrank == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------- JCG

namespace {

// Work space of solve_jcg, kept from call to call: the pattern of the reduced system and the
// counted ranges depend on the grid and the fixed-node set only, the values are gathered
// anew by every call.
struct JcgWork {
  int np = -1, npa = -1, mnei = -1, nproc = -1, rank = -1;
  MPI_Comm comm = MPI_COMM_NULL;
  std::vector<char> fixed;        // the fixed-node flags the pattern was made for, as stored
  std::vector<int> iplg;          // global numbers of the resident nodes it was made for (np)
  std::vector<int> col, row_off;  // free neighbours of the free rows (0-based), row starts
  std::vector<std::pair<int, int>> ranges;
  std::vector<double> diag, rdiag, val, r, q;
  Array1<double> p;  // search direction, ghosts included (npa)
};
JcgWork jcg;

// True when the kept pattern was made for this grid and fixed-node set.
bool jcg_pattern_fits(const Array1<bool>& is_fixed) {
  using namespace orvane_glbl;
  if (jcg.np != np || jcg.npa != npa || jcg.mnei != mnei_p) return false;
  if (jcg.comm != orvane_msgp::comm || jcg.nproc != orvane_msgp::nproc ||
      jcg.rank != orvane_msgp::myrank)
    return false;
  if (!std::equal(jcg.iplg.begin(), jcg.iplg.end(), iplg.data())) return false;
  // The flags compared as stored, one block compare instead of a test per node.
  if (std::size_t(is_fixed.size()) < std::size_t(npa)) return false;
  if (std::memcmp(jcg.fixed.data(), is_fixed.data(), std::size_t(npa) * sizeof(bool)) != 0)
    return false;
  return true;
}

}  // namespace

void release_jcg_work() {
  jcg = JcgWork{};
}

void solve_jcg(int step_no, int log_every, int max_iter, double rel_tol, const Array2<double>& amat,
               Array1<double>& sol, const Array1<double>& rhs_b, const Array1<double>& fixed_val,
               const Array1<bool>& is_fixed) {
  using namespace orvane_glbl;
  // The logging test divides by the interval.
  if (log_every < 1) {
    errmsg = free_format("JCG: log interval (slvr_output_spool) must be >= 1:", log_every);
    parallel_abort(errmsg);
  }

  // Reduced system: fixed rows become the identity, fixed neighbours move to the right-hand
  // side, the free neighbours go into a compressed row list (local node indices, 0-based).
  // With a kept pattern only the values are gathered, and the pattern is checked on the way.
  // The same pass forms the inverse diagonal, the initial residual (fixed rows give 0), the
  // first direction (the preconditioned residual) and this process's parts of r.r and r.z
  // over the counted rows.
  Array1<double>& p = jcg.p;
  const Base1<const bool> fx = is_fixed.base1();
  const Base1<const double> fv = fixed_val.base1(), rb = rhs_b.base1();
  const Base1<const int> nnb = std::as_const(nnp).base1();
  double* x = sol.ptr(1);
  double rr_part = 0, rdotz_part = 0;

  // Row i (1-based) of the reduced system: its values (and when building its pattern) put
  // at pos on; false when the row does not fit the kept pattern. d, b - A x out.
  auto gather_row = [&](int i, auto build, int& pos, double& d, double& ri) {
    const double* arow = amat.ptr(0, i);
    const int* nrow = indnd.ptr(1, i);
    double b = 0, ax = 0;
    d = 1;
    if (fx[i]) {
      if (fv[i] < -9998) parallel_abort("JCG: wrong b.c.");
      b = fv[i];
      x[i - 1] = fv[i];
      ax = d * x[i - 1];
    } else {
      d = arow[0];
      if (d == 0) parallel_abort("JCG: zero diagonal");
      b = rb[i];
      ax = d * x[i - 1];
      const int end = build ? 0 : jcg.row_off[std::size_t(i)];
      for (int k = 1; k <= nnb[i]; ++k) {
        const int j = nrow[k - 1];
        if (fx[j]) {
          if (fv[j] < -9998) parallel_abort("JCG: wrong b.c. (2)");
          b -= fv[j] * arow[k];
          continue;
        }
        if constexpr (build) {
          jcg.col.push_back(j - 1);
          jcg.val.push_back(arow[k]);
        } else {
          if (pos >= end || jcg.col[std::size_t(pos)] != j - 1) return false;
          jcg.val[std::size_t(pos++)] = arow[k];
        }
        ax += arow[k] * x[j - 1];
      }
    }
    ri = b - ax;
    if constexpr (build)
      jcg.row_off[std::size_t(i)] = int(jcg.col.size());
    else if (pos != jcg.row_off[std::size_t(i)])
      return false;
    return true;
  };

  // The pass over rows lo .. hi-1 (0-based), counted in the norms or not.
  auto gather = [&](auto build, auto counted, int lo, int hi, int& pos) {
    double* const dg = jcg.diag.data();
    double* const rd = jcg.rdiag.data();
    double* const rv = jcg.r.data();
    double* const pv = p.ptr(1);
    double rr_sum = rr_part, rz_sum = rdotz_part;
    auto store = [&](int i, double d, double ri) {
      const double rdi = 1 / d, zi = ri * rdi;
      dg[i] = d;
      rd[i] = rdi;
      rv[i] = ri;
      pv[i] = zi;
      if constexpr (counted) {
        rr_sum += ri * ri;
        rz_sum += ri * zi;
      }
    };
    bool fits = true;
    for (int i = lo; i < hi && fits;) {
      if constexpr (!build) {
        // Free rows kept without fixed neighbours, whose neighbours need only match the kept
        // ones (the fixed flags are the same), in a loop of their own.
        const bool* const fxp = is_fixed.data();
        const int* const nn = nnp.data();
        const int* const ro = jcg.row_off.data();
        const int* const cl = jcg.col.data();
        double* const vl = jcg.val.data();
        const double* const rbp = rhs_b.data();
        const double* arow = amat.ptr(0, i + 1);
        const int* nrow = indnd.ptr(1, i + 1);
        const std::ptrdiff_t lda = amat.extent(1), ldn = indnd.extent(1);
        int differ = 0;
        for (; i < hi; ++i, arow += lda, nrow += ldn) {
          const int first = ro[i], n = nn[i];
          if (fxp[i] || ro[i + 1] - first != n) break;
          const double d = arow[0];
          if (d == 0) break;
          double ax = d * x[i];
          for (int k = 0; k < n; ++k) {
            const int j = nrow[k];
            differ |= cl[first + k] ^ (j - 1);
            vl[first + k] = arow[k + 1];
            ax += arow[k + 1] * x[j - 1];
          }
          store(i, d, rbp[i] - ax);
        }
        if (differ != 0) fits = false;
        if (i == hi || !fits) break;
        pos = ro[i];
      }
      double d = 1, ri = 0;
      fits = gather_row(i + 1, build, pos, d, ri);
      store(i, d, ri);
      ++i;
    }
    rr_part = rr_sum, rdotz_part = rz_sum;
    return fits;
  };

  // Rows 0 .. np-1 split at the counted ranges: part(first, last, counted) for each piece
  // in order, until one returns false.
  auto by_ranges = [&](auto&& part) {
    int i = 0;
    for (const auto& [a, b] : jcg.ranges) {
      if (!part(i, a, std::false_type{}) || !part(a, b, std::true_type{})) return false;
      i = b;
    }
    return part(i, np, std::false_type{});
  };
  auto reduce = [&](auto build) {
    rr_part = rdotz_part = 0;
    int pos = 0;
    return by_ranges(
        [&](int lo, int hi, auto counted) { return gather(build, counted, lo, hi, pos); });
  };
  if (!jcg_pattern_fits(is_fixed) || !reduce(std::false_type{})) {
    release_jcg_work();
    orvane::create_or_stop("JCG: work arrays allocation failure", [&] {
      jcg.fixed.assign(std::size_t(npa) * sizeof(bool), 0);
      std::memcpy(jcg.fixed.data(), is_fixed.data(),
                  std::min(jcg.fixed.size(), std::size_t(is_fixed.size()) * sizeof(bool)));
      jcg.iplg.assign(iplg.data(), iplg.data() + np);
      for (auto* v : {&jcg.diag, &jcg.rdiag, &jcg.r, &jcg.q}) v->resize(std::size_t(np));
      jcg.row_off.assign(std::size_t(np) + 1, 0);
      std::int64_t nnz = 0;
      for (int i = 1; i <= np; ++i) nnz += nnp(i);
      jcg.col.reserve(std::size_t(nnz));
      jcg.val.reserve(std::size_t(nnz));
      jcg.ranges = counted_ranges(np);
    });
    alloc_or_stop("JCG: work arrays allocation failure", jcg.p, npa);
    (void)reduce(std::true_type{});
    jcg.np = np, jcg.npa = npa, jcg.mnei = mnei_p;
    jcg.comm = orvane_msgp::comm, jcg.nproc = orvane_msgp::nproc, jcg.rank = orvane_msgp::myrank;
  }
  // Ghost copies of fixed nodes hold the known value too, so that the solution is the same
  // on every copy of a node.
  for (int i = np + 1; i <= npa; ++i)
    if (is_fixed(i)) sol(i) = fixed_val(i);
  // Ghost directions start at 0 as on fresh work space, whatever the exchange leaves alone.
  for (int i = np + 1; i <= npa; ++i) p(i) = 0;
  double* pp = p.ptr(1);
  // The kept system, fixed for the iterations.
  const double* dg = jcg.diag.data();
  const double* rd = jcg.rdiag.data();
  const double* vl = jcg.val.data();
  const int* cl = jcg.col.data();
  const int* ro = jcg.row_off.data();
  double* rv = jcg.r.data();
  double* qq = jcg.q.data();

  // r.z is reduced only once the convergence tests have asked for another iteration.
  double rr = sum_all(rr_part);
  const double rr0 = rr;
  // A residual that is not a number is refused like a negative one.
  if (!(rr0 >= 0)) {
    errmsg = free_format("JCG: 0 initial error:", rr0);
    parallel_abort(errmsg);
  }
  if (rr0 == 0) return;

  auto log_residual = [&](int itn) {
    if (!on_rank0()) return;
    write_line(unit::cg_info, "Itn, 2Norm, Rnorm: " + fmt_i(itn, 6) + fmt_e(std::sqrt(rr), 14, 6) +
                                  fmt_e(std::sqrt(rr / rr0), 14, 6));
  };
  if (on_rank0()) {
    write_line(unit::cg_info, "");
    write_line(unit::cg_info, "");
    write_line(unit::cg_info, "********CG Solve at timestep " + fmt_i(step_no, 8));
  }
  log_residual(0);

  // The update of the solution by a step is made in the pass that forms the next direction
  // (or after the last step), which reads the old direction anyway.
  const double tol2 = rel_tol * rel_tol * rr0;
  int itn = 0;
  double old_rdotz = 0, alpha = 0;
  for (;;) {
    if (tol2 >= rr) {
      if (on_rank0())
        write_line(unit::cg_info, free_format("JCG converged in ", itn, " iterations"));
      break;
    }
    if (itn >= max_iter) {
      if (on_rank0())
        write_line(unit::cg_info, free_format("JCG did not converge in ", max_iter, " iterations"));
      break;
    }

    const double rdotz = sum_all(rdotz_part);

    // New direction from the preconditioned residual z = r / diagonal; the first is made by
    // the gathering pass.
    ++itn;
    if (itn > 1) {
      if (old_rdotz == 0) parallel_abort("JCG: old_rdotz=0");
      const double beta = rdotz / old_rdotz;
      for (int i = 0; i < np; ++i) {
        x[i] += alpha * pp[i];
        pp[i] = beta * pp[i] + rv[i] * rd[i];
      }
      // Ghosts move with their owners' direction values.
      for (int i = np; i < npa; ++i) x[i] += alpha * pp[i];
    }
    orvane_msgp::exchange_p2d(p);
    pp = p.ptr(1);

    // q = A p and p.q
    double pq = 0;
    by_ranges([&](int lo, int hi, auto counted) {
      for (int i = lo; i < hi; ++i) {
        double s = dg[i] * pp[i];
        for (int m = ro[i]; m < ro[i + 1]; ++m) s += vl[m] * pp[cl[m]];
        qq[i] = s;
        if constexpr (counted) pq += pp[i] * s;
      }
      return true;
    });
    pq = sum_all(pq);
    if (pq == 0) parallel_abort("JCG: division by zero");

    alpha = rdotz / pq;
    old_rdotz = rdotz;
    double rr_sum = 0, rz_sum = 0;
    by_ranges([&](int lo, int hi, auto counted) {
      for (int i = lo; i < hi; ++i) {
        const double ri = rv[i] - alpha * qq[i];
        rv[i] = ri;
        if constexpr (counted) {
          rr_sum += ri * ri;
          rz_sum += ri * (ri * rd[i]);
        }
      }
      return true;
    });
    rdotz_part = rz_sum;
    rr = sum_all(rr_sum);
    if (itn % log_every == 0) log_residual(itn);
  }
  if (itn > 0)
    for (int i = 0; i < npa; ++i) x[i] += alpha * pp[i];
}

// ------------------------------------------------------------------------------ JCG, levels

void solve_jcg_qnon(int step_no, int log_every, int max_iter, double rel_tol, int nvrt_in,
                    int ball_size, int np_in, int npa_in, const Array1<int>& ihydro,
                    const Array4<double>& qmatr, Array2<double>& qhat, const Array2<double>& qir) {
  using namespace orvane_glbl;
  (void)ball_size;  // the matrix's own extent is what bounds the neighbour count
  if (log_every < 1) {
    errmsg = free_format("JCG2: log interval (slvr_output_spool) must be >= 1:", log_every);
    parallel_abort(errmsg);
  }
  if (nvrt_in != nvrt || np_in != np || npa_in != npa) {
    errmsg =
        free_format("JCG2: sizes differ from the grid:", nvrt_in, np_in, npa_in, nvrt, np, npa);
    parallel_abort(errmsg);
  }

  // Left-out nodes: dry or treated as hydrostatic (ghosts too, so that neighbours are known).
  std::vector<char> left_out(std::size_t(npa) + 1, 0);
  for (int i = 1; i <= npa; ++i) left_out[std::size_t(i)] = idry(i) == 1 || ihydro(i) == 1;

  // A node with more neighbours than the matrix has columns cannot be represented.
  const int mcol = qmatr.ubound(3);
  for (int i = 1; i <= np; ++i)
    if (nnp(i) > mcol) {
      errmsg = free_format("JCG2: more neighbours than qmatr holds:", iplg(i), nnp(i), mcol);
      parallel_abort(errmsg);
    }

  // Preconditioner: per column, exact inverse of the tridiagonal block where the layers are
  // thin, Jacobi elsewhere. The inverses are stored compactly, nb x nb per block column.
  std::vector<char> jacobi(std::size_t(np) + 1, 1);
  std::vector<std::int64_t> inv_off(std::size_t(np) + 1, -1);
  std::vector<double> inv;
  {
    std::vector<double> lo, di, up, gam, eye, sol;
    orvane::create_or_stop("JCG2: work arrays allocation failure", [&] {
      lo.assign(std::size_t(nvrt), 0.0);
      di.assign(std::size_t(nvrt), 0.0);
      up.assign(std::size_t(nvrt), 0.0);
      gam.assign(std::size_t(nvrt), 0.0);
      eye.assign(std::size_t(nvrt) * std::size_t(nvrt), 0.0);
      sol.assign(std::size_t(nvrt) * std::size_t(nvrt), 0.0);
    });
    double a2_max = -1;
    for (int i = 1; i <= np; ++i) {
      if (left_out[std::size_t(i)]) continue;
      double dx2 = kFarAway;
      for (int j = 1; j <= nnp(i); ++j) {
        const int n = indnd(j, i);
        const double ddx = xnd(i) - xnd(n), ddy = ynd(i) - ynd(n);
        dx2 = std::min(dx2, ddx * ddx + ddy * ddy);
      }
      double dz2 = -1;
      for (int k = kbp(i) + 1; k <= nvrt; ++k) {
        const double dz = znl(k, i) - znl(k - 1, i);
        dz2 = std::max(dz2, dz * dz);
      }
      if (dx2 <= 0) parallel_abort("CG2: dx_min2<=0");
      const double a2 = dz2 / dx2;
      a2_max = std::max(a2_max, a2);
      // sqrt of a negative ratio (no layer) is not a number and takes the block path.
      if (std::sqrt(a2) >= kAspectLimit) continue;

      jacobi[std::size_t(i)] = 0;
      const int kb = kbp_e(i);
      const int nb = nvrt - kb;  // levels kb .. nvrt-1
      for (int m = 0; m < nb; ++m) {
        const int k = kb + m;
        di[std::size_t(m)] = qmatr(k, 0, 0, i);
        up[std::size_t(m)] = m + 1 < nb ? qmatr(k, 1, 0, i) : 0;
        lo[std::size_t(m)] = m > 0 ? qmatr(k, -1, 0, i) : 0;
      }
      // Columns of the identity as right-hand sides (rhs index first, nvrt per row).
      for (int m = 0; m < nb; ++m)
        for (int l = 0; l < nb; ++l) eye[std::size_t(m) * nvrt + l] = m == l ? 1.0 : 0.0;
      tridag(nvrt, nvrt, nb, nb, lo.data(), di.data(), up.data(), eye.data(), sol.data(),
             gam.data());
      // Right-hand side l of row m is entry (m, l) of the inverse; stored row by row:
      // inv[off + m * nb + l] = inverse(m, l).
      inv_off[std::size_t(i)] = std::int64_t(inv.size());
      orvane::create_or_stop("JCG2: work arrays allocation failure", [&] {
        for (int m = 0; m < nb; ++m)
          for (int l = 0; l < nb; ++l) inv.push_back(sol[std::size_t(m) * nvrt + l]);
      });
      const double* t = inv.data() + inv_off[std::size_t(i)];
      for (int m = 0; m < nb; ++m)
        for (int l = 0; l < nb; ++l) {
          const double d = t[m * nb + l] - t[l * nb + m];
          if (std::abs(d) > kSymmetryTol) {
            errmsg = free_format("Not symmetric:", iplg(i), kb + m, kb + l, d);
            parallel_abort(errmsg);
          }
        }
    }
    a2_max = orvane_msgp::allreduce_max(a2_max, "JCG2: allreduce a2_max");
    if (on_rank0()) {
      write_line(unit::qnon_log, "");
      write_line(unit::qnon_log, "");
      write_line(unit::qnon_log, "********CG2 Solve at timestep " + fmt_i(step_no, 8));
      write_line(unit::qnon_log, free_format("done pre-conditioner"));
    }
    if (a2_max > 0)
      mirror_line(free_format("Max. vertical/horizontal ratio and threshold=", std::sqrt(a2_max),
                              kAspectLimit));
  }

  // Work arrays over levels: residual, preconditioned residual, product, direction.
  Array2<double> r, z, q, p;
  AllocGroup("JCG2: work arrays allocation failure")(r, nvrt, np)(z, nvrt, np)(q, nvrt, np)(p, nvrt,
                                                                                            npa);

  qhat.fill(0);
  for (int i = 1; i <= np; ++i) {
    if (left_out[std::size_t(i)]) continue;
    for (int k = kbp_e(i); k <= nvrt - 1; ++k) {
      if (qmatr(k, 0, 0, i) <= 0) parallel_abort("JCG2: zero diagonal");
      r(k, i) = qir(k, i);
    }
  }

  const auto ranges = counted_ranges(np);
  // Counted sum of a(k, i) b(k, i) over the solved values.
  auto counted_dot = [&](const Array2<double>& a, const Array2<double>& b) {
    double s = 0;
    for (const auto& [lo_i, hi_i] : ranges)
      for (int i = lo_i + 1; i <= hi_i; ++i) {
        if (left_out[std::size_t(i)]) continue;
        const double* pa = a.ptr(1, i);
        const double* pb = b.ptr(1, i);
        for (int k = kbp_e(i); k <= nvrt - 1; ++k) s += pa[k - 1] * pb[k - 1];
      }
    return s;
  };

  double rr = sum_all(counted_dot(r, r));
  const double rr0 = rr;
  // A residual that is not a number is refused like a negative one.
  if (!(rr0 >= 0)) parallel_abort("JCG2: 0 initial error");
  if (rr0 == 0) return;

  const double tol2 = rel_tol * rel_tol;
  auto log_residual = [&](int itn) {
    if (!on_rank0()) return;
    write_line(unit::qnon_log, "Itn, 2Norm, Rnorm, tol2: " + fmt_i(itn, 6) + fmt_e(rr, 14, 6) +
                                   fmt_e(rr / rr0, 14, 6) + fmt_e(tol2, 14, 6));
  };
  log_residual(0);

  int itn = 0;
  double old_rdotz = 0;
  for (;;) {
    if (tol2 * rr0 >= rr) {
      if (on_rank0())
        write_line(unit::qnon_log, free_format("JCG2 converged in ", itn, " iterations"));
      break;
    }
    if (itn >= max_iter) {
      if (on_rank0())
        write_line(unit::qnon_log,
                   free_format("JCG2 did not converge in ", max_iter, " iterations"));
      break;
    }

    // Preconditioning, column by column.
    z.fill(0);
    for (int i = 1; i <= np; ++i) {
      if (left_out[std::size_t(i)]) continue;
      const int kb = kbp_e(i);
      const double* ri = r.ptr(1, i);
      double* zi = z.ptr(1, i);
      if (jacobi[std::size_t(i)]) {
        for (int k = kb; k <= nvrt - 1; ++k) zi[k - 1] = ri[k - 1] / qmatr(k, 0, 0, i);
      } else {
        const int nb = nvrt - kb;
        const double* t = inv.data() + inv_off[std::size_t(i)];
        for (int m = 0; m < nb; ++m) {
          double s = 0;
          for (int l = 0; l < nb; ++l) s += t[m * nb + l] * ri[kb - 1 + l];
          zi[kb - 1 + m] = s;
        }
      }
    }
    const double rdotz = sum_all(counted_dot(r, z));

    ++itn;
    if (itn == 1) {
      for (int i = 1; i <= np; ++i)
        for (int k = 1; k <= nvrt; ++k) p(k, i) = z(k, i);
    } else {
      if (old_rdotz == 0) parallel_abort("JCG: old_rdotz=0");
      const double beta = rdotz / old_rdotz;
      for (int i = 1; i <= np; ++i)
        for (int k = 1; k <= nvrt; ++k) p(k, i) = beta * p(k, i) + z(k, i);
    }
    orvane_msgp::exchange_p3dw(p);

    // q = A p over the solved values; left-out neighbours take no part.
    q.fill(0);
    for (int i = 1; i <= np; ++i) {
      if (left_out[std::size_t(i)]) continue;
      const int kb = kbp_e(i);
      for (int k = kb; k <= nvrt - 1; ++k) {
        double s = 0;
        for (int l = -1; l <= 1; ++l) {
          const int kl = k + l;
          if (kl < kb || kl > nvrt - 1) continue;
          for (int j = 0; j <= nnp(i); ++j) {
            const int n = j == 0 ? i : indnd(j, i);
            if (left_out[std::size_t(n)]) continue;
            s += qmatr(k, l, j, i) * p(kl, n);
          }
        }
        q(k, i) = s;
      }
    }
    const double pq = sum_all(counted_dot(p, q));
    if (pq == 0) parallel_abort("JCG2: division by zero");

    const double alpha = rdotz / pq;
    old_rdotz = rdotz;
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) qhat(k, i) += alpha * p(k, i);
    for (int i = 1; i <= np; ++i)
      for (int k = 1; k <= nvrt; ++k) r(k, i) -= alpha * q(k, i);
    rr = sum_all(counted_dot(r, r));
    if (itn % log_every == 0) log_residual(itn);
  }
}

}  // namespace orvane
