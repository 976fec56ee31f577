// Linear solvers of the model: the tridiagonal solver of the vertical implicit terms and the
// two distributed Jacobi-preconditioned conjugate-gradient solvers (node-neighbour systems of
// the elevation and bed equations, and the level-by-node non-hydrostatic pressure system).
#pragma once

#include <cstddef>

#include "Core/orvane_array.h"

namespace orvane {

// Solves one tridiagonal system of `nrow` rows for `nrhs` right-hand sides at once (Thomas
// algorithm, no pivoting). Row j (1-based) reads lower_diag[j-1] (times value j-1; row 1's
// is not read), main_diag[j-1] and upper_diag[j-1] (times value j+1; row nrow's is not read).
// rhs_in and sol_out hold rhs_dim values per row, right-hand-side index first: entry k of
// row j is at [(j-1) * rhs_dim + (k-1)]; entries nrhs+1 .. rhs_dim of each row of sol_out
// are left alone. elim_fac (nrow) is work space. spare_dim is accepted and not read.
// Stops on nrow < 1, nrhs > rhs_dim and an exactly zero pivot.
void tridag(int spare_dim, int rhs_dim, int nrow, int nrhs, const double* lower_diag,
            const double* main_diag, const double* upper_diag, const double* rhs_in,
            double* sol_out, double* elim_fac);

// Stops with one of tridag's messages.
[[noreturn]] void tridag_stop(const char* msg);

// Jacobi-preconditioned conjugate gradient on the node-neighbour system of the resident
// nodes: amat(0, i) the diagonal of node i, amat(k, i) the coefficient of node indnd(k, i),
// k = 1..nnp(i) (shape (0:mnei_p, np)). Nodes with is_fixed (npa) take fixed_val (npa).
// sol (npa): the initial guess in (consistent on all copies of a node), the solution on
// every node of the augmented domain out. rhs_b (np). Iterates until the 2-norm of the
// residual falls to rel_tol times its initial value or max_iter iterations are done; rank 0
// logs to CG_solver_info.dat every log_every iterations. Collective.
void solve_jcg(int step_no, int log_every, int max_iter, double rel_tol, const Array2<double>& amat,
               Array1<double>& sol, const Array1<double>& rhs_b, const Array1<double>& fixed_val,
               const Array1<bool>& is_fixed);

// solve_jcg keeps the pattern of its reduced system, its counted ranges and its work vectors
// from call to call and makes them anew when the sizes or the fixed-node set change; after a
// new grid of the same sizes, this release must come first. Tests release after each test.
void release_jcg_work();

// Preconditioned conjugate gradient for the non-hydrostatic pressure system: one value per
// level kbp_e(i) .. nvrt-1 of every resident node that is neither dry nor marked hydrostatic
// (ihydro (npa) = 1). qmatr (nvrt, -1:1, 0:mnei_p, np): qmatr(k, l, j, i) couples level k of
// node i with level k+l of node i (j = 0) or of node indnd(j, i). Columns with thin layers
// are preconditioned by their exact tridiagonal block inverse, the others by the diagonal.
// qhat (nvrt, npa) receives the solution (0 where nothing is solved for, ghosts included);
// qir (nvrt, np) is the right-hand side. Rank 0 logs to fort.29 and one line to mirror.out.
// The counts must equal the module's nvrt, np and npa; ball_size is the caller's mnei.
// Collective.
void solve_jcg_qnon(int step_no, int log_every, int max_iter, double rel_tol, int nvrt_in,
                    int ball_size, int np_in, int npa_in, const Array1<int>& ihydro,
                    const Array4<double>& qmatr, Array2<double>& qhat, const Array2<double>& qir);

}  // namespace orvane
