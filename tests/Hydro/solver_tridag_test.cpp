// The tridiagonal solver against a dense solve, its layout rules and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Hydro/solver_subs.h"
#include "dense_solve.h"
#include "test_support.h"

using orvane::tridag;
using orvane_test::abort_text;
using orvane_test::dense_solve;

namespace {

constexpr double kSentinel = -777.5;

}  // namespace

// Every row count 1..6 with 1..3 right-hand sides in a wider store: the solution matches a
// pivoting dense solve and the unused right-hand-side slots keep their sentinels.
TEST(Tridag, MatchesDenseSolveAndLeavesUnusedSlots) {
  constexpr int rhs_dim = 4;
  for (int n = 1; n <= 6; ++n)
    for (int nrhs = 1; nrhs <= 3; ++nrhs) {
      std::vector<double> lo(n), di(n), up(n), gam(n, kSentinel);
      for (int j = 0; j < n; ++j) {
        // Not diagonally dominant everywhere, and not symmetric.
        lo[j] = j == 0 ? 1e30 : -1.0 - 0.3 * j;  // row 1's value is not read
        up[j] = j == n - 1 ? 1e30 : 0.7 + 0.2 * j;
        di[j] = 1.5 + 0.5 * ((j * 7) % 3);
      }
      std::vector<double> rhs(std::size_t(rhs_dim) * n, kSentinel), sol(rhs.size(), kSentinel);
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < nrhs; ++k) rhs[j * rhs_dim + k] = std::sin(1.0 + j + 3.0 * k);
      tridag(0, rhs_dim, n, nrhs, lo.data(), di.data(), up.data(), rhs.data(), sol.data(),
             gam.data());

      std::vector<double> a(std::size_t(n) * n, 0.0);
      for (int j = 0; j < n; ++j) {
        a[j * n + j] = di[j];
        if (j > 0) a[j * n + j - 1] = lo[j];
        if (j < n - 1) a[j * n + j + 1] = up[j];
      }
      for (int k = 0; k < nrhs; ++k) {
        std::vector<double> b(n);
        for (int j = 0; j < n; ++j) b[j] = rhs[j * rhs_dim + k];
        const auto x = dense_solve(a, b);
        for (int j = 0; j < n; ++j)
          EXPECT_NEAR(sol[j * rhs_dim + k], x[j], 1e-13 * (1 + std::abs(x[j])))
              << "n=" << n << " nrhs=" << nrhs << " row " << j + 1 << " rhs " << k + 1;
      }
      for (int j = 0; j < n; ++j)
        for (int k = nrhs; k < rhs_dim; ++k)
          EXPECT_EQ(sol[j * rhs_dim + k], kSentinel) << "n=" << n << " slot " << k + 1;
    }
}

// One row: a plain division, the work array untouched. No right-hand side: the checks and the
// elimination factors are still made, the solution store is untouched.
TEST(Tridag, OneRowAndNoRightHandSide) {
  double lo[1] = {5}, di[1] = {4}, up[1] = {9}, rhs[2] = {10, -2}, sol[2] = {0, kSentinel},
         gam[1] = {kSentinel};
  tridag(0, 2, 1, 1, lo, di, up, rhs, sol, gam);
  EXPECT_EQ(sol[0], 2.5);
  EXPECT_EQ(sol[1], kSentinel);
  EXPECT_EQ(gam[0], kSentinel);

  double lo3[3] = {0, 1, 1}, di3[3] = {2, 4, 4}, up3[3] = {1, 2, 0}, rhs3[3] = {1, 1, 1};
  double sol3[3] = {kSentinel, kSentinel, kSentinel}, gam3[3] = {kSentinel, 0, 0};
  tridag(0, 1, 3, 0, lo3, di3, up3, rhs3, sol3, gam3);
  for (double s : sol3) EXPECT_EQ(s, kSentinel);
  // gam(2) = c(1) / b(1) = 0.5; bet(2) = 4 - 0.5 = 3.5; gam(3) = c(2) / bet(2) = 2 / 3.5.
  EXPECT_EQ(gam3[1], 0.5);
  EXPECT_DOUBLE_EQ(gam3[2], 2.0 / 3.5);
  // Before that the zero-row check fires even without right-hand sides.
  EXPECT_EQ(abort_text([&] { tridag(0, 1, 0, 0, lo3, di3, up3, rhs3, sol3, gam3); }),
            "TRIDAG: n must be >= 1");
}

// Only an exactly zero pivot fails; a pivot that is not a number goes through.
TEST(Tridag, FailureTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int rhs_dim, nrow, nrhs;
    std::vector<double> lo, di, up;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no rows", 1, 0, 1, {0}, {1}, {0}, "TRIDAG: n must be >= 1"},
      {"more rhs than room", 2, 2, 3, {0, 1}, {2, 2}, {1, 0}, "TRIDAG: Increase # of columns"},
      {"zero first diagonal", 1, 2, 1, {0, 1}, {0, 2}, {1, 0}, "TRIDAG:  b(1)=0"},
      // bet(2) = 1 - 1 * (1 / 1) = 0
      {"zero pivot in row 2", 1, 3, 1, {0, 1, 1}, {1, 1, 3}, {1, 1, 0}, "TRIDAG: failed"},
      // bet(2) = 3 - 1 * 1/1 = 2, bet(3) = 1 - 2 * (1 / 2) = 0
      {"zero pivot in the last row", 1, 3, 1, {0, 1, 2}, {1, 3, 1}, {1, 1, 0}, "TRIDAG: failed"},
      {"NaN pivot passes", 1, 2, 1, {0, nan}, {1, 2}, {1, 0}, ""},
      {"negative pivots pass", 1, 2, 1, {0, 3}, {-1, -2}, {1, 0}, ""},
  };
  for (const Case& c : cases) {
    std::vector<double> rhs(std::size_t(c.rhs_dim) * std::max(c.nrow, 1), 1.0), sol(rhs.size()),
        gam(std::max(c.nrow, 1));
    const std::string got = abort_text([&] {
      tridag(0, c.rhs_dim, c.nrow, c.nrhs, c.lo.data(), c.di.data(), c.up.data(), rhs.data(),
             sol.data(), gam.data());
    });
    EXPECT_EQ(got, c.message) << c.what;
  }
}
