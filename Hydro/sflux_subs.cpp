// sflux forcing values: retrieval of one source, blending of two, and the getters. Every
// call reads its records from the files; only the scratch of the reads and interpolations is
// kept from call to call, grown to the largest source and node count seen.
#include "Hydro/sflux_subs.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bulk_fluxes.h"
#include "Hydro/history_files.h"

namespace netcdf_io {

using orvane::Array1;
using orvane::Array2;
using orvane::free_format;
using orvane::sp;
using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSecondsPerDay = sp(86400.0);
constexpr double kKelvin = sp(273.15);            // deg C to K
constexpr double kStefanBoltzmann = sp(5.67e-8);  // [W m-2 K-4]
constexpr int kUniformFluxes = 3;                 // surf_fluxes switch of the sflux.gr3 factors
constexpr std::size_t kKeyWidth = 23;             // key field of the configuration lines

// ---------------------------------------------------------------- scratch
// Buffers of the reads and interpolations: a call allocates nothing once they have reached
// the size of the largest source.
struct Scratch {
  std::vector<float> record;   // one record as read (nx * ny)
  std::vector<double> field;   // the time-interpolated field (nx * ny)
  std::vector<double> second;  // the later record (nx * ny)
  Array1<double> source_2;     // source 2 at the nodes (npa)
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

template <class T>
T* grown(std::vector<T>& v, std::int64_t n, const char* what) {
  if (std::int64_t(v.size()) < n)
    orvane::create_or_stop(free_format("allocation error in: sflux_subs; for: ", what),
                           [&] { v.resize(std::size_t(n)); });
  return v.data();
}

// ---------------------------------------------------------------- reading and interpolating
void read_record(const std::string& file, std::string_view name, double* out, int nx, int ny,
                 int record) {
  const std::string vname(name);
  int ncid = 0, varid = 0, ndims = 0;
  check_err(nc_open(file.c_str(), NC_NOWRITE, &ncid));
  check_err(nc_inq_varid(ncid, vname.c_str(), &varid));
  // A variable of another shape would be read into the wrong places without a NetCDF error.
  check_err(nc_inq_varndims(ncid, varid, &ndims));
  std::size_t len[3] = {0, 0, 0};
  if (ndims == 3) {
    int dimids[3] = {};
    check_err(nc_inq_vardimid(ncid, varid, dimids));
    for (int d = 0; d < 3; ++d) check_err(nc_inq_dimlen(ncid, dimids[d], &len[d]));
  }
  if (ndims != 3 || len[1] != std::size_t(ny) || len[2] != std::size_t(nx)) {
    errmsg = free_format("read_data: ", vname, " of ", file,
                         " is not (time, ny, nx) with ny, nx =", ny, nx);
    parallel_abort(errmsg);
  }
  const std::size_t start[3] = {std::size_t(record - 1), 0, 0};
  const std::size_t count[3] = {1, std::size_t(ny), std::size_t(nx)};
  const std::int64_t n = std::int64_t(nx) * ny;
  float* buf = grown(scratch().record, n, "record");
  check_err(nc_get_vara_float(ncid, varid, start, count, buf));
  check_err(nc_close(ncid));
  for (std::int64_t p = 0; p < n; ++p) out[p] = double(buf[p]);
}

void time_interp(const sflux_dataset& info, double t, std::string_view name, double time_1,
                 int file_1, int rec_1, double time_2, int file_2, int rec_2, double* field, int nx,
                 int ny) {
  const std::int64_t n = std::int64_t(nx) * ny;
  double* second = grown(scratch().second, n, "second record");
  read_record(get_file_name(info.prefix, file_1), name, field, nx, ny, rec_1);
  read_record(get_file_name(info.prefix, file_2), name, second, nx, ny, rec_2);
  // Records at equal times: the first one, not 0/0.
  const double r = time_2 != time_1 ? (t - time_1) / (time_2 - time_1) : 0.0;
  for (std::int64_t p = 0; p < n; ++p) field[p] = field[p] + r * (second[p] - field[p]);
}

// The tables of one source as stored: weight (npa, 3), elem_nodes (ne, 3).
struct GridTables {
  const double* weight;
  const int* in_elem;
  const int* elem_nodes;
  int num_elems;
  const int* i_node;
  const int* j_node;
  int nx;
};

void grid_interp(orvane::Base1<double> values, const double* field, const GridTables& g, int npa) {
  const int ne = g.num_elems;
  for (int m = 0; m < npa; ++m) {
    const int e = g.in_elem[m] - 1;
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      const int p = g.elem_nodes[e + k * ne] - 1;
      v += g.weight[m + k * npa] * field[(g.j_node[p] - 1) * std::int64_t(g.nx) + g.i_node[p] - 1];
    }
    values[m + 1] = v;
  }
}

double time_or_zero(const sflux_dataset& info, int k) {
  return k >= 1 && k <= info.num_times ? info.times(k) : 0.0;
}

// ---------------------------------------------------------------- getters' first call
struct SourceKeys {
  const std::string& file;
  double max_window_hours;
  bool fail_if_missing;
  double relative_weight;
};

template <class T>
void config_line(const std::string& key, const T& value) {
  orvane::mirror_line(free_format(" " + orvane::pad_to(key, kKeyWidth) + "= ", value));
}

// Copies the keys of the kind (air, rad, prc) into its sources, logs them and sets both up.
void first_call(std::string_view title, std::string_view kind, sflux_dataset& s1, sflux_dataset& s2,
                const SourceKeys& k1, const SourceKeys& k2,
                std::initializer_list<std::pair<const char*, const std::string*>> names) {
  get_sflux_inputs();
  for (auto [s, k] : {std::pair{&s1, &k1}, std::pair{&s2, &k2}}) {
    *s = sflux_dataset{};
    s->prefix = k->file;
    s->max_window_hours = k->max_window_hours;
    s->relative_weight = k->relative_weight;
    s->fail_if_missing = k->fail_if_missing;
  }

  orvane::mirror_line("");
  orvane::mirror_line(free_format(title));
  config_line("start_year", start_year);
  config_line("start_month", start_month);
  config_line("start_day", start_day);
  config_line("start_hour", start_hour);
  config_line("utc_start", utc_start);
  config_line("start_frac_jdate", start_frac_jdate);
  int num = 1;
  for (const SourceKeys* k : {&k1, &k2}) {
    const std::string key = std::string(kind) + "_" + std::to_string(num++) + "_";
    config_line(key + "file", orvane::trim_right(k->file));
    config_line(key + "max_window_hours", k->max_window_hours);
    config_line(key + "fail_if_missing", k->fail_if_missing);
    config_line(key + "relative_weight", k->relative_weight);
  }
  for (const auto& [key, value] : names) config_line(key, orvane::trim_right(*value));
  orvane::flush_units();

  get_dataset_info(s1);
  get_dataset_info(s2);
}

double julian(double time) {
  return time / kSecondsPerDay + start_frac_jdate;
}

}  // namespace

// ---------------------------------------------------------------- one source
void read_data(const std::string& file, std::string_view name, Array2<double>& field, int nx,
               int ny, int record) {
  read_record(file, name, field.data(), nx, ny, record);
}

void interp_time(const sflux_dataset& info, double t, std::string_view name, double time_1,
                 int file_1, int rec_1, double time_2, int file_2, int rec_2, Array2<double>& field,
                 int nx, int ny) {
  time_interp(info, t, name, time_1, file_1, rec_1, time_2, file_2, rec_2, field.data(), nx, ny);
}

void interp_grid(Array1<double>& values, const Array2<double>& field, const Array2<double>& weight,
                 const Array1<int>& in_elem_for_out_node, const Array2<int>& elem_nodes,
                 int num_elems, const Array1<int>& i_node, const Array1<int>& j_node,
                 int /*num_nodes: points are reached through the triangles*/, int npa, int nx) {
  grid_interp(values.base1(), field.data(),
              {weight.data(), in_elem_for_out_node.data(), elem_nodes.data(), num_elems,
               i_node.data(), j_node.data(), nx},
              npa);
}

void get_bracket(double t, const Array1<double>& times, int& index, bool& found, int count) {
  found = false;
  index = count - 1;
  for (int i = 1; i <= count - 1; ++i)
    if (times(i) <= t && t <= times(i + 1)) {
      index = i;
      found = true;
      return;
    }
}

void get_sflux_data(double t, const sflux_dataset& info, std::string_view name,
                    Array1<double>& values, bool& got_suitable_bracket, int npa) {
  int i = 0;
  bool got_bracket = false;
  double window = 0;
  for (int k = 1; k <= info.num_times - 1; ++k) {
    window = (info.times(k + 1) - info.times(k)) * 24;
    if (info.times(k) <= t && t <= info.times(k + 1)) {
      i = k;
      got_bracket = true;
      break;
    }
  }
  got_suitable_bracket = got_bracket && window < info.max_window_hours;

  if (!got_suitable_bracket) {
    if (!info.fail_if_missing) return;
    orvane::FreeLine l;
    l.text("no appropriate time exists for: ").text(orvane::pad_to(info.prefix, text_length));
    l.text("time_now = ").num(t).text("first time available = ").num(time_or_zero(info, 1));
    l.text("last time available = ").num(time_or_zero(info, info.num_times));
    l.text("got_bracket = ").logical(got_bracket).text("got_suitable_bracket = ").logical(false);
    if (got_bracket) {
      l.text(", window_hours = ").num(window).text("max_window_hours = ");
      l.num(info.max_window_hours).text("time_1 = ").num(info.times(i));
      l.text("time_2 = ").num(info.times(i + 1));
    }
    errmsg = l.str();
    parallel_abort(errmsg);
  }

  std::vector<double>& field = scratch().field;
  double* f = grown(field, std::int64_t(info.nx) * info.ny, "field");
  time_interp(info, t, name, info.times(i), info.file_num(i), info.time_num(i), info.times(i + 1),
              info.file_num(i + 1), info.time_num(i + 1), f, info.nx, info.ny);
  grid_interp(values.base1(), f,
              {info.weight.data(), info.in_elem_for_out_node.data(), info.elem_nodes.data(),
               info.num_elems, info.i_node.data(), info.j_node.data(), info.nx},
              npa);
}

// ---------------------------------------------------------------- two sources
void combine_sflux_data(double t, const sflux_dataset& info_1, const sflux_dataset& info_2,
                        bool data_1_available, bool data_2_available, std::string_view name,
                        Array1<double>& values, int npa) {
  Array1<double>& d2 = scratch().source_2;
  if (data_2_available && d2.size() != npa) {
    d2.deallocate();
    check_allocation(d2.allocate(npa) ? 0 : 1, "combine_sflux_data", "data_2");
  }
  bool got_1 = false, got_2 = false;
  // Source 1 straight into values; source 2's own stops come before the test of source 1.
  if (data_1_available) get_sflux_data(t, info_1, name, values, got_1, npa);
  if (data_2_available) get_sflux_data(t, info_2, name, d2, got_2, npa);
  if (!got_1) {
    errmsg = free_format("missing data_1: ", orvane::pad_to(name, text_length));
    parallel_abort(errmsg);
  }
  if (!data_2_available || !got_2) return;

  const double w1 = info_1.relative_weight;
  const orvane::Base1<double> v = values.base1();
  const orvane::Base1<const double> b = std::as_const(d2).base1();
  const double* w = info_2.weight.data();
  for (int m = 1; m <= npa; ++m) {
    // Nodes outside source 2's grid have weights outside [0, 1] (extrapolation); a NaN
    // weight counts as outside.
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const double wk = w[(m - 1) + k * npa];
      inside = inside && wk >= 0 && wk <= 1;
    }
    const double w2 = inside ? info_2.relative_weight : 0.0;
    if (w1 + w2 == 0) continue;  // no weight at all: source 1 as it is
    // An outside node takes no part of source 2, even a non-finite extrapolation of it.
    const double sum = w2 != 0 ? w1 * v[m] + w2 * b[m] : w1 * v[m];
    v[m] = sum / (w1 + w2);
  }
}

// ---------------------------------------------------------------- getters
void get_wind(double time, Array1<double>& u_air, Array1<double>& v_air, Array1<double>& p_air,
              Array1<double>& t_air, Array1<double>& q_air) {
  using namespace sflux_subs;
  if (first_wind) {
    first_call("get_wind: sflux_inputs", "air", air_1, air_2,
               {air_1_file, air_1_max_window_hours, air_1_fail_if_missing, air_1_relative_weight},
               {air_2_file, air_2_max_window_hours, air_2_fail_if_missing, air_2_relative_weight},
               {{"uwind_name", &uwind_name},
                {"vwind_name", &vwind_name},
                {"prmsl_name", &prmsl_name},
                {"stmp_name", &stmp_name},
                {"spfh_name", &spfh_name}});
  }
  const int npa = orvane_glbl::npa;
  const double t = julian(time);
  combine_sflux_data(t, air_1, air_2, air_1.exist, air_2.exist, uwind_name, u_air, npa);
  combine_sflux_data(t, air_1, air_2, air_1.exist, air_2.exist, vwind_name, v_air, npa);
  combine_sflux_data(t, air_1, air_2, air_1.exist, air_2.exist, prmsl_name, p_air, npa);
  combine_sflux_data(t, air_1, air_2, air_1.exist, air_2.exist, stmp_name, t_air, npa);
  combine_sflux_data(t, air_1, air_2, air_1.exist, air_2.exist, spfh_name, q_air, npa);
  const orvane::Base1<double> ta = t_air.base1();
  for (int i = 1; i <= npa; ++i) ta[i] -= kKelvin;
  rotate_winds(u_air, v_air, npa);
  first_wind = false;
}

void get_rad(double time, Array1<double>& shortwave, Array1<double>& longwave_down) {
  using namespace sflux_subs;
  if (first_rad) {
    first_call("get_rad:  sflux_inputs", "rad", rad_1, rad_2,
               {rad_1_file, rad_1_max_window_hours, rad_1_fail_if_missing, rad_1_relative_weight},
               {rad_2_file, rad_2_max_window_hours, rad_2_fail_if_missing, rad_2_relative_weight},
               {{"dlwrf_name", &dlwrf_name}, {"dswrf_name", &dswrf_name}});
  }
  const int npa = orvane_glbl::npa;
  const double t = julian(time);
  combine_sflux_data(t, rad_1, rad_2, rad_1.exist, rad_2.exist, dlwrf_name, longwave_down, npa);
  combine_sflux_data(t, rad_1, rad_2, rad_1.exist, rad_2.exist, dswrf_name, shortwave, npa);
  for (int i = 1; i <= npa; ++i) {
    const double net = shortwave(i) * (1 - orvane_glbl::albedo(i));
    shortwave(i) = !(net >= 0) ? 0.0 : net;
  }
  first_rad = false;
}

void get_precip_flux(double time, Array1<double>& precip_rate) {
  using namespace sflux_subs;
  if (first_precip) {
    first_call("get_precip_flux:  sflux_inputs", "prc", prc_1, prc_2,
               {prc_1_file, prc_1_max_window_hours, prc_1_fail_if_missing, prc_1_relative_weight},
               {prc_2_file, prc_2_max_window_hours, prc_2_fail_if_missing, prc_2_relative_weight},
               {{"prate_name", &prate_name}});
  }
  combine_sflux_data(julian(time), prc_1, prc_2, prc_1.exist, prc_2.exist, prate_name, precip_rate,
                     orvane_glbl::npa);
  first_precip = false;
}

void surf_fluxes(double time, const Array1<double>& u_air, const Array1<double>& v_air,
                 const Array1<double>& p_air, const Array1<double>& t_air,
                 const Array1<double>& q_air, Array1<double>& shortwave, Array1<double>& sen_flux,
                 Array1<double>& lat_flux, Array1<double>& longwave_up,
                 Array1<double>& longwave_down, Array1<double>& tau_xz, Array1<double>& tau_yz,
                 int flux_switch, double flux_factor, double shortwave_factor) {
  using namespace orvane_glbl;
  get_rad(time, shortwave, longwave_down);
  turb_fluxes(npa, u_air, v_air, p_air, t_air, q_air, sen_flux, lat_flux, tau_xz, tau_yz);
  // Upward longwave from the surface temperature, dry nodes included.
  for (int i = 1; i <= npa; ++i) {
    const double tk = tr_nd(1, nvrt, i) + kKelvin;
    const double tk2 = tk * tk;
    longwave_up(i) = kStefanBoltzmann * tk2 * tk2;
  }
  if (flux_switch != kUniformFluxes) return;

  orvane::NodeFile f;
  f.open("sflux.gr3");
  for (int k = 1; k <= np_global; ++k) {
    const double factor = f.value();
    if (const int ip = local_of(ipgl, k); ip > 0) {
      sen_flux(ip) = factor * flux_factor;
      shortwave(ip) = factor * shortwave_factor;
      lat_flux(ip) = 0;
      longwave_up(ip) = 0;
      longwave_down(ip) = 0;
    }
  }
  f.close();
}

void rotate_winds(Array1<double>& u, Array1<double>& v, int n) {
  using namespace sflux_subs;
  using namespace orvane_glbl;
  if (first_rotate) {
    orvane::release(rotate_angle, rotate_cos, rotate_sin);
    check_allocation(
        rotate_angle.allocate(npa) && rotate_cos.allocate(npa) && rotate_sin.allocate(npa) ? 0 : 1,
        "rotate_winds", "rotate_angle");
    orvane::NodeFile f;
    f.open("windrot_geo2proj.gr3");
    for (int k = 1; k <= np_global; ++k) {
      const double angle = f.value();
      if (const int ip = local_of(ipgl, k); ip > 0) rotate_angle(ip) = angle * kDegToRad;
    }
    f.close();
    // The turn as cosine and sine once: a zero angle then leaves a vector exactly as it is.
    for (int i = 1; i <= npa; ++i) {
      rotate_cos(i) = std::cos(rotate_angle(i));
      rotate_sin(i) = std::sin(rotate_angle(i));
    }
    first_rotate = false;
  }
  const orvane::Base1<double> pu = u.base1(), pv = v.base1();
  const orvane::Base1<const double> c = std::as_const(rotate_cos).base1();
  const orvane::Base1<const double> s = std::as_const(rotate_sin).base1();
  for (int i = 1; i <= n; ++i) {
    const double ui = pu[i], vi = pv[i];
    pu[i] = ui * c[i] + vi * s[i];
    pv[i] = vi * c[i] - ui * s[i];
  }
}

void sflux_getters_reset() {
  using namespace sflux_subs;
  for (sflux_dataset* d : {&air_1, &air_2, &rad_1, &rad_2, &prc_1, &prc_2}) *d = sflux_dataset{};
  first_wind = first_rad = first_precip = first_rotate = true;
  orvane::release(rotate_angle, rotate_cos, rotate_sin);
  Scratch& s = scratch();
  s = Scratch{};
}

}  // namespace netcdf_io
