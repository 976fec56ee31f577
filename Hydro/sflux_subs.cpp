// sflux forcing values: retrieval of one source, blending of two, and the getters. Every
// call reads its records from the files; only the scratch of the reads and interpolations is
// kept from call to call, grown to the largest source and node count seen.
#include "Hydro/sflux_subs.h"

#include <netcdf.h>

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
constexpr int kMaxVars = 5;  // variables a getter blends in one pass over the nodes
struct Scratch {
  std::vector<float> first, second;          // the two records as read (nx * ny)
  std::vector<double> fields[2 * kMaxVars];  // time-interpolated fields, per variable and source
  std::vector<int> corners_1, corners_2;     // triangle corners of calls outside a getter (3 npa)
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
// Record `record` of the variable (time, ny, nx) into buf, nx * ny values as read.
void read_floats(const std::string& file, std::string_view name, float* buf, int nx, int ny,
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
  check_err(nc_get_vara_float(ncid, varid, start, count, buf));
  check_err(nc_close(ncid));
}

void time_interp(const sflux_dataset& info, double t, std::string_view name, double time_1,
                 int file_1, int rec_1, double time_2, int file_2, int rec_2, double* field, int nx,
                 int ny) {
  const std::int64_t n = std::int64_t(nx) * ny;
  float* a = grown(scratch().first, n, "first record");
  float* b = grown(scratch().second, n, "second record");
  read_floats(get_file_name(info.prefix, file_1), name, a, nx, ny, rec_1);
  read_floats(get_file_name(info.prefix, file_2), name, b, nx, ny, rec_2);
  // Records at equal times: the first one, not 0/0.
  const double r = time_2 != time_1 ? (t - time_1) / (time_2 - time_1) : 0.0;
  for (std::int64_t p = 0; p < n; ++p) {
    const double f1 = a[p];
    field[p] = f1 + r * (double(b[p]) - f1);
  }
}

// The pair of records of a source that brackets a Julian time.
struct Bracket {
  int i = 0;              // times(i) <= t <= times(i + 1)
  bool found = false;     // such a pair exists
  bool suitable = false;  // and its window is below max_window_hours
  double window = 0;      // times(i + 1) - times(i) [h]
};

Bracket find_bracket(const sflux_dataset& info, double t) {
  Bracket b;
  for (int k = 1; k <= info.num_times - 1; ++k) {
    b.window = (info.times(k + 1) - info.times(k)) * 24;
    if (info.times(k) <= t && t <= info.times(k + 1)) {
      b.i = k;
      b.found = true;
      break;
    }
  }
  b.suitable = b.found && b.window < info.max_window_hours;
  return b;
}

double time_or_zero(const sflux_dataset& info, int k) {
  return k >= 1 && k <= info.num_times ? info.times(k) : 0.0;
}

// Without a suitable pair a source that must not miss its records stops the run.
void stop_unless_suitable(const sflux_dataset& info, double t, const Bracket& b) {
  if (b.suitable || !info.fail_if_missing) return;
  orvane::FreeLine l;
  l.text("no appropriate time exists for: ").text(orvane::pad_to(info.prefix, text_length));
  l.text("time_now = ").num(t).text("first time available = ").num(time_or_zero(info, 1));
  l.text("last time available = ").num(time_or_zero(info, info.num_times));
  l.text("got_bracket = ").logical(b.found).text("got_suitable_bracket = ").logical(false);
  if (b.found) {
    l.text(", window_hours = ").num(b.window).text("max_window_hours = ");
    l.num(info.max_window_hours).text("time_1 = ").num(info.times(b.i));
    l.text("time_2 = ").num(info.times(b.i + 1));
  }
  errmsg = l.str();
  parallel_abort(errmsg);
}

// The variable of a source at time t on the source grid, from its bracketing pair.
double* bracket_field(const sflux_dataset& info, double t, std::string_view name, const Bracket& b,
                      std::vector<double>& buf) {
  double* f = grown(buf, std::int64_t(info.nx) * info.ny, "field");
  const int i = b.i;
  time_interp(info, t, name, info.times(i), info.file_num(i), info.time_num(i), info.times(i + 1),
              info.file_num(i + 1), info.time_num(i + 1), f, info.nx, info.ny);
  return f;
}

// Field position (j - 1) nx + i - 1 of the three corners of every node's triangle, 3 per
// node: the set-up's tables read once for all variables.
void find_corners(const int* elem, const int* elem_nodes, int num_elems, const int* i_node,
                  const int* j_node, int nx, int npa, int* at) {
  for (int m = 0; m < npa; ++m)
    for (int k = 0; k < 3; ++k) {
      const int p = elem_nodes[(elem[m] - 1) + k * num_elems] - 1;
      at[3 * m + k] = (j_node[p] - 1) * nx + i_node[p] - 1;
    }
}
void find_corners(const sflux_dataset& d, int npa, int* at) {
  find_corners(d.in_elem_for_out_node.data(), d.elem_nodes.data(), d.num_elems, d.i_node.data(),
               d.j_node.data(), d.nx, npa, at);
}
const int* corners_of(const sflux_dataset& d, int npa, std::vector<int>& buf) {
  int* at = grown(buf, 3 * std::int64_t(npa), "corners");
  find_corners(d, npa, at);
  return at;
}

// The three corners and weights of node m's triangle (weights stored (npa, 3)).
struct Corners {
  int at[3];
  double w[3];
};
inline Corners corners(const int* at, const double* wt, int npa, int m) {
  return {{at[3 * m], at[3 * m + 1], at[3 * m + 2]},
          {wt[m], wt[m + std::int64_t(npa)], wt[m + 2 * std::int64_t(npa)]}};
}
inline double at_node(const Corners& c, const double* f) {
  double v = 0;
  for (int k = 0; k < 3; ++k) v += c.w[k] * f[c.at[k]];
  return v;
}

// N fields of source 1 at the nodes into out, blended with those of source 2 (at2 set) by the
// relative weights w1, w2 where a node lies in source 2's grid. One pass over the nodes for
// all variables: corners and weights are read once per node, into locals (the outputs could
// alias them as far as the compiler knows).
template <int N>
void node_values(int npa, const int* at1, const double* wt1, const double* const* f1,
                 const int* at2, const double* wt2, const double* const* f2, double w1, double w2,
                 double* const* out) {
  const double* g1[N];
  const double* g2[N];
  double* o[N];
  for (int v = 0; v < N; ++v) g1[v] = f1[v], g2[v] = f2 ? f2[v] : nullptr, o[v] = out[v];
  if (!at2) {
    for (int m = 0; m < npa; ++m) {
      const Corners c1 = corners(at1, wt1, npa, m);
      for (int v = 0; v < N; ++v) o[v][m] = at_node(c1, g1[v]);
    }
    return;
  }
  for (int m = 0; m < npa; ++m) {
    const Corners c1 = corners(at1, wt1, npa, m), c2 = corners(at2, wt2, npa, m);
    // Outside source 2's grid the weights leave [0, 1] (extrapolation); NaN counts as outside.
    bool inside = true;
    for (double w : c2.w) inside = inside && w >= 0 && w <= 1;
    const double w2m = inside ? w2 : 0.0;
    const double sum_w = w1 + w2m;
    if (sum_w == 0) {
      // No weight at all: source 1 as it is.
      for (int v = 0; v < N; ++v) o[v][m] = at_node(c1, g1[v]);
      continue;
    }
    // An outside node takes no part of source 2, even a non-finite extrapolation of it.
    double sum[N];
    if (w2m == 0)
      for (int v = 0; v < N; ++v) sum[v] = w1 * at_node(c1, g1[v]);
    else
      for (int v = 0; v < N; ++v) sum[v] = w1 * at_node(c1, g1[v]) + w2m * at_node(c2, g2[v]);
    for (int v = 0; v < N; ++v) o[v][m] = sum[v] / sum_w;
  }
}
using NodeValues = void (*)(int, const int*, const double*, const double* const*, const int*,
                            const double*, const double* const*, double, double, double* const*);
constexpr NodeValues kNodeValues[kMaxVars + 1] = {nullptr,        node_values<1>, node_values<2>,
                                                  node_values<3>, node_values<4>, node_values<5>};

// combine_sflux_data for up to kMaxVars variables: records read variable by variable in the
// order of the single form (source 1, source 2, then the test of source 1), then one pass
// over the nodes. corners_1, corners_2: those of a getter, else found for this call.
void combine_vars(double t, const sflux_dataset& info_1, const sflux_dataset& info_2,
                  bool data_1_available, bool data_2_available,
                  std::initializer_list<std::string_view> names,
                  std::initializer_list<Array1<double>*> values, int npa,
                  const int* corners_1 = nullptr, const int* corners_2 = nullptr) {
  const int nvar = int(names.size());
  if (nvar < 1 || nvar > kMaxVars || values.size() != names.size())
    parallel_abort("combine_vars: one output for each of 1 to 5 variables");
  const Bracket b1 = data_1_available ? find_bracket(info_1, t) : Bracket{};
  const Bracket b2 = data_2_available ? find_bracket(info_2, t) : Bracket{};
  const double* f1[kMaxVars] = {};
  const double* f2[kMaxVars] = {};
  double* out[kMaxVars] = {};
  Scratch& s = scratch();
  for (int v = 0; v < nvar; ++v) {
    const std::string_view name = names.begin()[v];
    out[v] = values.begin()[v]->data();
    if (data_1_available) {
      stop_unless_suitable(info_1, t, b1);
      if (b1.suitable) f1[v] = bracket_field(info_1, t, name, b1, s.fields[2 * v]);
    }
    if (data_2_available) {
      stop_unless_suitable(info_2, t, b2);
      if (b2.suitable) f2[v] = bracket_field(info_2, t, name, b2, s.fields[2 * v + 1]);
    }
    if (!b1.suitable) {
      errmsg = free_format("missing data_1: ", orvane::pad_to(name, text_length));
      parallel_abort(errmsg);
    }
  }
  const int* at1 = corners_1 ? corners_1 : corners_of(info_1, npa, s.corners_1);
  const int* at2 = nullptr;
  if (b2.suitable) at2 = corners_2 ? corners_2 : corners_of(info_2, npa, s.corners_2);
  kNodeValues[nvar](npa, at1, info_1.weight.data(), f1, at2, info_2.weight.data(), f2,
                    info_1.relative_weight, info_2.relative_weight, out);
}

// ---------------------------------------------------------------- getters' first call
struct SourceKeys {
  const std::string& file;
  double max_window_hours;
  bool fail_if_missing;
  double relative_weight;
};

template <class T>
void config_line(std::string_view key, const T& value) {
  std::string head(1 + kKeyWidth + 2, ' ');
  head.replace(1, key.size(), key);
  head[1 + kKeyWidth] = '=';
  orvane::mirror_line(free_format(head, value));
}

double julian(double time) {
  return time / kSecondsPerDay + start_frac_jdate;
}

// Copies the keys of the kind (air, rad, prc) into its sources, logs them and sets both up.
void first_call(std::string_view title, std::string_view kind, sflux_subs::Getter& g,
                const SourceKeys& k1, const SourceKeys& k2,
                std::initializer_list<std::pair<const char*, const std::string*>> names) {
  get_sflux_inputs();
  for (auto [s, k] : {std::pair{&g.source_1, &k1}, std::pair{&g.source_2, &k2}}) {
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

  get_dataset_info(g.source_1);
  get_dataset_info(g.source_2);
  const int npa = orvane_glbl::npa;
  for (auto [s, c] : {std::pair{&g.source_1, &g.corners_1}, std::pair{&g.source_2, &g.corners_2}}) {
    c->deallocate();
    if (!s->exist) continue;
    check_allocation(c->allocate(3, npa) ? 0 : 1, "first_call", "corners");
    find_corners(*s, npa, c->data());
  }
}

// A getter's blend of its two sources.
void getter_values(const sflux_subs::Getter& g, double time,
                   std::initializer_list<std::string_view> names,
                   std::initializer_list<Array1<double>*> values) {
  combine_vars(julian(time), g.source_1, g.source_2, g.source_1.exist, g.source_2.exist, names,
               values, orvane_glbl::npa, g.corners_1.data(), g.corners_2.data());
}

}  // namespace

// ---------------------------------------------------------------- one source
void read_data(const std::string& file, std::string_view name, Array2<double>& field, int nx,
               int ny, int record) {
  const std::int64_t n = std::int64_t(nx) * ny;
  float* buf = grown(scratch().first, n, "record");
  read_floats(file, name, buf, nx, ny, record);
  double* f = field.data();
  for (std::int64_t p = 0; p < n; ++p) f[p] = double(buf[p]);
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
  int* at = grown(scratch().corners_1, 3 * std::int64_t(npa), "corners");
  find_corners(in_elem_for_out_node.data(), elem_nodes.data(), num_elems, i_node.data(),
               j_node.data(), nx, npa, at);
  const double* f = field.data();
  double* out = values.data();
  node_values<1>(npa, at, weight.data(), &f, nullptr, nullptr, nullptr, 0, 0, &out);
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
  const Bracket b = find_bracket(info, t);
  stop_unless_suitable(info, t, b);
  got_suitable_bracket = b.suitable;
  if (!b.suitable) return;
  const double* f = bracket_field(info, t, name, b, scratch().fields[0]);
  double* out = values.data();
  node_values<1>(npa, corners_of(info, npa, scratch().corners_1), info.weight.data(), &f, nullptr,
                 nullptr, nullptr, 0, 0, &out);
}

// ---------------------------------------------------------------- two sources
void combine_sflux_data(double t, const sflux_dataset& info_1, const sflux_dataset& info_2,
                        bool data_1_available, bool data_2_available, std::string_view name,
                        Array1<double>& values, int npa) {
  combine_vars(t, info_1, info_2, data_1_available, data_2_available, {name}, {&values}, npa);
}

// ---------------------------------------------------------------- getters
void get_wind(double time, Array1<double>& u_air, Array1<double>& v_air, Array1<double>& p_air,
              Array1<double>& t_air, Array1<double>& q_air) {
  using namespace sflux_subs;
  if (wind.first) {
    first_call("get_wind: sflux_inputs", "air", wind,
               {air_1_file, air_1_max_window_hours, air_1_fail_if_missing, air_1_relative_weight},
               {air_2_file, air_2_max_window_hours, air_2_fail_if_missing, air_2_relative_weight},
               {{"uwind_name", &uwind_name},
                {"vwind_name", &vwind_name},
                {"prmsl_name", &prmsl_name},
                {"stmp_name", &stmp_name},
                {"spfh_name", &spfh_name}});
  }
  getter_values(wind, time, {uwind_name, vwind_name, prmsl_name, stmp_name, spfh_name},
                {&u_air, &v_air, &p_air, &t_air, &q_air});
  const int npa = orvane_glbl::npa;
  const orvane::Base1<double> ta = t_air.base1();
  for (int i = 1; i <= npa; ++i) ta[i] -= kKelvin;
  rotate_winds(u_air, v_air, npa);
  wind.first = false;
}

void get_rad(double time, Array1<double>& shortwave, Array1<double>& longwave_down) {
  using namespace sflux_subs;
  if (rad.first) {
    first_call("get_rad:  sflux_inputs", "rad", rad,
               {rad_1_file, rad_1_max_window_hours, rad_1_fail_if_missing, rad_1_relative_weight},
               {rad_2_file, rad_2_max_window_hours, rad_2_fail_if_missing, rad_2_relative_weight},
               {{"dlwrf_name", &dlwrf_name}, {"dswrf_name", &dswrf_name}});
  }
  getter_values(rad, time, {dlwrf_name, dswrf_name}, {&longwave_down, &shortwave});
  for (int i = 1; i <= orvane_glbl::npa; ++i) {
    const double net = shortwave(i) * (1 - orvane_glbl::albedo(i));
    shortwave(i) = !(net >= 0) ? 0.0 : net;
  }
  rad.first = false;
}

void get_precip_flux(double time, Array1<double>& precip_rate) {
  using namespace sflux_subs;
  if (precip.first) {
    first_call("get_precip_flux:  sflux_inputs", "prc", precip,
               {prc_1_file, prc_1_max_window_hours, prc_1_fail_if_missing, prc_1_relative_weight},
               {prc_2_file, prc_2_max_window_hours, prc_2_fail_if_missing, prc_2_relative_weight},
               {{"prate_name", &prate_name}});
  }
  getter_values(precip, time, {prate_name}, {&precip_rate});
  precip.first = false;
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
  for (Getter* g : {&wind, &rad, &precip}) *g = Getter{};
  first_rotate = true;
  orvane::release(rotate_angle, rotate_cos, rotate_sin);
  Scratch& s = scratch();
  s = Scratch{};
}

}  // namespace netcdf_io
