// One get_wind call (five variables of two sources, two records each: 20 records read) at the
// model nodes, next to the same 20 records read with nc_get_vara_float alone (the floor: each
// record opened, read and closed as the getter must, and once with the files held open); also
// the first call, which sets both sources up (time axes, weights) and reads the angles.
// Usage: bench_sflux_getters [model nodes] [source nx] [source ny] [samples]. Works in a fresh
// folder bench_sflux_getters.work of the current directory, removed at the end.
#include <mpi.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/netcdf_io.h"
#include "Hydro/sflux_subs.h"

using orvane::Array1;

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kStep = 0.05;  // source grid spacing [deg]
const char* const kNames[5] = {"uwind", "vwind", "prmsl", "stmp", "spfh"};

void ok(int status, const char* what) {
  if (status != NC_NOERR) {
    std::fprintf(stderr, "bench_sflux_getters: %s: %s\n", what, nc_strerror(status));
    std::exit(1);
  }
}

// sflux/<prefix>.001.nc: a regular grid from (lon0, lat0), two records at 0 and 1/8 day.
void write_source(const std::string& prefix, int nx, int ny, double lon0, double lat0,
                  double step) {
  int nc = 0, dt = 0, dy = 0, dx = 0;
  ok(nc_create(netcdf_io::get_file_name(prefix, 1).c_str(), NC_CLOBBER, &nc), "nc_create");
  ok(nc_def_dim(nc, "time", 2, &dt), "nc_def_dim");
  ok(nc_def_dim(nc, "ny_grid", std::size_t(ny), &dy), "nc_def_dim");
  ok(nc_def_dim(nc, "nx_grid", std::size_t(nx), &dx), "nc_def_dim");
  int vlon = 0, vlat = 0, vtime = 0, vars[5] = {};
  const int grid[2] = {dy, dx}, field[3] = {dt, dy, dx};
  ok(nc_def_var(nc, "lon", NC_FLOAT, 2, grid, &vlon), "nc_def_var");
  ok(nc_def_var(nc, "lat", NC_FLOAT, 2, grid, &vlat), "nc_def_var");
  ok(nc_def_var(nc, "time", NC_FLOAT, 1, &dt, &vtime), "nc_def_var");
  const int base[4] = {2000, 1, 1, 0};
  ok(nc_put_att_int(nc, vtime, "base_date", NC_INT, 4, base), "nc_put_att_int");
  for (int v = 0; v < 5; ++v) ok(nc_def_var(nc, kNames[v], NC_FLOAT, 3, field, &vars[v]), "def");
  ok(nc_enddef(nc), "nc_enddef");
  const std::size_t n = std::size_t(nx) * std::size_t(ny);
  std::vector<float> x(n), y(n), f(2 * n);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      x[std::size_t(j) * std::size_t(nx) + std::size_t(i)] = float(lon0 + i * step);
      y[std::size_t(j) * std::size_t(nx) + std::size_t(i)] = float(lat0 + j * step);
    }
  ok(nc_put_var_float(nc, vlon, x.data()), "nc_put_var");
  ok(nc_put_var_float(nc, vlat, y.data()), "nc_put_var");
  const float t[2] = {0.0f, 0.125f};
  ok(nc_put_var_float(nc, vtime, t), "nc_put_var");
  const float level[5] = {5, -3, 101000, 290, 0.01f};
  for (int v = 0; v < 5; ++v) {
    for (std::size_t p = 0; p < 2 * n; ++p)
      f[p] = level[v] * (1 + 0.01f * float((p * 7919) % 101) / 101);
    ok(nc_put_var_float(nc, vars[v], f.data()), "nc_put_var");
  }
  ok(nc_close(nc), "nc_close");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane_glbl;
  orvane_msgp::parallel_init();
  const int nodes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250000;
  const int nx = argc > 2 ? std::max(2, std::atoi(argv[2])) : 400;
  const int ny = argc > 3 ? std::max(2, std::atoi(argv[3])) : 300;
  const int samples = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const bool root = orvane_msgp::myrank == 0;

  // A folder of this run: every process reads the same files.
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path(), work = home / "bench_sflux_getters.work";
  if (root) {
    fs::remove_all(work);
    fs::create_directories(work / "sflux");
  }
  orvane_msgp::parallel_barrier();
  fs::current_path(work);
  if (root && !orvane::open_unit(orvane::unit::mirror, "mirror.out", orvane::FileStatus::replace))
    orvane_msgp::parallel_abort("bench_sflux_getters: cannot open mirror.out");

  // Two sources over all nodes, on grids that differ; model nodes row by row inside source 1,
  // as a grid file lists them. (A node outside a source costs a test of every triangle at the
  // set-up: bench_sflux_weights.)
  const double w = (nx - 1) * kStep, h = (ny - 1) * kStep;
  const int mx = std::max(1, int(std::sqrt(double(nodes) * (nx - 1) / (ny - 1))));
  const int my = (nodes + mx - 1) / mx;
  if (root) {
    write_source("sflux_air_1", nx, ny, 0, 0, kStep);
    write_source("sflux_air_2", nx, ny, -0.005 * w, -0.005 * h, 1.02 * kStep);
    FILE* f = std::fopen("sflux/sflux_inputs.txt", "w");
    std::fprintf(f,
                 "&sflux_inputs start_year=2000, start_month=1, start_day=1, start_hour=0,"
                 " utc_start=0 /\n");
    std::fclose(f);
    f = std::fopen("windrot_geo2proj.gr3", "w");
    std::fprintf(f, "angles\n1 %d\n", nodes);
    for (int k = 1; k <= nodes; ++k) std::fprintf(f, "%d 0 0 %g\n", k, double(k % 90));
    std::fclose(f);
  }
  orvane_msgp::parallel_barrier();

  // Every node on this process.
  npa = np = np_global = nodes;
  ne_global = 1;
  orvane::AllocGroup("bench_sflux_getters: nodes")(xlon, npa)(ylat, npa);
  for (int m = 1; m <= nodes; ++m) {
    const int i = (m - 1) % mx, j = (m - 1) / mx;
    xlon(m) = (0.01 + 0.98 * (i + 0.37) / mx) * w * kDeg;
    ylat(m) = (0.01 + 0.98 * (j + 0.61) / my) * h * kDeg;
  }
  for (int k = 0; k <= nodes; ++k) ipgl.off.push_back(k);
  for (int k = 1; k <= nodes; ++k) ipgl.ent.push_back({orvane_msgp::myrank, k});

  Array1<double> u, v, p, t, q;
  orvane::AllocGroup("bench_sflux_getters: outputs")(u, npa)(v, npa)(p, npa)(t, npa)(q, npa);
  const double time = 0.0625 * 86400;  // half-way between the records
  double t0 = MPI_Wtime();
  netcdf_io::get_wind(time, u, v, p, t, q);
  const double t_first = MPI_Wtime() - t0;

  std::vector<double> calls, reads, held;
  for (int s = 0; s < samples; ++s) {
    t0 = MPI_Wtime();
    netcdf_io::get_wind(time, u, v, p, t, q);
    calls.push_back(MPI_Wtime() - t0);
  }

  // The floor: the same 20 records, in the same order, with nothing else done.
  const std::size_t n = std::size_t(nx) * std::size_t(ny);
  std::vector<float> buf(n);
  const std::size_t count[3] = {1, std::size_t(ny), std::size_t(nx)};
  double check = 0;
  for (int s = 0; s < samples; ++s) {
    t0 = MPI_Wtime();
    for (const char* name : kNames)
      for (const char* src : {"sflux/sflux_air_1.001.nc", "sflux/sflux_air_2.001.nc"})
        for (std::size_t rec = 0; rec < 2; ++rec) {
          int nc = 0, id = 0;
          const std::size_t start[3] = {rec, 0, 0};
          ok(nc_open(src, NC_NOWRITE, &nc), "nc_open");
          ok(nc_inq_varid(nc, name, &id), "nc_inq_varid");
          ok(nc_get_vara_float(nc, id, start, count, buf.data()), "nc_get_vara_float");
          ok(nc_close(nc), "nc_close");
          check += buf[n / 2];
        }
    reads.push_back(MPI_Wtime() - t0);

    int nc[2] = {};
    ok(nc_open("sflux/sflux_air_1.001.nc", NC_NOWRITE, &nc[0]), "nc_open");
    ok(nc_open("sflux/sflux_air_2.001.nc", NC_NOWRITE, &nc[1]), "nc_open");
    t0 = MPI_Wtime();
    for (const char* name : kNames)
      for (int src = 0; src < 2; ++src)
        for (std::size_t rec = 0; rec < 2; ++rec) {
          int id = 0;
          const std::size_t start[3] = {rec, 0, 0};
          ok(nc_inq_varid(nc[src], name, &id), "nc_inq_varid");
          ok(nc_get_vara_float(nc[src], id, start, count, buf.data()), "nc_get_vara_float");
          check += buf[n / 2];
        }
    held.push_back(MPI_Wtime() - t0);
    ok(nc_close(nc[0]), "nc_close");
    ok(nc_close(nc[1]), "nc_close");
  }

  if (root) {
    const double call = median(calls), floor = median(reads), open = median(held);
    std::printf("%d model nodes, two sources of %d x %d points, 20 records per get_wind\n", nodes,
                nx, ny);
    std::printf(
        "first get_wind (set-up of both sources and angles): %.2f ms, set-up alone %.2f ms\n",
        1e3 * t_first, 1e3 * (t_first - call));
    std::printf("get_wind: %.2f ms [%.2f, %.2f]\n", 1e3 * call,
                1e3 * *std::min_element(calls.begin(), calls.end()),
                1e3 * *std::max_element(calls.begin(), calls.end()));
    std::printf(
        "floor, 20 records opened, read with nc_get_vara_float, closed: %.2f ms [%.2f, %.2f]\n",
        1e3 * floor, 1e3 * *std::min_element(reads.begin(), reads.end()),
        1e3 * *std::max_element(reads.begin(), reads.end()));
    std::printf("  the same reads with the files held open: %.2f ms\n", 1e3 * open);
    std::printf("ratio get_wind / floor: %.2f (checksum %g %g)\n", call / floor, check,
                u(1) + v(npa) + p(1) + t(1) + q(1));
  }

  orvane::close_unit(orvane::unit::mirror);
  fs::current_path(home);
  orvane_msgp::parallel_barrier();
  if (root) fs::remove_all(work);
  orvane_msgp::parallel_finalize();
  return 0;
}
