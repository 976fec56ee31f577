// The pressure matrix of the non-hydrostatic correction: symmetric with zero row sums on a
// sloping bed with Z levels below S levels (checked by the stage and, over all processes, by
// a sparse check of the test's own), its entries against a quadrature of grad(phi).grad(phi)
// over Z prisms and over S prisms of constant stretching, and the symmetry check catching a
// changed entry.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "nonhydro_fixture.h"

using namespace orvane_glbl;
using namespace nonhydro_test;

namespace {

double wavy(double x, double y) {
  return 0.2 * std::sin(x / 23) * std::cos(y / 19);
}

using Key = std::tuple<int, int, int, int>;  // global row node, row level, column node, level

// Every stored entry of the resident wet rows of all processes, by global numbers.
std::map<Key, double> gathered_entries() {
  std::vector<double> mine;
  for (int i = 1; i <= np; ++i) {
    if (idry(i) == 1) continue;
    for (int k = kbp_e(i); k <= nvrt; ++k)
      for (int c = 0; c <= nnp(i); ++c) {
        const int n = c == 0 ? i : indnd(c, i);
        const int gn = n > 0 ? iplg(n) : -n;
        for (int d = -1; d <= 1; ++d) {
          const double v = orvane::qmatr(k, d, c, i);
          if (v == 0) continue;
          mine.insert(mine.end(), {double(iplg(i)), double(k), double(gn), double(k + d), v});
        }
      }
  }
  const int nproc = orvane_msgp::nproc;
  std::vector<int> counts(nproc), displs(nproc);
  int count = int(mine.size());
  orvane_msgp::mpi_check(
      MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, orvane_msgp::comm),
      "MPI_Allgather");
  for (int r = 1; r < nproc; ++r) displs[r] = displs[r - 1] + counts[r - 1];
  std::vector<double> all(std::size_t(displs.back() + counts.back()));
  orvane_msgp::mpi_check(MPI_Allgatherv(mine.data(), count, MPI_DOUBLE, all.data(), counts.data(),
                                        displs.data(), MPI_DOUBLE, orvane_msgp::comm),
                         "MPI_Allgatherv");
  std::map<Key, double> m;
  for (std::size_t p = 0; p < all.size(); p += 5)
    m[{int(all[p]), int(all[p + 1]), int(all[p + 2]), int(all[p + 3])}] = all[p + 4];
  return m;
}

// Corners of element ie and the gradients of its linear shape functions, from the node
// coordinates alone.
struct Triangle {
  double x[3], y[3], area, gx[3], gy[3];
};
Triangle triangle(int ie) {
  Triangle t{};
  for (int a = 0; a < 3; ++a) t.x[a] = xnd(elnode(a + 1, ie)), t.y[a] = ynd(elnode(a + 1, ie));
  t.area = 0.5 * ((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]));
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    t.gx[a] = (t.y[b] - t.y[c]) / (2 * t.area), t.gy[a] = (t.x[c] - t.x[b]) / (2 * t.area);
  }
  return t;
}

// Integral over the flat-topped prism of element ie between the heights zlo and zhi of
// grad(N_a L_p) . grad(N_b L_q), L_0 falling to 0 at zhi, L_1 rising from 0 at zlo: edge
// midpoints across (exact for the quadratic N_a N_b), two Gauss points up (exact for L_p L_q).
double prism_integral(const Triangle& t, int a, int b, int p, int q, double zlo, double zhi) {
  double nn = 0;
  for (int e = 0; e < 3; ++e) {
    const auto N = [&](int n) { return n == e || n == (e + 1) % 3 ? 0.5 : 0.0; };
    nn += t.area / 3 * N(a) * N(b);
  }
  const double h = zhi - zlo;
  double ll = 0;
  for (double g : {-1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}) {
    const double s = 0.5 * (1 + g);  // 0 at zlo, 1 at zhi
    const auto L = [&](int r) { return r == 1 ? s : 1 - s; };
    ll += 0.5 * h * L(p) * L(q);
  }
  const double dl = (p == 1 ? 1 : -1) * (q == 1 ? 1 : -1) / (h * h) * h;
  const double gg = t.gx[a] * t.gx[b] + t.gy[a] * t.gy[b];
  return gg * t.area * ll + nn * dl;
}

// "" when the entries of the row (i, k) equal the quadrature summed over the prism layers of
// its wet elements, else the first difference.
std::string row_against_quadrature(int i, int k) {
  std::map<std::pair<int, int>, double> want;  // (column, level offset)
  for (int e = 1; e <= nne(i); ++e) {
    const int ie = indel(e, i);
    if (idry_e(ie) == 1) continue;
    const Triangle tr = triangle(ie);
    const int a = iself(e, i) - 1;
    for (int t = k; t <= k + 1; ++t) {
      if (!(kbe(ie) < t && t <= nvrt)) continue;
      const int p = t == k ? 1 : 0;  // level k is the top of the layer below it
      for (int b = 0; b < 3; ++b) {
        const int j = elnode(b + 1, ie);
        int c = 0;
        if (j != i)
          for (int n = 1; n <= nnp(i); ++n)
            if (indnd(n, i) == j) c = n;
        for (int q = 0; q < 2; ++q)
          want[{c, t - 1 + q - k}] += prism_integral(tr, a, b, p, q, ze(t - 1, ie), ze(t, ie));
      }
    }
  }
  const double scale = std::fabs(orvane::qmatr(k, 0, 0, i));
  for (int c = 0; c <= nnp(i); ++c)
    for (int d = -1; d <= 1; ++d) {
      const auto w = want.find({c, d});
      const double expect = w == want.end() ? 0 : w->second, got = orvane::qmatr(k, d, c, i);
      if (!(std::fabs(got - expect) <= 1e-12 * scale))
        return "node " + std::to_string(iplg(i)) + " level " + std::to_string(k) + " column " +
               std::to_string(c) + " offset " + std::to_string(d) + ": " +
               orvane_gridgen::num(got) + ", not " + orvane_gridgen::num(expect);
    }
  return "";
}

using NonhydroMatrix = NonhydroTest;

TEST_F(NonhydroMatrix, SymmetricWithZeroRowSumsOverZAndSLayers) {
  setup(sloping_channel(), sloping_vgrid(), wavy);
  stir();
  assemble();
  // The grid holds what the test is about: rows reaching into the Z levels, S-only rows with
  // the bed above h_c and below it, and a right-hand side.
  int z_rows = 0, deep_s = 0, shallow_s = 0;
  double rhs = 0;
  for (int i = 1; i <= np; ++i) {
    z_rows += kbp_e(i) < kz;
    deep_s += kbp_e(i) == kz && hmod(i) > h_c;
    shallow_s += hmod(i) <= h_c;
    for (int k = 1; k <= nvrt; ++k) rhs = std::max(rhs, std::fabs(orvane::qrhs(k, i)));
  }
  EXPECT_GT(orvane_msgp::allreduce_sum(z_rows, "test"), 0);
  EXPECT_GT(orvane_msgp::allreduce_sum(deep_s, "test"), 0);
  EXPECT_GT(orvane_msgp::allreduce_sum(shallow_s, "test"), 0);
  EXPECT_GT(orvane_msgp::allreduce_max(rhs, "test"), 0);

  EXPECT_EQ(orvane_test::abort_text(orvane::nonhydro_check_rows), "");
  if (orvane_msgp::nproc == 1) {
    double worst = -1;
    EXPECT_EQ(orvane_test::abort_text([&] { worst = orvane::nonhydro_check_symmetry(); }), "");
    EXPECT_LT(worst, 1e-10);
  }

  const auto m = gathered_entries();
  std::map<std::pair<int, int>, std::pair<double, double>> rows;  // row sum, diagonal
  int checked = 0;
  for (const auto& [key, v] : m) {
    const auto [gi, k, gj, l] = key;
    const auto t = m.find({gj, l, gi, k});
    const double vt = t == m.end() ? 0 : t->second;
    auto& row = rows[{gi, k}];
    row.first += v;
    if (gi == gj && k == l) row.second = v;
    ASSERT_LE(std::fabs(v - vt), 1e-12 * (std::fabs(v) + 1))
        << "node " << gi << " level " << k << " with node " << gj << " level " << l;
    ++checked;
  }
  EXPECT_GT(checked, 0);
  for (const auto& [row, s] : rows) {
    ASSERT_GT(s.second, 0) << "node " << row.first << " level " << row.second;
    EXPECT_LE(std::fabs(s.first), 1e-12 * s.second)
        << "node " << row.first << " level " << row.second;
  }
}

// Rows whose every layer is a Z layer: the quadrature of the prisms.
TEST_F(NonhydroMatrix, ZPrismEntriesAreTheIntegralsOfTheGradients) {
  setup(sloping_channel(), sloping_vgrid(), wavy);
  stir();
  assemble();
  int rows = 0;
  for (int i = 1; i <= np; ++i)
    for (int k = kbp_e(i); k + 1 <= kz; ++k) {
      ASSERT_EQ(row_against_quadrature(i, k), "");
      ++rows;
    }
  EXPECT_GT(orvane_msgp::allreduce_sum(rows, "test"), 0);
}

// A flat bed shallower than h_c under a level surface: dz/dsigma is the depth everywhere and
// the slopes vanish, so the S layers give the entries of Z prisms of the same heights.
TEST_F(NonhydroMatrix, SLayersOfConstantStretchingGiveTheZEntries) {
  Channel c = sloping_channel();
  c.depth_x = c.depth_y = 0;
  setup(c, zs_vgrid({-10}, 7, 5, 0.7, 5));
  ASSERT_EQ(kz, 1);
  stir();
  assemble();
  for (int i = 1; i <= np; ++i)
    for (int k = kbp_e(i); k <= nvrt; ++k) ASSERT_EQ(row_against_quadrature(i, k), "");
}

// A row whose diagonal is not positive, or whose sum is no longer 0, stops the row checks on
// every process, which name the row.
TEST_F(NonhydroMatrix, BrokenRowStopsTheRowChecks) {
  setup(sloping_channel(), sloping_vgrid(), wavy);
  stir();
  assemble();
  const int i = 1, k = nvrt - 1, c = 1;
  const int k0 = kbp_e(i);
  const double d = orvane::qmatr(k, 0, 0, i);
  ASSERT_GT(d, 0);
  const struct {
    int offset, column;
    double value;
    std::string want;  // the message, or its start where the running maximum follows
    bool whole;
  } cases[] = {
      {0, 0, -1, orvane::free_format("MAIN: qmatr diagonal<=0", iplg(i), k, -1.0, i, k0), true},
      {1, c, orvane::qmatr(k, 1, c, i) + 0.01 * d,
       orvane::free_format("MAIN: sum/=0", iplg(i), k, d, i, k0), false},
  };
  for (const auto& cs : cases) {
    const double kept = orvane::qmatr(k, cs.offset, cs.column, i);
    orvane::qmatr(k, cs.offset, cs.column, i) = cs.value;
    const std::string text = orvane_test::abort_text(orvane::nonhydro_check_rows);
    if (cs.whole) {
      EXPECT_EQ(text, cs.want);
    } else {
      EXPECT_EQ(text.substr(0, cs.want.size()), cs.want);
      EXPECT_GT(text.size(), cs.want.size());
    }
    orvane::qmatr(k, cs.offset, cs.column, i) = kept;
  }
  EXPECT_EQ(orvane_test::abort_text(orvane::nonhydro_check_rows), "");
}

// A stored entry changed between the assembly and the checks (the row sum kept) is caught by
// the one-process symmetry check, which names both entries.
TEST_F(NonhydroMatrix, ChangedEntryStopsTheSymmetryCheck) {
  if (orvane_msgp::nproc != 1) GTEST_SKIP() << "the symmetry check runs on one process";
  setup(sloping_channel(), sloping_vgrid(), wavy);
  stir();
  const int i = 1, c = 1, k = nvrt - 1, n = indnd(c, i);
  double before = 0, delta = 0.01;
  orvane::nonhydro_assembled_hook = [&] {
    before = orvane::qmatr(k, 1, c, i);
    orvane::qmatr(k, 1, c, i) += delta;
    orvane::qmatr(k, 0, 0, i) -= delta;
  };
  const std::string text = orvane_test::abort_text([] { orvane::step_nonhydro(1); });
  EXPECT_EQ(text, orvane::free_format("MAIN: qmatr not symmetric:", i, k, n, k + 1, before + delta,
                                      before));
}

}  // namespace
