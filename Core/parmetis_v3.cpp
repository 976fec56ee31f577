// Distributed k-way partitioning over the serial METIS library: gather, partition on rank 0,
// scatter.
#include "Core/parmetis_v3.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"

namespace orvane {

namespace {

constexpr const char* kName = "ParMETIS_V3_PartGeomKway: ";

// Graph integers travel as MPI_INT and are counted and offset as int; the weights and
// imbalances are the callers' single-precision reals, handed to METIS as they are.
static_assert(sizeof(idx_t) == sizeof(int) && std::is_signed_v<idx_t>,
              "METIS must be built with 32-bit indices");
static_assert(std::is_same_v<real_t, float>, "METIS must be built with single-precision reals");

using orvane_msgp::mpi_check;

// What rank 0 found; broadcast so that every process stops with the same message.
enum Failure : int {
  ok = 0,
  metis_status,
  part_out_of_range,
  empty_part,
  neighbour_out_of_range,
  one_way_edge,
  self_edge,
  too_large,
  bad_vtxdist
};

[[noreturn]] void fail(const int f[3]) {
  using orvane_glbl::errmsg;
  switch (f[0]) {
    case metis_status:
      errmsg = free_format(kName, "METIS_PartGraphKway status", f[1]);
      break;
    case part_out_of_range:
      errmsg = free_format(kName, "part out of range: vertex", f[1], "part", f[2]);
      break;
    case empty_part:
      errmsg = free_format(kName, "process receives no element:", f[1]);
      break;
    case neighbour_out_of_range:
      errmsg = free_format(kName, "neighbour out of range: vertex", f[1], "neighbour", f[2]);
      break;
    case one_way_edge:
      errmsg = free_format(kName, "edge without its reverse:", f[1], f[2]);
      break;
    case self_edge:
      errmsg = free_format(kName, "vertex is its own neighbour:", f[1]);
      break;
    case too_large:
      errmsg = free_format(kName, "graph too large to gather");
      break;
    default:
      errmsg = free_format(kName, "bad vtxdist at process", f[1]);
      break;
  }
  orvane_msgp::parallel_abort(errmsg);
}

// Gathers n_r values of every process r into `all` on rank 0; false when the total leaves
// the range of an int.
bool gatherv(const idx_t* mine, const std::vector<std::int64_t>& counts, std::vector<idx_t>& all,
             int rank, MPI_Comm comm) {
  const int np = int(counts.size());
  std::vector<int> cnt(np), dsp(np);
  std::int64_t total = 0;
  for (int r = 0; r < np; ++r) {
    dsp[r] = int(total);
    cnt[r] = int(counts[r]);
    total += counts[r];
    if (total > INT_MAX) return false;
  }
  if (rank == 0) all.assign(std::size_t(std::max<std::int64_t>(total, 1)), 0);
  idx_t dummy = 0;
  mpi_check(MPI_Gatherv(counts[rank] > 0 ? mine : &dummy, cnt[rank], MPI_INT,
                        rank == 0 ? all.data() : nullptr, cnt.data(), dsp.data(), MPI_INT, 0, comm),
            "ParMETIS_V3_PartGeomKway: MPI_Gatherv");
  return true;
}

// METIS's multi-constraint k-way method can leave a constraint some per cent above the
// imbalance asked. Boundary vertices are then moved to a neighbouring part, best first,
// when that lowers the total excess over the limits, or keeps it and evens out the part
// weights (the sum of squared part weights, each constraint scaled by its mean part weight),
// which makes room in full parts next to the overweight ones. Passes repeat until nothing
// is above its limit or no move helps. Deterministic: candidates are ordered by gain, then
// vertex, then part.
void rebalance(idx_t n, idx_t nc, const std::vector<idx_t>& gx, const std::vector<idx_t>& adj,
               const std::vector<idx_t>& vw, bool has_vw, idx_t nparts, const real_t* tpwgts,
               const real_t* ubvec, std::vector<idx_t>& part) {
  constexpr int kMaxPasses = 50;
  auto w = [&](idx_t v, idx_t c) { return has_vw ? double(vw[std::size_t(v) * nc + c]) : 1.0; };
  std::vector<double> total(static_cast<std::size_t>(nc), 0);
  std::vector<double> W(static_cast<std::size_t>(nparts) * nc, 0), limit(W.size(), 0);
  std::vector<double> scale(static_cast<std::size_t>(nc), 1);
  std::vector<std::int64_t> count(static_cast<std::size_t>(nparts), 0);
  for (idx_t v = 0; v < n; ++v) {
    ++count[part[v]];
    for (idx_t c = 0; c < nc; ++c) total[c] += w(v, c), W[part[v] * nc + c] += w(v, c);
  }
  for (idx_t c = 0; c < nc; ++c) scale[c] = total[c] > 0 ? nparts / total[c] : 1;
  for (idx_t p = 0; p < nparts; ++p)
    for (idx_t c = 0; c < nc; ++c)
      limit[p * nc + c] = double(ubvec[c]) * double(tpwgts[p * nc + c]) * total[c];
  auto over = [&](idx_t p, idx_t c, double add) {
    const double x = W[p * nc + c] + add - limit[p * nc + c];
    return x > 0 ? x * scale[c] : 0.0;
  };
  auto over_part = [&](idx_t p) {
    for (idx_t c = 0; c < nc; ++c)
      if (over(p, c, 0) > 0) return true;
    return false;
  };
  auto total_excess = [&] {
    double e = 0;
    for (idx_t p = 0; p < nparts; ++p)
      for (idx_t c = 0; c < nc; ++c) e += over(p, c, 0);
    return e;
  };
  // Change of the excess and of the spread when v goes from its part to q.
  auto delta = [&](idx_t v, idx_t q, double& dexcess, double& dspread) {
    const idx_t p = part[v];
    dexcess = 0, dspread = 0;
    for (idx_t c = 0; c < nc; ++c) {
      const double x = w(v, c);
      dexcess += over(p, c, -x) + over(q, c, x) - over(p, c, 0) - over(q, c, 0);
      dspread += 2 * x * (x + W[q * nc + c] - W[p * nc + c]) * scale[c] * scale[c];
    }
  };
  // The same for exchanging v and u of two different parts.
  auto swap_delta = [&](idx_t v, idx_t u, double& dexcess, double& dspread) {
    const idx_t p = part[v], q = part[u];
    dexcess = 0, dspread = 0;
    for (idx_t c = 0; c < nc; ++c) {
      const double x = w(u, c) - w(v, c);  // what p gains and q loses
      dexcess += over(p, c, x) + over(q, c, -x) - over(p, c, 0) - over(q, c, 0);
      const double a = W[p * nc + c] * scale[c], b = W[q * nc + c] * scale[c], d = x * scale[c];
      dspread += (a + d) * (a + d) + (b - d) * (b - d) - a * a - b * b;
    }
  };
  auto helps = [](double de, double ds) { return de < -1e-12 || (de <= 1e-12 && ds < -1e-12); };
  struct Move {
    double de, ds;
    idx_t v, q;
    idx_t u;  // -1 for a move of v to part q, else the vertex v is exchanged with
  };
  // Only parts above a limit, or next to one, give vertices away.
  std::vector<char> touch(static_cast<std::size_t>(nparts) * nparts), active(touch.size());
  auto find_active = [&] {
    std::fill(touch.begin(), touch.end(), 0);
    for (idx_t v = 0; v < n; ++v)
      for (idx_t e = gx[v]; e < gx[v + 1]; ++e) touch[part[v] * nparts + part[adj[e]]] = 1;
    for (idx_t p = 0; p < nparts; ++p) active[p] = over_part(p);
    for (idx_t p = 0; p < nparts; ++p)
      if (!active[p])
        for (idx_t q = 0; q < nparts; ++q)
          if (touch[p * nparts + q] && over_part(q)) active[p] = 2;
  };

  std::vector<Move> moves;
  for (int pass = 0; pass < kMaxPasses && total_excess() > 0; ++pass) {
    moves.clear();
    find_active();
    for (idx_t v = 0; v < n; ++v) {
      if (count[part[v]] <= 1 || !active[part[v]]) continue;
      for (idx_t e = gx[v]; e < gx[v + 1]; ++e) {
        const idx_t q = part[adj[e]];
        if (q == part[v]) continue;
        double de, ds;
        delta(v, q, de, ds);
        if (helps(de, ds)) moves.push_back({de, ds, v, q, -1});
        // Full parts can still trade a heavier vertex for a lighter one.
        if (v < adj[e]) {
          swap_delta(v, adj[e], de, ds);
          if (helps(de, ds)) moves.push_back({de, ds, v, q, adj[e]});
        }
      }
    }
    if (moves.empty()) return;
    std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
      if (a.de != b.de) return a.de < b.de;
      if (a.ds != b.ds) return a.ds < b.ds;
      if (a.v != b.v) return a.v < b.v;
      return a.u != b.u ? a.u < b.u : a.q < b.q;
    });
    int moved = 0;
    for (const Move& m : moves) {
      const idx_t p = part[m.v];
      double de, ds;
      if (m.u >= 0) {
        if (p == m.q || part[m.u] != m.q) continue;
        swap_delta(m.v, m.u, de, ds);
        if (!helps(de, ds)) continue;
        for (idx_t c = 0; c < nc; ++c) {
          const double x = w(m.u, c) - w(m.v, c);
          W[p * nc + c] += x, W[m.q * nc + c] -= x;
        }
        part[m.v] = m.q, part[m.u] = p;
        ++moved;
        continue;
      }
      if (p == m.q || count[p] <= 1) continue;
      delta(m.v, m.q, de, ds);
      if (!helps(de, ds)) continue;
      for (idx_t c = 0; c < nc; ++c) W[p * nc + c] -= w(m.v, c), W[m.q * nc + c] += w(m.v, c);
      --count[p], ++count[m.q];
      part[m.v] = m.q;
      ++moved;
    }
    if (moved == 0) return;
  }
}

}  // namespace

int ParMETIS_V3_PartGeomKway(idx_t* vtxdist, idx_t* xadj, idx_t* adjncy, idx_t* vwgt, idx_t* adjwgt,
                             idx_t* wgtflag, idx_t* numflag, idx_t* /*ndims*/, real_t* /*xyz*/,
                             idx_t* ncon, idx_t* nparts, real_t* tpwgts, real_t* ubvec,
                             idx_t* options, idx_t* edgecut, idx_t* part, MPI_Comm* comm) {
  int np = 1, rank = 0;
  mpi_check(MPI_Comm_size(*comm, &np), "ParMETIS_V3_PartGeomKway: MPI_Comm_size");
  mpi_check(MPI_Comm_rank(*comm, &rank), "ParMETIS_V3_PartGeomKway: MPI_Comm_rank");
  const idx_t nf = *numflag;
  const idx_t nc = *ncon;
  const bool has_vw = (*wgtflag & 2) != 0;
  const bool has_ew = (*wgtflag & 1) != 0;

  // Local sizes, known to every process from vtxdist.
  int f[3] = {ok, 0, 0};
  std::vector<std::int64_t> nv(np), ne(np), nvw(np);
  for (int r = 0; r < np; ++r) {
    nv[r] = std::int64_t(vtxdist[r + 1]) - vtxdist[r];
    if (nv[r] < 0 && f[0] == ok) f[0] = bad_vtxdist, f[1] = r;
    nvw[r] = nv[r] * nc;
  }
  if (f[0] != ok) fail(f);
  const std::int64_t nglob = std::int64_t(vtxdist[np]) - vtxdist[0];
  const idx_t mine_edges = nv[rank] > 0 ? xadj[nv[rank]] - xadj[0] : 0;
  std::vector<idx_t> edges_of(np);
  mpi_check(MPI_Allgather(&mine_edges, 1, MPI_INT, edges_of.data(), 1, MPI_INT, *comm),
            "ParMETIS_V3_PartGeomKway: MPI_Allgather");
  for (int r = 0; r < np; ++r) ne[r] = edges_of[r];

  // Degrees, neighbours and weights of every vertex, on rank 0.
  std::vector<idx_t> deg(std::size_t(std::max<std::int64_t>(nv[rank], 1)));
  for (std::int64_t i = 0; i < nv[rank]; ++i) deg[i] = xadj[i + 1] - xadj[i];
  std::vector<idx_t> all_deg, all_adj, all_vw, all_ew;
  bool fits = gatherv(deg.data(), nv, all_deg, rank, *comm);
  fits = fits && gatherv(adjncy, ne, all_adj, rank, *comm);
  if (fits && has_vw) fits = gatherv(vwgt, nvw, all_vw, rank, *comm);
  if (fits && has_ew) fits = gatherv(adjwgt, ne, all_ew, rank, *comm);
  if (!fits) {
    f[0] = too_large;
    fail(f);
  }

  std::vector<idx_t> all_part;
  idx_t cut = 0;
  if (rank == 0) {
    const idx_t n = idx_t(nglob);
    std::vector<idx_t> gx(std::size_t(n) + 1, 0);
    for (idx_t v = 0; v < n; ++v) gx[v + 1] = gx[v] + all_deg[v];
    const idx_t m = gx[n];
    std::vector<idx_t> adj(std::size_t(std::max<idx_t>(m, 1))), ew(adj.size(), 1);
    for (idx_t e = 0; e < m && f[0] == ok; ++e) {
      adj[e] = all_adj[e] - nf;  // 0-based
      if (has_ew) ew[e] = all_ew[e];
    }
    for (idx_t v = 0; v < n && f[0] == ok; ++v)
      for (idx_t e = gx[v]; e < gx[v + 1]; ++e) {
        if (adj[e] < 0 || adj[e] >= n) {
          f[0] = neighbour_out_of_range, f[1] = v + nf, f[2] = all_adj[e];
          break;
        }
        if (adj[e] == v) {
          f[0] = self_edge, f[1] = v + nf;
          break;
        }
      }

    // METIS wants both directions of an edge to weigh the same: give each the sum.
    if (f[0] == ok && has_ew) {
      std::vector<std::pair<idx_t, idx_t>> sorted(static_cast<std::size_t>(m));
      for (idx_t e = 0; e < m; ++e) sorted[e] = {adj[e], ew[e]};
      for (idx_t v = 0; v < n; ++v) std::sort(sorted.begin() + gx[v], sorted.begin() + gx[v + 1]);
      std::vector<idx_t> sum(adj.size(), 0);
      for (idx_t v = 0; v < n && f[0] == ok; ++v)
        for (idx_t e = gx[v]; e < gx[v + 1]; ++e) {
          const idx_t u = adj[e];
          auto lo = sorted.begin() + gx[u], hi = sorted.begin() + gx[u + 1];
          auto it = std::lower_bound(lo, hi, std::pair<idx_t, idx_t>{v, INT_MIN});
          if (it == hi || it->first != v) {
            f[0] = one_way_edge, f[1] = v + nf, f[2] = u + nf;
            break;
          }
          sum[e] = ew[e] + it->second;
        }
      ew.swap(sum);
    }

    all_part.assign(std::size_t(std::max<idx_t>(n, 1)), 0);
    if (f[0] == ok && *nparts > 1 && n > 0) {
      idx_t opt[METIS_NOPTIONS];
      METIS_SetDefaultOptions(opt);
      opt[METIS_OPTION_NUMBERING] = 0;
      if (options[0] == 1) opt[METIS_OPTION_SEED] = options[2];
      idx_t nvtx = n, ncn = nc, npart = *nparts;
      const int st = METIS_PartGraphKway(
          &nvtx, &ncn, gx.data(), adj.data(), has_vw ? all_vw.data() : nullptr, nullptr,
          has_ew ? ew.data() : nullptr, &npart, tpwgts, ubvec, opt, &cut, all_part.data());
      if (st != METIS_OK) f[0] = metis_status, f[1] = st;
      if (f[0] == ok) {
        bool in_range = true;
        for (idx_t v = 0; v < n; ++v)
          in_range = in_range && all_part[v] >= 0 && all_part[v] < npart;
        if (in_range) {
          rebalance(n, nc, gx, adj, all_vw, has_vw, npart, tpwgts, ubvec, all_part);
          // The cut of the final parts, each undirected edge once.
          std::int64_t c2 = 0;
          for (idx_t v = 0; v < n; ++v)
            for (idx_t e = gx[v]; e < gx[v + 1]; ++e)
              if (all_part[v] != all_part[adj[e]]) c2 += has_ew ? ew[e] : 1;
          cut = idx_t(c2 / 2);
        }
      }
    }

    // Every part in range and none left empty: an empty process would have no element.
    if (f[0] == ok) {
      std::vector<std::int64_t> per(std::size_t(std::max<idx_t>(*nparts, 1)), 0);
      for (idx_t v = 0; v < n; ++v) {
        if (all_part[v] < 0 || all_part[v] >= *nparts) {
          f[0] = part_out_of_range, f[1] = v + nf, f[2] = all_part[v] + nf;
          break;
        }
        ++per[all_part[v]];
      }
      for (idx_t p = 0; p < *nparts && f[0] == ok; ++p)
        if (per[p] == 0) f[0] = empty_part, f[1] = p;
    }
  }

  mpi_check(MPI_Bcast(f, 3, MPI_INT, 0, *comm), "ParMETIS_V3_PartGeomKway: MPI_Bcast");
  if (f[0] != ok) fail(f);
  mpi_check(MPI_Bcast(&cut, 1, MPI_INT, 0, *comm), "ParMETIS_V3_PartGeomKway: MPI_Bcast");

  // Parts back to their processes, numbered as asked.
  std::vector<int> cnt(np), dsp(np);
  for (int r = 0; r < np; ++r) cnt[r] = int(nv[r]), dsp[r] = int(vtxdist[r] - vtxdist[0]);
  if (rank == 0)
    for (idx_t& p : all_part) p += nf;
  idx_t dummy = 0;
  mpi_check(MPI_Scatterv(rank == 0 ? all_part.data() : nullptr, cnt.data(), dsp.data(), MPI_INT,
                         nv[rank] > 0 ? part : &dummy, cnt[rank], MPI_INT, 0, *comm),
            "ParMETIS_V3_PartGeomKway: MPI_Scatterv");
  *edgecut = cut;
  return METIS_OK;
}

}  // namespace orvane
