// CF forcing readers: file lists, time axes, bilinear tables, per-node distribution, set-up
// and the entry points.
#include "Hydro/cf_variables.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/cf_calendar.h"
#include "Hydro/netcdf_io.h"

namespace cf_variables {

using orvane::Array1;
using orvane::Array2;
using orvane::free_format;
using orvane::trim_right;
using orvane_glbl::errmsg;
using orvane_msgp::mpi_check;
using orvane_msgp::myrank;
using orvane_msgp::nproc;
using orvane_msgp::parallel_abort;

namespace {

constexpr std::size_t kCodeLength = 100;  // var_code
constexpr std::size_t kSeriesDigits = 4;  // <name>0001.nc
constexpr int kLastSeriesFile = 9999;     // the last number of four digits
constexpr double kSecondToDay = 1.0 / 86400;
constexpr double kHectoPascal = 100;  // [Pa hPa-1]
constexpr int kTagCounts = 257, kTagListNp = 263, kTagListNpa = 571, kTagIplg = 269,
              kTagAllIplg = 271;
// The record count and the file numbers share tag 811. That works because MPI keeps messages
// between two processes on one tag in the order sent, and init_netcdf_cf receives the count first.
constexpr int kTagAxisCount = 811, kTagIfile = 811, kTagItime = 812, kTagTime = 813,
              kTagScale = 814;
constexpr int kTagField = 2030;
// Degrees to radians as the grid converts the nodes' coordinates, so that a node on a line of
// the forcing grid lies on it.
constexpr double kDegToRad = std::numbers::pi / 180;
static_assert(kDegToRad == 0.017453292519943295);

template <class... T>
[[noreturn]] void fail(const T&... items) {
  errmsg = free_format(items...);
  parallel_abort(errmsg);
}

template <class A, class... E>
void alloc_or_fail(std::string_view msg, A& a, E... ext) {
  // The array is released first, so a repeated set-up can change its size; its old contents are
  // lost. Bounds may be plain counts or an orvane::Ext range.
  a.deallocate();
  if (!a.allocate(ext...)) {
    istat = cf_alloc_failure;
    parallel_abort(msg);
  }
}

void flush_unit(int u) {
  if (std::FILE* f = orvane::unit_stream(u)) std::fflush(f);
}

// The run-log channel: mirror.out on rank 0, mirror_<rank4>.out on the other processes (the
// run log is rank 0's alone). Flushed line by line: these lines mostly come before a stop.
void log_line(std::string_view line) {
  namespace unit = orvane::unit;
  if (myrank == 0) {
    orvane::mirror_line(line);
    flush_unit(unit::mirror);
    return;
  }
  // The file is opened at the first line a process writes and replaces one left by an earlier run.
  if (!orvane::unit_is_open(unit::rank_log)) {
    const std::string name = "mirror_" + orvane::rank4(myrank) + ".out";
    if (!orvane::open_unit(unit::rank_log, name, orvane::FileStatus::replace))
      fail("cf_variables: cannot open ", name);
  }
  orvane::write_line(unit::rank_log, line);
  flush_unit(unit::rank_log);
}

// Rank 0's own lines of the set-up.
void mirror_flushed(std::string_view line) {
  if (myrank != 0) return;
  orvane::mirror_line(line);
  flush_unit(orvane::unit::mirror);
}

void stdout_line(std::string_view line) {
  orvane::write_line(orvane::unit::stdout_unit, line);
}

// The netCDF calls whose failure must stop the run pass through here. `position` numbers the call
// within its routine, so the error line shows which one failed; istat keeps the latest status.
void nc(std::string_view routine, int position, int status) {
  istat = status;
  if (status != NC_NOERR) generic_netcdf_error(routine, position, status);
}

// A text attribute read whole into a buffer of its own length, then cut to 100 characters.
std::string text_att(std::string_view routine, int ncid, int varid, const char* name, int pos_len,
                     int pos_text) {
  std::size_t len = 0;
  nc(routine, pos_len, nc_inq_attlen(ncid, varid, name, &len));
  std::string buf(len, ' ');
  if (len > 0) nc(routine, pos_text, nc_get_att_text(ncid, varid, name, buf.data()));
  // An attribute may be stored with its closing nul. Turned into a blank, it is dropped by the
  // later trimming instead of sticking to the last word.
  std::replace(buf.begin(), buf.end(), '\0', ' ');
  buf.resize(std::min(len, kCodeLength));
  return buf;
}

// Dimension ids and lengths of a variable, in declaration order.
std::vector<std::size_t> var_shape(std::string_view routine, int position, int ncid, int varid) {
  int ndims = 0;
  nc(routine, position, nc_inq_varndims(ncid, varid, &ndims));
  // One entry at least, so that a variable without dimensions still has a valid buffer. The
  // returned list is empty for such a variable.
  std::vector<int> ids(std::size_t(std::max(ndims, 1)), -1);
  nc(routine, position, nc_inq_vardimid(ncid, varid, ids.data()));
  std::vector<std::size_t> len(std::size_t(ndims), 0);
  for (int d = 0; d < ndims; ++d) nc(routine, position, nc_inq_dimlen(ncid, ids[d], &len[d]));
  return len;
}

// The number follows the full base name: "Wind.nc" and 1 give "Wind.nc0001.nc".
std::string series_name(const std::string& base, int k) {
  return base + orvane::fmt_i(k, int(kSeriesDigits), int(kSeriesDigits)) + ".nc";
}

// Variable names of the components of a record.
std::vector<std::string> component_names(const cf_forcing_record& rec) {
  // The order of the names is the order of the columns in the value arrays: the u component fills
  // column 1, the v component column 2.
  const std::string_view code = trim_right(rec.var_code);
  if (rec.ncomp == 2 && code == "WIND10") return {"Uwind", "Vwind"};
  if (rec.ncomp == 2 && code == "SurfCurr") return {"UsurfCurr", "VsurfCurr"};
  return {std::string(trim_right(rec.var_code.substr(0, 10)))};
}

// The two-component codes here must match those of component_names. ncomp sizes the arrays, while
// the list of names decides how many columns are read.
int vector_components(std::string_view code) {
  code = trim_right(code);
  return code == "WIND10" || code == "SurfCurr" ? 2 : 1;
}

}  // namespace

// ---------------------------------------------------------------- names, failures, files
std::string get_netcdf_varname(std::string_view code) {
  // A vector is represented by its first component. The time axis, packing and grid are looked up
  // under that name alone, so the second component must share them.
  code = trim_right(code);
  if (code == "WIND10") return "Uwind";
  if (code == "SurfCurr") return "UsurfCurr";
  return std::string(code);
}

void generic_netcdf_error(std::string_view routine, int position, int status) {
  // istat is set on success too, so it does not keep the code of an older failure.
  istat = status;
  if (status == NC_NOERR) return;
  const std::string line =
      free_format(trim_right(routine), " -", position, "-", nc_strerror(status));
  log_line(line);
  stdout_line(line);
  parallel_abort("Netcdf type of error");
}

void test_file_exist_die(std::string_view prefix, const std::string& file) {
  const std::string name(trim_right(file));
  if (netcdf_io::sflux_file_exists(name)) return;
  errmsg = std::string(trim_right(prefix)) + " " + name;
  parallel_abort(errmsg);
}

void read_file_array(Array1<std::string>& list, int& nbfile, const std::string& name) {
  const std::string base(trim_right(name));
  // A file with the exact name wins over a numbered series. init_netcdf_cf makes this list on
  // every process, so the files must be visible to all of them.
  if (netcdf_io::sflux_file_exists(base)) {
    alloc_or_fail("READ_FILE_ARRAY: list_file allocation failure", list, 1);
    list(1) = base;
    nbfile = 1;
    return;
  }
  // Counting stops at the first gap: with 0001, 0002 and 0004 present, n is 2 and the last file is
  // not used.
  int n = 0;
  while (n < kLastSeriesFile && netcdf_io::sflux_file_exists(series_name(base, n + 1))) ++n;
  if (n == 0) {
    stdout_line(free_format("We have zero file error"));
    stdout_line(free_format("ePrefix_File=", base));
    parallel_abort("Error");
  }
  alloc_or_fail("READ_FILE_ARRAY: list_file allocation failure", list, n);
  nbfile = n;
  for (int k = 1; k <= n; ++k) {
    list(k) = series_name(base, k);
    stdout_line(free_format("ifile=", k, " eFILE=", list(k)));
  }
}

void read_list_time(Array1<double>& times, const std::string& file, std::string_view code) {
  constexpr std::string_view r = "READ_LIST_TIME";
  int ncid = 0, varid = 0, tid = 0;
  nc(r, 1, nc_open(file.c_str(), NC_NOWRITE, &ncid));
  log_line(free_format("eFileName=", file));
  const std::string name = get_netcdf_varname(code);
  nc(r, 2, nc_inq_varid(ncid, name.c_str(), &varid));
  log_line(free_format("eStringCF=", name));

  // The time dimension is the field's slowest one, the first declared.
  int ndims = 0;
  nc(r, 3, nc_inq_varndims(ncid, varid, &ndims));
  std::vector<int> dimids(std::size_t(std::max(ndims, 1)), -1);
  nc(r, 3, nc_inq_vardimid(ncid, varid, dimids.data()));
  if (ndims < 1) fail("READ_LIST_TIME: ", name, " of ", file, " has no dimensions");
  char dname[NC_MAX_NAME + 1] = {};
  nc(r, 4, nc_inq_dimname(ncid, dimids[0], dname));
  // The axis is found by the netCDF convention that a coordinate variable bears the name of its
  // dimension. A time variable under another name is not found, and the run stops at position 5.
  nc(r, 5, nc_inq_varid(ncid, dname, &tid));

  double factor = 0, ref = 0;
  orvane::cf_extract_time(text_att(r, ncid, tid, "units", 6, 7), factor, ref);

  // A whole-variable read of a time coordinate over more dimensions would overrun the axis.
  int tnd = 0, tdim = -1;
  nc(r, 8, nc_inq_varndims(ncid, tid, &tnd));
  if (tnd != 1) fail("READ_LIST_TIME: ", dname, " of ", file, " has", tnd, "dimensions, not 1");
  nc(r, 8, nc_inq_vardimid(ncid, tid, &tdim));
  std::size_t n = 0;
  nc(r, 9, nc_inq_dimlen(ncid, tdim, &n));
  // The length is that of the time variable's own dimension, so the buffer matches the
  // whole-variable read below. A file without records yields an empty axis.
  alloc_or_fail("READ_LIST_TIME: time allocation failure", times, int(n));
  if (n > 0) nc(r, 10, nc_get_var_double(ncid, tid, times.data()));
  nc(r, 11, nc_close(ncid));
  // Stored values become modified Julian days, which makes files with different units or reference
  // dates comparable. With "hours since 1990-1-1 0:0:0" the value 6 becomes 47892.25.
  for (double& t : times) t = ref + factor * t;
}

void read_list_series_time(cf_forcing_record& rec, std::string_view code) {
  if (rec.nbfile == 0) {
    stdout_line(free_format("We have zero file."));
    stdout_line(free_format("Error in READ_LIST_SERIES_TIME"));
    parallel_abort("Error here");
  }
  // Every file's own axis: a set of files of unequal lengths or spacing keeps its times.
  std::vector<Array1<double>> axes;
  orvane::create_or_stop("READ_LIST_SERIES_TIME: time axes allocation failure",
                         [&] { axes.resize(std::size_t(rec.nbfile)); });
  // The axes are read before anything is allocated because the joined length is known only at the
  // end. The sum is kept in 64 bits so that the test against the int range can work.
  std::int64_t total = 0;
  for (int k = 1; k <= rec.nbfile; ++k) {
    read_list_time(axes[std::size_t(k - 1)], rec.list_file(k), code);
    total += axes[std::size_t(k - 1)].size();
  }
  if (total > std::numeric_limits<int>::max()) fail("READ_LIST_SERIES_TIME: too many records");
  const char* msg = "READ_LIST_SERIES_TIME: time axis allocation failure";
  alloc_or_fail(msg, rec.list_ifile, int(total));
  alloc_or_fail(msg, rec.list_itime, int(total));
  alloc_or_fail(msg, rec.list_time, int(total));
  rec.nbtime = int(total);
  // The axes are joined in file order and are not sorted. Two files with 3 and 2 records give
  // list_ifile 1 1 1 2 2 and list_itime 1 2 3 1 2, so entry 4 is record 1 of file 2.
  int i = 0;
  for (int k = 1; k <= rec.nbfile; ++k) {
    const Array1<double>& t = axes[std::size_t(k - 1)];
    for (int l = 1; l <= int(t.size()); ++l) {
      ++i;
      rec.list_ifile(i) = k, rec.list_itime(i) = l, rec.list_time(i) = t(l);
    }
  }
}

void read_offset_scale_factor(const std::string& file, double& scale_factor, double& add_offset,
                              std::string_view code) {
  constexpr std::string_view r = "READ_OFFSET_SCALE_FACTOR";
  int ncid = 0, varid = 0;
  nc(r, 1, nc_open(file.c_str(), NC_NOWRITE, &ncid));
  const std::string name = get_netcdf_varname(code);
  nc(r, 2, nc_inq_varid(ncid, name.c_str(), &varid));
  int ndims = 0;
  nc(r, 3, nc_inq_varndims(ncid, varid, &ndims));
  std::vector<int> dimids(std::size_t(std::max(ndims, 1)), -1);
  nc(r, 3, nc_inq_vardimid(ncid, varid, dimids.data()));
  // A variable without dimensions stops here (no dimension -1).
  std::size_t len = 0;
  nc(r, 4, nc_inq_dimlen(ncid, dimids[0], &len));

  // A missing or unreadable attribute keeps the neutral value; the buffer holds every value.
  auto att = [&](const char* a, double fallback) {
    // These calls do not go through nc(), since a missing attribute is normal and must not stop
    // the run.
    std::size_t n = 0;
    if (nc_inq_attlen(ncid, varid, a, &n) != NC_NOERR || n == 0) return fallback;
    std::vector<double> v(n);
    return nc_get_att_double(ncid, varid, a, v.data()) == NC_NOERR ? v[0] : fallback;
  };
  // Field values are later decoded as add_offset + scale_factor * raw, so 1 and 0 leave unpacked
  // data unchanged.
  scale_factor = att("scale_factor", 1.0);
  add_offset = att("add_offset", 0.0);
  nc(r, 5, nc_close(ncid));
}

void get_frc_rec(const cf_forcing_record& rec, double t, int& i1, int& i2, double& w1, double& w2) {
  const auto& lt = rec.list_time;
  // The first pair of neighbouring records that encloses t is taken, so a time equal to an inner
  // record of a rising axis uses the earlier pair with w2 = 1. There is no extrapolation: a time
  // outside the axis, a time that is not a number, or an axis of fewer than two records ends in
  // the stop below.
  for (int i = 2; i <= rec.nbtime; ++i) {
    const double t1 = lt(i - 1), t2 = lt(i);
    if (!(t1 <= t && t <= t2)) continue;
    i1 = i - 1, i2 = i;
    if (t2 == t1) {
      // Repeated times: the earlier record alone.
      w1 = 1, w2 = 0;
    } else {
      // Each record is weighted by the distance to the other one, and the weights add up to 1. For
      // records at 47892.0 and 47892.25 and t = 47892.0625, w2 is 0.25 and w1 is 0.75.
      w2 = (t - t1) / (t2 - t1);
      w1 = (t2 - t) / (t2 - t1);
    }
    return;
  }
  stdout_line(free_format("eTimeDay=", t));
  stdout_line(free_format("nbTime=", rec.nbtime));
  if (rec.nbtime > 0) {
    stdout_line(free_format("List_Time(   1  )=", lt(1)));
    stdout_line(free_format("List_Time(nbTime)=", lt(rec.nbtime)));
  } else {
    stdout_line(free_format("List_Time(   1  )="));
    stdout_line(free_format("List_Time(nbTime)="));
  }
  parallel_abort("Error in the GET_FRC_REC");
}

// ---------------------------------------------------------------- grid and per-node fields
void get_interpolation_array(cf_forcing_record& rec, const std::string& file,
                             std::string_view code) {
  using orvane_glbl::npa;
  using orvane_glbl::xlon;
  using orvane_glbl::ylat;
  constexpr std::string_view r = "GET_INTERPOLATION_ARRAY";
  int ncid = 0, varid = 0, lonid = 0, latid = 0;
  nc(r, 1, nc_open(file.c_str(), NC_NOWRITE, &ncid));
  const std::string name = get_netcdf_varname(code);
  nc(r, 2, nc_inq_varid(ncid, name.c_str(), &varid));
  // "lon lat": the longitude variable first.
  const std::string coords = text_att(r, ncid, varid, "coordinates", 3, 3);
  const std::size_t blank = coords.find(' ');
  const std::string lon_name = coords.substr(0, blank);
  const std::string lat_name = blank == std::string::npos
                                   ? std::string()
                                   : std::string(trim_right(coords.substr(blank + 1)));

  nc(r, 4, nc_inq_varid(ncid, lon_name.c_str(), &lonid));
  int ndims = 0;
  nc(r, 5, nc_inq_varndims(ncid, lonid, &ndims));
  std::vector<int> dimids(std::size_t(std::max(ndims, 1)), -1);
  nc(r, 5, nc_inq_vardimid(ncid, lonid, dimids.data()));
  if (ndims != 2)
    fail("GET_INTERPOLATION_ARRAY: ", lon_name, " of ", file, " has", ndims, "dimensions, not 2");
  // Declaration order (ndy, ndx): the last dimension varies fastest.
  std::size_t lx = 0, ly = 0;
  nc(r, 6, nc_inq_dimlen(ncid, dimids[1], &lx));
  nc(r, 7, nc_inq_dimlen(ncid, dimids[0], &ly));
  // A cell needs the points i0 and i0 + 1 in both directions, hence two points each way. The total
  // must fit an int because the search below numbers the points with one.
  if (lx < 2 || ly < 2 || lx * ly > std::size_t(std::numeric_limits<int>::max()))
    fail("GET_INTERPOLATION_ARRAY: grid of ", file, " is not at least 2 x 2:", std::int64_t(lx),
         std::int64_t(ly));
  const int ndx = int(lx), ndy = int(ly);
  rec.ndx = ndx, rec.ndy = ndy;

  // The first index varies fastest in these arrays, as the last declared dimension does in the
  // file. Extents (ndx, ndy) therefore take the values without a transposition.
  Array2<double> cf_lon, cf_lat;
  alloc_or_fail("GET_INTERPOLATION_ARRAY: cf_lon allocation failure", cf_lon, ndx, ndy);
  alloc_or_fail("GET_INTERPOLATION_ARRAY: cf_lat allocation failure", cf_lat, ndx, ndy);
  nc(r, 8, nc_get_var_double(ncid, lonid, cf_lon.data()));
  nc(r, 9, nc_inq_varid(ncid, lat_name.c_str(), &latid));
  // The latitudes must fill the same grid: a whole-variable read of more would overrun it.
  std::size_t lat_count = 1;
  for (std::size_t l : var_shape(r, 9, ncid, latid)) lat_count *= l;
  if (lat_count != lx * ly)
    fail("GET_INTERPOLATION_ARRAY: ", lat_name, " of ", file, " holds", std::int64_t(lat_count),
         "values, not", std::int64_t(lx * ly));
  nc(r, 10, nc_get_var_double(ncid, latid, cf_lat.data()));
  nc(r, 11, nc_close(ncid));
  // The nodes' xlon and ylat are in radians, so the forcing grid must be too before distances are
  // taken.
  for (double& v : cf_lon) v *= kDegToRad;
  for (double& v : cf_lat) v *= kDegToRad;

  if (myrank == 0) {
    const auto [lon0, lon1] = std::minmax_element(cf_lon.begin(), cf_lon.end());
    const auto [lat0, lat1] = std::minmax_element(cf_lat.begin(), cf_lat.end());
    mirror_flushed(free_format("NDX_WIND_FD=", ndx));
    mirror_flushed(free_format("NYX_WIND_FD=", ndy));
    mirror_flushed(free_format("Min/Max CF_LON", *lon0, *lon1));
    mirror_flushed(free_format("Min/Max CF_LAT", *lat0, *lat1));
    // A process without nodes has no minimum to show: minmax_element would return the end of an
    // empty range, which must not be dereferenced.
    if (npa > 0) {
      const auto [x0, x1] = std::minmax_element(xlon.begin(), xlon.begin() + npa);
      const auto [y0, y1] = std::minmax_element(ylat.begin(), ylat.begin() + npa);
      mirror_flushed(free_format("Min/Max xlon", *x0, *x1));
      mirror_flushed(free_format("Min/Max ylat", *y0, *y1));
    }
    mirror_flushed(free_format("Done with UVP.nc init phase, calculating interp coefs"));
  }

  const char* corners = "Problem with allocate cf11,12,21,22";
  alloc_or_fail(corners, rec.cf11, npa, 2);
  alloc_or_fail(corners, rec.cf12, npa, 2);
  alloc_or_fail(corners, rec.cf21, npa, 2);
  alloc_or_fail(corners, rec.cf22, npa, 2);
  const char* coefs = "Problem with allocate cf_a,b,c,f,J";
  alloc_or_fail(coefs, rec.cf_a, npa);
  alloc_or_fail(coefs, rec.cf_b, npa);
  alloc_or_fail(coefs, rec.cf_c, npa);
  alloc_or_fail(coefs, rec.cf_f, npa);
  alloc_or_fail(coefs, rec.cf_J, npa);
  // Holds one record of one component at a time; read_interp_netcdf_cf reuses it for each
  // component.
  alloc_or_fail("GET_INTERPOLATION_ARRAY: field allocation failure", rec.field, ndx * ndy);

  const double* glon = cf_lon.data();
  const double* glat = cf_lat.data();
  const int npts = ndx * ndy;
  // Every node is compared with every grid point, so the cost grows with npa times ndx * ndy. It
  // is paid once per record at set-up; later reads use the stored corners and distances.
  for (int m = 1; m <= npa; ++m) {
    const double x = xlon(m), y = ylat(m);
    // Nearest grid point by the single-precision distance; the first in storage order wins.
    float best = std::numeric_limits<float>::infinity();
    int pick = 0;
    for (int p = 0; p < npts; ++p) {
      const float ddx = float(x - glon[p]), ddy = float(y - glat[p]);
      const float d = std::sqrt(ddx * ddx + ddy * ddy);
      if (d < best) best = d, pick = p;
    }
    // `pick` counts from 0 along the rows. With ndx = 5, pick = 7 is column 3 of row 2.
    const int ix = pick % ndx + 1, iy = pick / ndx + 1;
    // The side of the nearest point on which the node lies selects the cell, taking longitude to
    // rise with ix and latitude with iy. If ix = 3, a node to the right gets i0 = 3 and one to the
    // left i0 = 2. Exactly on the line i0 is also 2, and the weight then falls wholly on column 3.
    const double dx = x - cf_lon(ix, iy), dy = y - cf_lat(ix, iy);
    // On a grid line the cell below or to the left, but the first cell on the first line.
    int i0 = dx > 0 ? ix : ix - 1;
    int j0 = dy > 0 ? iy : iy - 1;
    // On the first grid line there is no cell to the left. The first cell is used, and its left
    // column gets the whole weight.
    if (i0 == 0 && dx == 0) i0 = 1;
    if (j0 == 0 && dy == 0) j0 = 1;
    // The last usable cell starts at ndx - 1 or ndy - 1, because the corners at i0 + 1 and j0 + 1
    // must exist. A node outside stops the run with its global number and its position in degrees.
    if (i0 < 1 || i0 >= ndx || j0 < 1 || j0 >= ndy) {
      fail("GET_INTERPOLATION_ARRAY: node outside forcing grid: ", file, orvane_glbl::iplg(m),
           orvane::single(x / kDegToRad), orvane::single(y / kDegToRad));
    }
    // In each corner table entry 1 is the column and entry 2 the row. The first digit of the name
    // steps along the columns, the second along the rows.
    rec.cf11(m, 1) = i0, rec.cf11(m, 2) = j0;
    rec.cf21(m, 1) = i0 + 1, rec.cf21(m, 2) = j0;
    rec.cf12(m, 1) = i0, rec.cf12(m, 2) = j0 + 1;
    rec.cf22(m, 1) = i0 + 1, rec.cf22(m, 2) = j0 + 1;
    // The cell is treated as a rectangle: its width comes from the lower two corners, its height
    // from the left two.
    const double x1 = cf_lon(i0, j0), x2 = cf_lon(i0 + 1, j0);
    const double y1 = cf_lat(i0, j0), y2 = cf_lat(i0, j0 + 1);
    // cf_J is one over the cell area; the other four are the node's distances to the cell sides.
    // For a cell 2 wide and 1 high with the node at (0.5, 0.25) from the lower left corner, J =
    // 0.5, a = 1.5, b = 0.5, c = 0.75 and f = 0.25.
    rec.cf_J(m) = 1 / ((x2 - x1) * (y2 - y1));
    rec.cf_a(m) = x2 - x;
    rec.cf_b(m) = x - x1;
    rec.cf_c(m) = y2 - y;
    rec.cf_f(m) = y - y1;
  }
  mirror_flushed(free_format("Done with UVP.nc interp coefs, all done in INIT_NETCDF_CF"));
}

void read_interp_netcdf_cf(cf_forcing_record& rec, int irec, const std::string& file,
                           Array2<double>& values) {
  constexpr std::string_view r = "READ_INTERP_NETCDF_CF";
  const int npa = orvane_glbl::npa, ndx = rec.ndx;
  int ncid = 0;
  nc(r, 1, nc_open(file.c_str(), NC_NOWRITE, &ncid));
  const std::vector<std::string> names = component_names(rec);
  auto f = rec.field.base1();
  // Positions 2k and 2k + 1 belong to component k: 2 and 3 for the first, 4 and 5 for the second.
  // The closing call is therefore 6 even when there is one component.
  for (int k = 1; k <= int(names.size()); ++k) {
    const std::string& name = names[std::size_t(k - 1)];
    int varid = 0;
    nc(r, 2 * k, nc_inq_varid(ncid, name.c_str(), &varid));
    // A field of another grid would be read as a part of it, silently.
    const std::vector<std::size_t> shape = var_shape(r, 2 * k, ncid, varid);
    if (shape.size() != 3 || shape[1] != std::size_t(rec.ndy) || shape[2] != std::size_t(ndx))
      fail("READ_INTERP_NETCDF_CF: ", name, " of ", file, " is not (time, ndy, ndx) with", rec.ndy,
           ndx);
    // Records count from 1 on the joined axis but from 0 in netCDF.
    const std::size_t start[3] = {std::size_t(irec - 1), 0, 0};
    const std::size_t count[3] = {1, std::size_t(rec.ndy), std::size_t(ndx)};
    nc(r, 2 * k + 1, nc_get_vara_double(ncid, varid, start, count, rec.field.data()));
    // The raw values are unpacked over the whole grid first, so the interpolation works on
    // physical values.
    for (double& v : rec.field) v = rec.add_offset + rec.scale_factor * v;

    // Turns a corner's column and row into a place in the flat record, counted from 1: with ndx =
    // 5, column 3 of row 2 is entry 8.
    auto at = [&](const Array2<int>& c, int m) { return f[(c(m, 2) - 1) * ndx + c(m, 1)]; };
    for (int m = 1; m <= npa; ++m) {
      const double a = rec.cf_a(m), b = rec.cf_b(m), c = rec.cf_c(m), e = rec.cf_f(m);
      // Each corner is weighted by the distances to the opposite sides, so the nearest corner
      // counts most. In the example of cf_J the weights are 0.5625, 0.1875, 0.1875 and 0.0625,
      // which add up to 1.
      values(m, k) = rec.cf_J(m) * (a * c * at(rec.cf11, m) + b * c * at(rec.cf21, m) +
                                    a * e * at(rec.cf12, m) + b * e * at(rec.cf22, m));
    }
  }
  nc(r, 6, nc_close(ncid));
}

void read_direct_netcdf_cf(cf_forcing_record& rec, int irec, const std::string& file,
                           Array2<double>& values) {
  constexpr std::string_view r = "READ_DIRECT_NETCDF_CF";
  const int np_global = orvane_glbl::np_global, npa = orvane_glbl::npa;
  const std::vector<std::string> names = component_names(rec);
  // Rank 0 alone opens the file. The other processes go straight to the scatter, so all of them
  // must call this for the same record, or the sends and receives do not pair up.
  if (myrank == 0) {
    test_file_exist_die("Missing file : ", file);
    int ncid = 0;
    nc(r, 1, nc_open(file.c_str(), NC_NOWRITE, &ncid));
    for (int k = 1; k <= int(names.size()); ++k) {
      const std::string& name = names[std::size_t(k - 1)];
      int varid = 0;
      nc(r, 2 * k, nc_inq_varid(ncid, name.c_str(), &varid));
      const std::vector<std::size_t> shape = var_shape(r, 2 * k, ncid, varid);
      if (shape.size() != 2 || shape[1] != std::size_t(np_global))
        fail("READ_DIRECT_NETCDF_CF: ", name, " of ", file, " is not (time, node) with", np_global,
             "nodes; node dimension", shape.empty() ? 0 : std::int64_t(shape.back()));
      const std::size_t start[2] = {std::size_t(irec - 1), 0};
      const std::size_t count[2] = {1, std::size_t(np_global)};
      double* g = rec.global_field.ptr(1, k);
      nc(r, 2 * k + 1, nc_get_vara_double(ncid, varid, start, count, g));
      // Unpacking before the scatter spares the receivers the scale and offset.
      for (int i = 0; i < np_global; ++i) g[i] = rec.add_offset + rec.scale_factor * g[i];
    }
    nc(r, 6, nc_close(ncid));
  }
  for (int k = 1; k <= int(names.size()); ++k) {
    // global_field is allocated on rank 0 only; the others pass an empty span, which
    // scatter_oned_array does not look at there.
    const double* g = myrank == 0 ? rec.global_field.ptr(1, k) : nullptr;
    scatter_oned_array({g, g ? std::size_t(np_global) : 0}, {values.ptr(1, k), std::size_t(npa)});
  }
}

void collect_all_iplg() {
  using orvane_glbl::iplg;
  using orvane_msgp::comm;
  using orvane_msgp::istatus;
  using orvane_msgp::itype;
  const int np = orvane_glbl::np, npa = orvane_glbl::npa;
  // Both lists are indexed by rank, hence the lower bound 0.
  alloc_or_fail("wwm_aux_parall, allocate error 12", listnp, orvane::Ext(0, nproc - 1));
  alloc_or_fail("wwm_aux_parall, allocate error 12", listnpa, orvane::Ext(0, nproc - 1));
  if (myrank == 0) {
    listnp(0) = np, listnpa(0) = npa;
    // Receiving from each rank by number puts the counts in their places whatever order they
    // arrive in.
    for (int p = 1; p < nproc; ++p) {
      int pair[2] = {};
      mpi_check(MPI_Recv(pair, 2, itype, p, kTagCounts, comm, &istatus), "MPI_Recv");
      listnp(p) = pair[0], listnpa(p) = pair[1];
    }
    for (int p = 1; p < nproc; ++p) {
      mpi_check(MPI_Send(listnp.data(), nproc, itype, p, kTagListNp, comm), "MPI_Send");
      mpi_check(MPI_Send(listnpa.data(), nproc, itype, p, kTagListNpa, comm), "MPI_Send");
    }
  } else {
    int pair[2] = {np, npa};
    mpi_check(MPI_Send(pair, 2, itype, 0, kTagCounts, comm), "MPI_Send");
    mpi_check(MPI_Recv(listnp.data(), nproc, itype, 0, kTagListNp, comm, &istatus), "MPI_Recv");
    mpi_check(MPI_Recv(listnpa.data(), nproc, itype, 0, kTagListNpa, comm, &istatus), "MPI_Recv");
  }

  // Every process forms the same total from the same list, so all of them allocate alike or all
  // stop.
  std::int64_t total = 0;
  for (int p = 0; p < nproc; ++p) total += listnpa(p);
  if (total > std::numeric_limits<int>::max()) fail("collect_all_iplg: too many nodes:", total);
  alloc_or_fail("wwm_aux_parall, allocate error 13", listiplg, int(total));
  if (myrank == 0) {
    std::copy(iplg.data(), iplg.data() + npa, listiplg.data());
    // The node lists lie one after the other in rank order, and the block of rank p starts after
    // the nodes of all lower ranks. With 4 and 3 nodes on ranks 0 and 1, rank 1 fills entries 5 to
    // 7. setup_oned_scatter_array walks the list the same way.
    int off = npa;
    for (int p = 1; p < nproc; ++p) {
      mpi_check(MPI_Recv(listiplg.data() + off, listnpa(p), itype, p, kTagIplg, comm, &istatus),
                "MPI_Recv");
      off += listnpa(p);
    }
    for (int p = 1; p < nproc; ++p)
      mpi_check(MPI_Send(listiplg.data(), int(total), itype, p, kTagAllIplg, comm), "MPI_Send");
  } else {
    mpi_check(MPI_Send(iplg.data(), npa, itype, 0, kTagIplg, comm), "MPI_Send");
    mpi_check(MPI_Recv(listiplg.data(), int(total), itype, 0, kTagAllIplg, comm, &istatus),
              "MPI_Recv");
  }
}

void setup_oned_scatter_array() {
  if (myrank != 0) return;
  const char* msg = "setup_oned_scatter_array: allocation failure of the scatter types";
  // Types from an earlier set-up are freed before the list is refilled; once overwritten, their
  // handles could no longer be released.
  for (MPI_Datatype& t : oned_send_type)
    if (t != MPI_DATATYPE_NULL) mpi_check(MPI_Type_free(&t), "MPI_Type_free");
  orvane::assign_or_stop(msg, oned_send_type, std::size_t(nproc - 1),
                         MPI_Datatype(MPI_DATATYPE_NULL));
  orvane::assign_or_stop(msg, oned_send_rqst, std::size_t(nproc - 1),
                         MPI_Request(MPI_REQUEST_NULL));
  orvane::assign_or_stop(msg, oned_send_stat, std::size_t(nproc - 1), MPI_Status{});
  std::vector<int> displs;
  // Starts past rank 0's own block: rank 0 sends itself nothing and copies its values directly.
  // Rank p uses entry p - 1 of the type and request lists.
  int off = listnpa(0);
  for (int p = 1; p < nproc; ++p) {
    const int n = listnpa(p);
    orvane::assign_or_stop(msg, displs, std::size_t(n), 0);
    // Global node numbers count from 1, displacements from 0: nodes 7, 2, 9 give 6, 1, 8.
    for (int i = 0; i < n; ++i) displs[std::size_t(i)] = listiplg(off + i + 1) - 1;
    MPI_Datatype& t = oned_send_type[std::size_t(p - 1)];
    // The type picks a rank's values out of the global field in that rank's local node order, so
    // one send of one item needs no packing buffer. MPI copies the displacements, which lets the
    // loop reuse `displs`.
    mpi_check(MPI_Type_create_indexed_block(n, 1, displs.data(), orvane_msgp::rtype, &t),
              "MPI_Type_create_indexed_block");
    mpi_check(MPI_Type_commit(&t), "MPI_Type_commit");
    off += n;
  }
}

void scatter_oned_array(std::span<const double> global, std::span<double> out) {
  using orvane_msgp::comm;
  const int npa = orvane_glbl::npa;
  // Tested on every rank before any message, because the receive writes npa values into `out`.
  if (int(out.size()) < npa) fail("scatter_oned_array: room for", int(out.size()), "of", npa);
  if (myrank != 0) {
    mpi_check(
        MPI_Recv(out.data(), npa, orvane_msgp::rtype, 0, kTagField, comm, &orvane_msgp::istatus),
        "MPI_Recv");
    return;
  }
  // With one process the list is rightly empty and the test passes.
  if (int(oned_send_type.size()) != nproc - 1) parallel_abort("scatter_oned_array: not set up");
  if (int(global.size()) < orvane_glbl::np_global)
    fail("scatter_oned_array: global field of", int(global.size()), "values, not",
         orvane_glbl::np_global);
  // The sends do not block, so a slow receiver does not hold up the others. The global field must
  // stay unchanged until MPI_Waitall below has returned.
  for (int p = 1; p < nproc; ++p)
    mpi_check(MPI_Isend(global.data(), 1, oned_send_type[std::size_t(p - 1)], p, kTagField, comm,
                        &oned_send_rqst[std::size_t(p - 1)]),
              "MPI_Isend");
  auto g = orvane_glbl::iplg.base1();
  for (int i = 1; i <= npa; ++i) out[std::size_t(i - 1)] = global[std::size_t(g[i] - 1)];
  if (nproc > 1)
    mpi_check(MPI_Waitall(nproc - 1, oned_send_rqst.data(), oned_send_stat.data()), "MPI_Waitall");
}

// ---------------------------------------------------------------- set-up and entry points
void init_netcdf_cf_allvar(int interp_switch, double year, double month, double day, double hour,
                           double minute, double second) {
  // A second set-up is refused until cf_reset has cleared the flag.
  if (allvar_set_up) parallel_abort("init_netcdf_cf_allvar: already set up");
  allvar_set_up = true;
  // The fields arrive as doubles and are cut to whole numbers; the lines below print both forms.
  const orvane::DateSix start{int(year), int(month), int(day), int(hour), int(minute), int(second)};
  stdout_line(free_format("eYear  =", year, " year_i =", start.year));
  stdout_line(free_format("eMonth =", month, " mon_i  =", start.month));
  stdout_line(free_format("eDay   =", day, " day_i  =", start.day));
  stdout_line(free_format("eHour  =", hour, " hour_i =", start.hour));
  stdout_line(free_format("eMin   =", minute, " min_i  =", start.minute));
  stdout_line(free_format("eSec   =", second, " sec_i  =", start.second));
  // The model start as a modified Julian day, the same scale as the forcing axes.
  // read_netcdf_cf_allvar adds the model time to it.
  estartsim = orvane::date_convertsix2mjd(start);

  const int npa = orvane_glbl::npa;
  alloc_or_fail("init_netcdf_cf_allvar: outvar1 allocation failure", outvar1, npa);
  // The wind needs one column per component, while pressure fits the plain node array outvar1.
  alloc_or_fail("init_netcdf_cf_allvar: outvar2 allocation failure", outvar2, npa, 2);
  init_netcdf_cf(var_wind, multiple_in, "Wind.nc", "WIND10", interp_switch);
  init_netcdf_cf(var_pres, multiple_in, "Bulk.nc", "Pair", interp_switch);
}

void init_netcdf_cf(cf_forcing_record& rec, bool multiple_in_switch, const std::string& fileset,
                    std::string_view code, int interp_switch) {
  using orvane_msgp::comm;
  using orvane_msgp::istatus;
  using orvane_msgp::itype;
  using orvane_msgp::rtype;
  read_file_array(rec.list_file, rec.nbfile, fileset);
  rec.multiple_in = multiple_in_switch;
  // Only rank 0 reads the axis and the packing. The packing comes from the first file and serves
  // the whole set, so all files must be packed alike.
  if (myrank == 0) {
    read_list_series_time(rec, code);
    read_offset_scale_factor(rec.list_file(1), rec.scale_factor, rec.add_offset, code);
  }
  rec.is_direct = interp_switch != cf_interp_switch;
  // Each process builds its own corner table from the first file, so the later files must use the
  // same grid.
  if (!rec.is_direct) {
    get_interpolation_array(rec, rec.list_file(1), code);
  } else if (!scatter_set_up) {
    // The scatter tables depend on the division of the grid among processes and not on the field,
    // so the first direct record builds them and later ones share them. Both calls exchange or use
    // data of all ranks, and the gathering must come first.
    collect_all_iplg();
    setup_oned_scatter_array();
    scatter_set_up = true;
  }

  // Rank 0's axis, scale and offset to every other rank, in rank order.
  if (myrank == 0) {
    // The count goes out first because the receivers size their three axis arrays with it.
    for (int p = 1; p < nproc; ++p)
      mpi_check(MPI_Send(&rec.nbtime, 1, itype, p, kTagAxisCount, comm), "MPI_Send");
    for (int p = 1; p < nproc; ++p) {
      mpi_check(MPI_Send(rec.list_ifile.data(), rec.nbtime, itype, p, kTagIfile, comm), "MPI_Send");
      mpi_check(MPI_Send(rec.list_itime.data(), rec.nbtime, itype, p, kTagItime, comm), "MPI_Send");
      mpi_check(MPI_Send(rec.list_time.data(), rec.nbtime, rtype, p, kTagTime, comm), "MPI_Send");
    }
    const double pair[2] = {rec.scale_factor, rec.add_offset};
    for (int p = 1; p < nproc; ++p)
      mpi_check(MPI_Send(pair, 2, rtype, p, kTagScale, comm), "MPI_Send");
  } else {
    // The receives follow the order of rank 0's sends. Changing one side alone would mix up the
    // two messages on tag 811.
    mpi_check(MPI_Recv(&rec.nbtime, 1, itype, 0, kTagAxisCount, comm, &istatus), "MPI_Recv");
    const char* msg = "INIT_NETCDF_CF: time axis allocation failure";
    alloc_or_fail(msg, rec.list_ifile, rec.nbtime);
    alloc_or_fail(msg, rec.list_itime, rec.nbtime);
    alloc_or_fail(msg, rec.list_time, rec.nbtime);
    mpi_check(MPI_Recv(rec.list_ifile.data(), rec.nbtime, itype, 0, kTagIfile, comm, &istatus),
              "MPI_Recv");
    mpi_check(MPI_Recv(rec.list_itime.data(), rec.nbtime, itype, 0, kTagItime, comm, &istatus),
              "MPI_Recv");
    mpi_check(MPI_Recv(rec.list_time.data(), rec.nbtime, rtype, 0, kTagTime, comm, &istatus),
              "MPI_Recv");
    double pair[2] = {};
    mpi_check(MPI_Recv(pair, 2, rtype, 0, kTagScale, comm, &istatus), "MPI_Recv");
    rec.scale_factor = pair[0], rec.add_offset = pair[1];
  }

  rec.ncomp = vector_components(code);
  rec.var_code = std::string(code.substr(0, std::min(code.size(), kCodeLength)));
  // Record numbers start at 1, so 0 means nothing is held and the first request reads both
  // records.
  rec.itime1_held = rec.itime2_held = 0;
  const int npa = orvane_glbl::npa;
  const char* msg = "INIT_NETCDF_CF: raw_var1/raw_var2 allocation failure";
  alloc_or_fail(msg, rec.raw_var1, npa, rec.ncomp);
  alloc_or_fail(msg, rec.raw_var2, npa, rec.ncomp);
  // The whole-grid buffer is needed only where the file is read, which for direct records is rank
  // 0.
  if (rec.is_direct && myrank == 0)
    alloc_or_fail("INIT_NETCDF_CF: global field allocation failure", rec.global_field,
                  orvane_glbl::np_global, rec.ncomp);
}

void read_netcdf_cf(cf_forcing_record& rec, int index, Array2<double>& values) {
  // The joined axis gives the file and the record within it, so callers need not know where one
  // file ends and the next begins.
  const std::string& file = rec.list_file(rec.list_ifile(index));
  const int irec = rec.list_itime(index);
  if (rec.is_direct)
    read_direct_netcdf_cf(rec, irec, file, values);
  else
    read_interp_netcdf_cf(rec, irec, file, values);
}

void read_var_netcdf_cf_spectime(cf_forcing_record& rec, double t, std::span<double> values) {
  int i1 = 0, i2 = 0;
  double w1 = 0, w2 = 0;
  // The bracket is found on each process from its copy of the axis. For a direct record all
  // processes must ask for the same time, so that they reach the collective reads below together.
  get_frc_rec(rec, t, i1, i2, w1, w2);
  // Both held records are read again when the bracket moves on by one.
  if (i1 != rec.itime1_held) {
    // When the bracket moves from (3, 4) to (4, 5), record 4 is read into raw_var1 again rather
    // than copied from raw_var2. While the time stays inside one bracket nothing is read and only
    // the weights change.
    rec.itime1_held = i1;
    read_netcdf_cf(rec, i1, rec.raw_var1);
  }
  if (i2 != rec.itime2_held) {
    rec.itime2_held = i2;
    read_netcdf_cf(rec, i2, rec.raw_var2);
  }
  // The arrays are run through as flat lists, so `values` gets all nodes of component 1, then all
  // nodes of component 2. It needs npa * ncomp places, which the test below checks.
  const auto r1 = rec.raw_var1.base1(), r2 = rec.raw_var2.base1();
  const std::int64_t n = rec.raw_var1.size();
  if (std::int64_t(values.size()) < n)
    fail("read_var_netcdf_cf_spectime: room for", std::int64_t(values.size()), "of", n);
  for (std::int64_t i = 1; i <= n; ++i) values[std::size_t(i - 1)] = w1 * r1[i] + w2 * r2[i];
}

void read_netcdf_cf_allvar(double time, Array1<double>& u, Array1<double>& v,
                           Array1<double>& pressure) {
  const int npa = orvane_glbl::npa;
  // Model time is in seconds, the axes in days: 21600 s after the start is estartsim + 0.25.
  const double t = time * kSecondToDay + estartsim;
  read_var_netcdf_cf_spectime(var_wind, t, {outvar2.data(), std::size_t(outvar2.size())});
  read_var_netcdf_cf_spectime(var_pres, t, {outvar1.data(), std::size_t(outvar1.size())});
  for (int i = 1; i <= npa; ++i) {
    u(i) = outvar2(i, 1);
    v(i) = outvar2(i, 2);
    // The pressure is read in hectopascals and handed on in pascals: 1013 becomes 101300.
    pressure(i) = kHectoPascal * outvar1(i);
  }
}

void cf_reset() {
  // The MPI types are freed while their handles are still known, before the lists are cleared.
  for (MPI_Datatype& t : oned_send_type)
    if (t != MPI_DATATYPE_NULL) mpi_check(MPI_Type_free(&t), "MPI_Type_free");
  oned_send_type.clear(), oned_send_rqst.clear(), oned_send_stat.clear();
  // Fresh records also set the held record numbers back, so a new set-up cannot mistake old values
  // for its own.
  var_wind = cf_forcing_record{};
  var_pres = cf_forcing_record{};
  orvane::release(outvar1, outvar2, listnp, listnpa, listiplg);
  estartsim = 0;
  istat = 0;
  // With both flags down, init_netcdf_cf_allvar may run again and will rebuild the scatter tables,
  // which a changed division of the grid would need.
  allvar_set_up = scatter_set_up = false;
}

}  // namespace cf_variables
