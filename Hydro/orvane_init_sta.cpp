// Stage 12: the stations when iout_sta is not 0, then the backtracking exchange on every
// process. Reads station.in, ics, ihot, the earth radii and the resident elements' geometry.
// Leaves nvar_sta, iof_sta, nout_sta, the station coordinates, iep_sta and arco_sta set, the
// step's station arrays created, the "Station pts outside domain:" lines in mirror.out, and
// rank 0's outputs/staout_1 to 9 open at their start; then mxnbt and the record's MPI type.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/stop_run.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

constexpr int kStationVariables = 9;
constexpr double kTriangleSlack = -1.0e-8;  // smallest area coordinate still taken
constexpr int kQuadTag = 5;                 // labels quad_shape's messages
constexpr std::string_view kPrefix = "INIT: ";
constexpr std::string_view kStationFile = "station.in";

// Flags, count and station lines of station.in; the earth-centred position on a sphere.
void read_stations() {
  alloc_or_stop("Sta. allocation failure (1)", iof_sta, kStationVariables);
  nvar_sta = kStationVariables;
  FreeReader rd;
  if (!rd.open(std::string(kStationFile))) read_failure(rd, kPrefix);
  read_or_stop(rd, kPrefix, iof_sta);
  read_or_stop(rd, kPrefix, nout_sta);
  if (nout_sta < 0) stop_with("MAIN: wrong # of stations:", nout_sta);
  if (nout_sta > ne_global) stop_run("MAIN: too many stations");

  AllocGroup g("MAIN: sta. allocation failure");
  g(xsta, nout_sta)(ysta, nout_sta)(zsta, nout_sta)(zstal, nout_sta)(iep_sta, nout_sta);
  g(arco_sta, nout_sta, 4)(iep_flag, nout_sta, Ext(0, nvar_sta))(sta_out, nout_sta, nvar_sta);
  g(iep_flag_gb, nout_sta, Ext(0, nvar_sta))(sta_out_gb, nout_sta, nvar_sta);
  g(sta_out3d, nvrt, nout_sta, nvar_sta)(zta_out3d, nvrt, nout_sta, nvar_sta);
  g(sta_out3d_gb, nvrt, nout_sta, nvar_sta)(zta_out3d_gb, nvrt, nout_sta, nvar_sta);

  for (int i = 1; i <= nout_sta; ++i) {
    std::string number;  // as written, not used
    read_or_stop(rd, kPrefix, number, xsta(i), ysta(i), zstal(i));
    if (ics == 2) {
      const double lon = deg_to_rad(xsta(i)), lat = deg_to_rad(ysta(i));
      xsta(i) = rearth_eq * std::cos(lat) * std::cos(lon);
      ysta(i) = rearth_eq * std::cos(lat) * std::sin(lon);
      zsta(i) = rearth_pole * std::sin(lat);
    }
  }
  rd.close();
}

// Station j in resident element e: its weights into arco_sta(j, :) and true when e holds it.
bool take_station(int j, int e) {
  double x = xsta(j), y = ysta(j);
  const double origin[3] = {xctr(e), yctr(e), zctr(e)};
  const double* frame = ics == 2 ? &eframe(1, 1, e) : nullptr;
  if (ics == 2) {
    // The projection drops the vertical: without this test the far side of the earth
    // would take the station too.
    if (!(xsta(j) * origin[0] + ysta(j) * origin[1] + zsta(j) * origin[2] > 0)) return false;
    double z = 0;
    project_pt("g2l", xsta(j), ysta(j), zsta(j), origin, frame, x, y, z);
  }
  double w[4] = {0, 0, 0, 0};
  bool held = false;
  if (i34(e) == 3) {
    area_coord(0, e, origin, frame, x, y, w);
    const double wmin = std::min({w[0], w[1], w[2]});
    held = wmin > kTriangleSlack;
    if (held && wmin < 0) area_coord(1, e, origin, frame, x, y, w);
  } else {
    int inside = 0;
    quad_shape(0, kQuadTag, e, x, y, inside, w);
    held = inside != 0;
  }
  for (int n = 1; n <= 4; ++n) arco_sta(j, n) = w[n - 1];
  return held;
}

// iep_sta of every station: the first resident element, in local order, that holds it.
void locate_stations() {
  iep_sta.fill(0);
  // The stations not found yet, in order: each element is tried only on those.
  Array1<int> pending;
  alloc_or_stop("MAIN: sta. allocation failure", pending, nout_sta);
  for (int j = 1; j <= nout_sta; ++j) pending(j) = j;
  int left = nout_sta;
  for (int e = 1; e <= ne && left > 0; ++e) {
    int kept = 0;
    for (int m = 1; m <= left; ++m) {
      const int j = pending(m);
      if (take_station(j, e))
        iep_sta(j) = e;
      else
        pending(++kept) = j;
    }
    left = kept;
  }
}

// Stations no process holds: one run-log line each, not an error. Collective.
void report_outside() {
  Array1<int> held;
  alloc_or_stop("MAIN: sta. allocation failure", held, nout_sta);
  orvane_msgp::mpi_check(MPI_Reduce(iep_sta.data(), held.data(), nout_sta, orvane_msgp::itype,
                                    MPI_SUM, 0, orvane_msgp::comm),
                         "INIT: stations: MPI_Reduce");
  if (orvane_msgp::myrank != 0) return;
  for (int j = 1; j <= nout_sta; ++j)
    if (held(j) == 0) mirror_line(free_format("Station pts outside domain:", j));
}

// Rank 0's nine station files, whatever iof_sta holds: created, or on a hot start that keeps
// its outputs (ihot 2) opened existing for update at their start. Collective.
void open_station_files() {
  int failed = 0;  // the first file rank 0 could not open, 0 none
  for (int j = 1; j <= kStationVariables && orvane_msgp::myrank == 0 && failed == 0; ++j) {
    const std::string path = station_file(j);
    const int u = unit::staout[j - 1];
    const bool opened =
        ihot == 2 ? std::filesystem::exists(path) && open_unit(u, path, FileStatus::unknown)
                  : open_unit(u, path, FileStatus::replace);
    if (!opened) failed = j;
  }
  // Every process stops with rank 0, so that none is left waiting in the next collective.
  failed = orvane_msgp::allreduce_max(failed, "INIT: stations: MPI_Allreduce");
  if (failed != 0)
    stop_run((ihot == 2 ? "INIT: cannot open file " : "INIT: cannot create file ") +
             station_file(failed));
  mirror_line(free_format("done preparing station outputs"));
}

}  // namespace

std::string station_file(int j) {
  return "outputs/staout_" + std::to_string(j);
}

void init_stations() {
  if (iout_sta != 0) {
    read_stations();
    locate_stations();
    report_outside();      // collective
    open_station_files();  // collective
  }
  init_inter_btrack();  // collective
}

void release_stations() {
  release(iof_sta, xsta, ysta, zsta, zstal, iep_sta, arco_sta, iep_flag, iep_flag_gb, sta_out,
          sta_out_gb, sta_out3d, zta_out3d, sta_out3d_gb, zta_out3d_gb);
  nvar_sta = 0, nout_sta = 0;
}

}  // namespace orvane
