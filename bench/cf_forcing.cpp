// The CF readers' two costly pieces, each next to a floor measured in the same run:
// - get_interpolation_array (nearest grid point of every node, then its cell) next to a plain
//   loop of the same single-precision distances and the same nearest-point search;
// - scatter_oned_array of a field of all global nodes next to packed MPI_Isends of the same
//   values (rank 0 gathers each rank's values into one buffer and sends it).
// Usage: bench_cf_forcing [model nodes (50000)] [grid nx (200)] [grid ny (200)]
//                         [scatter nodes (1000000)] [samples (3)] [blocks | strided (blocks)]
// Model nodes 0 leaves the tables out (for runs of the scatter on many processes).
#include <mpi.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/cf_variables.h"

namespace {

using orvane_msgp::comm;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;
using orvane_msgp::nproc;

constexpr double kDeg = 0.017453292519943295;
constexpr double kStep = 0.1;  // forcing grid spacing [deg]
constexpr const char* kFile = "cf_bench_grid.nc";

void nc_or_stop(int status) {
  if (status != NC_NOERR) orvane_msgp::parallel_abort(nc_strerror(status));
}

// A grid file: lon(y, x), lat(y, x) [degrees] and a field Pair(time, y, x) naming them.
void write_grid(int nx, int ny) {
  int id = 0, dt = 0, dy = 0, dx = 0, vlon = 0, vlat = 0, vp = 0;
  nc_or_stop(nc_create(kFile, NC_CLOBBER, &id));
  nc_or_stop(nc_def_dim(id, "time", 1, &dt));
  nc_or_stop(nc_def_dim(id, "y", std::size_t(ny), &dy));
  nc_or_stop(nc_def_dim(id, "x", std::size_t(nx), &dx));
  const int d2[2] = {dy, dx}, d3[3] = {dt, dy, dx};
  nc_or_stop(nc_def_var(id, "lon", NC_DOUBLE, 2, d2, &vlon));
  nc_or_stop(nc_def_var(id, "lat", NC_DOUBLE, 2, d2, &vlat));
  nc_or_stop(nc_def_var(id, "Pair", NC_FLOAT, 3, d3, &vp));
  nc_or_stop(nc_put_att_text(id, vp, "coordinates", 7, "lon lat"));
  nc_or_stop(nc_enddef(id));
  std::vector<double> lon, lat;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) lon.push_back(i * kStep), lat.push_back(j * kStep);
  nc_or_stop(nc_put_var_double(id, vlon, lon.data()));
  nc_or_stop(nc_put_var_double(id, vlat, lat.data()));
  nc_or_stop(nc_close(id));
}

struct Figure {
  double median, lo, hi;
};
Figure figure(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front(), t.back()};
}

}  // namespace

int main(int argc, char** argv) {
  orvane_msgp::parallel_init();
  const int nodes = argc > 1 ? std::max(0, std::atoi(argv[1])) : 50000;  // 0: no tables
  const int nx = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
  const int ny = argc > 3 ? std::max(2, std::atoi(argv[3])) : 200;
  const int scatter_nodes = argc > 4 ? std::max(nproc, std::atoi(argv[4])) : 1000000;
  const int samples = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  const bool strided = argc > 6 && std::string(argv[6]) == "strided";
  namespace g = orvane_glbl;

  // ---------------------------------------------------------------- interpolation tables
  // Rank 0 alone: every process builds the tables of its own nodes by itself.
  if (myrank == 0 && nodes > 0) {
    write_grid(nx, ny);
    g::npa = nodes;
    orvane::AllocGroup("bench_cf_forcing: nodes")(g::xlon, nodes)(g::ylat, nodes)(g::iplg, nodes);
    const double w = (nx - 1) * kStep, h = (ny - 1) * kStep;
    const int mx = std::max(1, int(std::sqrt(double(nodes))));
    for (int m = 1; m <= nodes; ++m) {
      g::xlon(m) = (0.01 + 0.98 * (((m - 1) % mx) + 0.37) / mx) * w * kDeg;
      g::ylat(m) = (0.01 + 0.98 * (((m - 1) / mx) + 0.61) / ((nodes + mx - 1) / mx)) * h * kDeg;
      g::iplg(m) = m;
    }
    // The mirror lines of the set-up go to a file nobody reads.
    if (!orvane::open_unit(orvane::unit::mirror, "mirror.out", orvane::FileStatus::replace))
      orvane_msgp::parallel_abort("bench_cf_forcing: cannot open mirror.out");
    std::vector<double> t_tab, t_floor;
    long check = 0;
    for (int s = 0; s < samples; ++s) {
      cf_variables::cf_forcing_record rec;
      double t0 = MPI_Wtime();
      cf_variables::get_interpolation_array(rec, kFile, "Pair");
      t_tab.push_back(MPI_Wtime() - t0);
      check += rec.cf11(nodes, 1);

      // The floor: the same distances and nearest-point search from coordinates in memory.
      std::vector<double> glon(std::size_t(nx) * ny), glat(glon.size());
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          glon[std::size_t(j) * nx + i] = i * kStep * kDeg,
                                     glat[std::size_t(j) * nx + i] = j * kStep * kDeg;
      const int npts = nx * ny;
      t0 = MPI_Wtime();
      for (int m = 1; m <= nodes; ++m) {
        const double x = g::xlon(m), y = g::ylat(m);
        float best = std::numeric_limits<float>::infinity();
        int pick = 0;
        for (int p = 0; p < npts; ++p) {
          const float ddx = float(x - glon[std::size_t(p)]), ddy = float(y - glat[std::size_t(p)]);
          const float d = std::sqrt(ddx * ddx + ddy * ddy);
          if (d < best) best = d, pick = p;
        }
        check += pick;
      }
      t_floor.push_back(MPI_Wtime() - t0);
    }
    const Figure a = figure(t_tab), b = figure(t_floor);
    std::printf("grid %d x %d, %d nodes\n", nx, ny, nodes);
    std::printf("get_interpolation_array: %.3f s [%.3f, %.3f], %.3f ns per distance\n", a.median,
                a.lo, a.hi, 1e9 * a.median / (double(nodes) * nx * ny));
    std::printf("plain nearest-point loop: %.3f s [%.3f, %.3f]\n", b.median, b.lo, b.hi);
    std::printf("ratio tables / plain loop: %.2f (checksum %ld)\n", a.median / b.median, check);
    orvane::close_unit(orvane::unit::mirror);
    orvane::release(g::xlon, g::ylat, g::iplg);
  }
  orvane_msgp::parallel_barrier();

  // ---------------------------------------------------------------- per-node scatter
  // Nodes of a process: every nproc-th global node (strided, the datatype's worst case: every
  // block one value), or a block of consecutive global numbers with one neighbour's ten
  // nearest as ghosts (blocks).
  g::np_global = scatter_nodes;
  const int per = scatter_nodes / nproc, first = myrank * per + 1;
  const int last = myrank == nproc - 1 ? scatter_nodes : first + per - 1;
  std::vector<int> mine;
  if (strided) {
    for (int k = 1 + myrank; k <= scatter_nodes; k += nproc) mine.push_back(k);
  } else {
    for (int k = first; k <= last; ++k) mine.push_back(k);
    for (int k = last + 1; k <= std::min(last + 10, scatter_nodes); ++k) mine.push_back(k);
  }
  const int own = int(mine.size());
  g::np = g::npa = own;
  orvane::alloc_or_stop("bench_cf_forcing: iplg", g::iplg, own);
  for (int i = 1; i <= own; ++i) g::iplg(i) = mine[std::size_t(i - 1)];
  cf_variables::collect_all_iplg();
  cf_variables::setup_oned_scatter_array();

  orvane::Array1<double> global, out, floor_out;
  orvane::AllocGroup("bench_cf_forcing: fields")(global, scatter_nodes)(out, own)(floor_out, own);
  for (int k = 1; k <= scatter_nodes; ++k) global(k) = 1000.0 + k;
  // Packed buffers of the floor, made once: only the packing and the sends are timed.
  std::vector<std::vector<double>> packed(static_cast<std::size_t>(nproc));
  std::vector<MPI_Request> req(std::size_t(std::max(nproc - 1, 1)), MPI_REQUEST_NULL);
  if (myrank == 0)
    for (int r = 1; r < nproc; ++r)
      packed[std::size_t(r)].resize(std::size_t(cf_variables::listnpa(r)));

  std::vector<double> t_sc, t_fl;
  for (int s = 0; s < 5 * samples; ++s) {
    orvane_msgp::parallel_barrier();
    double t0 = MPI_Wtime();
    cf_variables::scatter_oned_array({global.data(), std::size_t(scatter_nodes)},
                                     {out.data(), std::size_t(own)});
    orvane_msgp::parallel_barrier();
    t_sc.push_back(MPI_Wtime() - t0);

    t0 = MPI_Wtime();
    if (myrank == 0) {
      int off = cf_variables::listnpa(0);
      for (int r = 1; r < nproc; ++r) {
        std::vector<double>& b = packed[std::size_t(r)];
        for (std::size_t i = 0; i < b.size(); ++i)
          b[i] = global(cf_variables::listiplg(off + int(i) + 1));
        mpi_check(
            MPI_Isend(b.data(), int(b.size()), MPI_DOUBLE, r, 77, comm, &req[std::size_t(r - 1)]),
            "MPI_Isend");
        off += int(b.size());
      }
      for (int i = 1; i <= own; ++i) floor_out(i) = global(g::iplg(i));
      if (nproc > 1)
        mpi_check(MPI_Waitall(nproc - 1, req.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
    } else {
      mpi_check(MPI_Recv(floor_out.data(), own, MPI_DOUBLE, 0, 77, comm, MPI_STATUS_IGNORE),
                "MPI_Recv");
    }
    orvane_msgp::parallel_barrier();
    t_fl.push_back(MPI_Wtime() - t0);
  }
  bool same = true;
  for (int i = 1; i <= own; ++i) same = same && out(i) == floor_out(i);
  same = orvane_msgp::allreduce_and(same, "MPI_Allreduce");
  if (myrank == 0) {
    const Figure a = figure(t_sc), b = figure(t_fl);
    std::printf("scatter of %d nodes to %d processes (%s)\n", scatter_nodes, nproc,
                strided ? "strided" : "blocks");
    std::printf("scatter_oned_array: %.3f ms [%.3f, %.3f]\n", 1e3 * a.median, 1e3 * a.lo,
                1e3 * a.hi);
    std::printf("packed MPI_Isend:   %.3f ms [%.3f, %.3f]\n", 1e3 * b.median, 1e3 * b.lo,
                1e3 * b.hi);
    std::printf("ratio scatter / packed sends: %.2f (same values: %s)\n", a.median / b.median,
                same ? "yes" : "NO");
  }
  cf_variables::cf_reset();
  orvane_msgp::parallel_finalize();
  return 0;
}
