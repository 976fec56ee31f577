// Stage 19, first part (always): the global output records of an output step, the custom
// outputs, and when a stack ends the files of the next stack. Reads the output tables, nspool,
// ihfskip, the state of the step (elevations, forcing, velocities, tracers, levels, closure)
// and the sediment rows of sed_mod. Leaves one record appended per enabled row and custom
// output, its mirror.out line, and after a stack's last step ifile, ifile_char, ifile_len and
// the open files of the next stack.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Core/misc_modules.h"
#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stop_run.h"
#include "Sediment/sed_mod.h"

namespace orvane {

namespace {

using namespace orvane_glbl;
using misc_modules::OutputRecord;

constexpr double kDryTracer = -99;    // temp.63 and salt.63 at a dry node
constexpr double kPerMille = 1000;    // SED_bedd50, SED_bstress, SED_brough scale [-]
constexpr std::size_t kLogLine = 48;  // characters of the "done outputting" line
constexpr const char* kWho = "STEP: global outputs";

OutputRecord record;           // the record being built, kept from step to step
Array2<double> custom_values;  // element values the custom outputs take from other arrays

// ---------------------------------------------------------------- blocks of the records
// One value per resident node.
template <class F>
void per_node(F value) {
  float* out = record.extend(std::size_t(np));
  for (int i = 1; i <= np; ++i) out[i - 1] = float(value(i));
}

// Two values per resident node, u then v.
template <class F, class G>
void pair_per_node(F u, G v) {
  float* out = record.extend(2 * std::size_t(np));
  for (int i = 1; i <= np; ++i) {
    *out++ = float(u(i));
    *out++ = float(v(i));
  }
}

// Levels max(1, kbp00)..nvrt of every resident node, bottom to top: `values` per level.
template <class F>
void per_level(std::size_t levels, int values, F put) {
  float* out = record.extend(levels * std::size_t(values));
  const auto kb = kbp00.base1();
  for (int i = 1; i <= np; ++i)
    for (int k = std::max(1, kb[i]); k <= nvrt; ++k) put(k, i, out);
}

// A (nvrt, npa) array, level k of node i.
auto level_value(const Array2<double>& a) {
  return [v = a.base1(), n = std::int64_t(nvrt)](int k, int i) { return v[(i - 1) * n + k]; };
}

// Tracer m of tr_nd, level k of node i.
auto tracer_value(int m) {
  return [v = tr_nd.base1(), nt = std::int64_t(ntracers), n = std::int64_t(nvrt), m](int k, int i) {
    return v[((i - 1) * n + (k - 1)) * nt + m];
  };
}

// A (nvrt, npa) array: a node's levels lie side by side.
void column_levels(std::size_t levels, const Array2<double>& a) {
  float* out = record.extend(levels);
  const auto kb = kbp00.base1();
  const std::int64_t stride = a.extent(1);
  const double* column = a.data();
  for (int i = 1; i <= np; ++i, column += stride)
    for (int k = std::max(1, kb[i]); k <= nvrt; ++k) *out++ = float(column[k - 1]);
}

template <class F>
void scalar_levels(std::size_t levels, F value) {
  per_level(levels, 1, [&](int k, int i, float*& out) { *out++ = float(value(k, i)); });
}

auto of(const Array1<double>& a) {
  return [v = a.base1()](int i) { return v[i]; };
}

// Column c of a (npa, classes) array of sed_mod.
auto class_of(const Array2<double>& a, int c) {
  return [v = a.base1(), n = std::int64_t(a.extent(1)), c](int i) { return v[(c - 1) * n + i]; };
}

void zeros() {
  per_node([](int) { return 0.0; });
}

// A heat-budget row: the array when the heat budget is on, else zeros.
void heat_row(const Array1<double>& a, int model_on) {
  if (model_on != 0)
    per_node(of(a));
  else
    zeros();
}

// The block of row `row` after time, step and elevations.
void append_block(int row, std::size_t levels) {
  switch (row) {
    case 1:
      return per_node(of(eta2));
    case 2:
      return per_node(of(pr));
    case 3:
      return heat_row(airt1, ihconsv);
    case 4:
      return heat_row(shum1, ihconsv);
    case 5:
      return heat_row(srad, ihconsv);
    case 6:
      return heat_row(fluxsu, ihconsv);
    case 7:
      return heat_row(fluxlu, ihconsv);
    case 8:
      return heat_row(hradu, ihconsv);
    case 9:
      return heat_row(hradd, ihconsv);
    case 10:
      return heat_row(sflux, ihconsv);
    case 11:
      return heat_row(fluxevp, isconsv);
    case 12:
      return heat_row(fluxprc, isconsv);
    case 13:
      return per_node(of(cdp));
    case 14:
      if (nws == 0) return pair_per_node([](int) { return 0.0; }, [](int) { return 0.0; });
      return pair_per_node(of(windx), of(windy));
    case 15:
      return pair_per_node([](int i) { return tau(1, i); }, [](int i) { return tau(2, i); });
    case 16:
      return pair_per_node([](int i) { return dav(1, i); }, [](int i) { return dav(2, i); });
    case 17:
      return column_levels(levels, ww2);
    case 18:
    case 19: {
      const auto tr = tracer_value(row == 18 ? itr_tem : itr_sal);
      const auto dry = idry.base1();
      return scalar_levels(levels,
                           [&](int k, int i) { return dry[i] == 1 ? kDryTracer : tr(k, i); });
    }
    case 20:
      return column_levels(levels, prho);
    case 21:
      return column_levels(levels, dfh);
    case 22:
      return column_levels(levels, dfv);
    case 23:
      return column_levels(levels, q2);
    case 24:
      return column_levels(levels, xl);
    case 25: {
      // A level below the current bottom takes the bottom height.
      const auto z = level_value(znl);
      const auto dry = idry.base1();
      const auto kb = kbp.base1();
      return scalar_levels(
          levels, [&](int k, int i) { return dry[i] == 1 ? 0.0 : z(std::max(k, kb[i]), i); });
    }
    case 26:
      return column_levels(levels, qnon);
    case 27: {
      const auto u = level_value(uu2), v = level_value(vv2);
      return per_level(levels, 2, [&](int k, int i, float*& out) {
        *out++ = float(u(k, i));
        *out++ = float(v(k, i));
      });
    }
    default:
      break;
  }
  const int first = indx_out(3, 1), last = indx_out(3, 2);
  if (row < first || row > last) return;
  const int n = ntrs[itr_sed];
  const int c = row - first + 1;  // class of the three groups of class rows
  if (c <= n) return scalar_levels(levels, tracer_value(irange_tr[1][itr_sed] + c - 1));
  if (c <= 2 * n)
    return pair_per_node(class_of(sed_mod::bedldu, c - n), class_of(sed_mod::bedldv, c - n));
  if (c <= 3 * n) return per_node(class_of(sed_mod::bed_fracn, c - 2 * n));
  const auto scaled = [](const Array1<double>& a) {
    return [v = a.base1()](int i) { return kPerMille * v[i]; };
  };
  switch (c - 3 * n) {
    case 1:
      return per_node([d = dp.base1(), d0 = dp00.base1()](int i) { return d[i] - d0[i]; });
    case 2:
      return per_node(scaled(sed_mod::bed_d50n));
    case 3:
      return per_node(scaled(sed_mod::bed_taun));
    default:
      return per_node(scaled(sed_mod::bed_rough));
  }
}

void write_records(int it) {
  std::size_t levels = 0;
  const auto kb = kbp00.base1();
  for (int i = 1; i <= np; ++i) levels += std::size_t(nvrt - std::max(1, kb[i]) + 1);
  for (int row = 1; row <= noutput; ++row) {
    if (iof[row] != 1) continue;
    record.clear();
    record.put_time_step(time_stamp, it);
    record.put_elevations();
    append_block(row, levels);
    record.write_to(ichan[row], kWho);
    // Only the first 32 characters of the description fit.
    mirror_line(pad_to("done outputting " + variable_nm[row], kLogLine));
  }
}

// ---------------------------------------------------------------- custom outputs
// Element values of one custom output in custom_values(k, e): level k, or 1 for one value.
template <class F>
const Array2<double>& element_values(int levels, F value) {
  if (!custom_values.allocated() || custom_values.extent(1) != nvrt ||
      custom_values.extent(2) != nea) {
    custom_values.deallocate();
    alloc_or_stop("STEP: custom output allocation failure", custom_values, nvrt, nea);
  }
  if (it_main % nspool != 0) return custom_values;  // a step without a record reads nothing
  for (int e = 1; e <= nea; ++e)
    for (int k = 1; k <= levels; ++k) custom_values(k, e) = value(k, e);
  return custom_values;
}

// The sum over the bed layers of property p of element e.
double bed_sum(int p, int e) {
  double s = 0;
  for (int l = 1; l <= sed_mod::nbed; ++l) s += sed_mod::bed(l, e, p);
  return s;
}

void write_custom_outputs() {
  using misc_modules::custom_sites;
  for (const auto& site : custom_sites) {
    if (iof_ns(site.entry) != 1) continue;
    const int nv = site.levels ? nvrt : 1;
    const Array2<double>* first = nullptr;
    const Array2<double>* second = nullptr;
    int count = nea;
    switch (site.entry) {
      case 1:
        first = &su2, second = &sv2, count = nsa;
        break;
      case 2:
        first = &we;
        break;
      case 3:
      case 4: {
        const int m = site.entry == 3 ? itr_tem : itr_sal;
        first = &element_values(nvrt, [m](int k, int e) { return tr_el(m, k, e); });
        break;
      }
      case 19:
      case 20: {
        const int p = site.entry == 19 ? sed_mod::ithck : sed_mod::iaged;
        first = &element_values(1, [p](int, int e) { return bed_sum(p, e); });
        break;
      }
      default: {
        const int col = site.entry == 5   ? sed_mod::izrc4
                        : site.entry == 7 ? sed_mod::izrip
                        : site.entry == 8 ? sed_mod::izdun
                                          : sed_mod::izrc3;
        first = &element_values(1, [col](int, int e) { return sed_mod::bottom(e, col); });
        break;
      }
    }
    int written = 0;
    misc_modules::orvane_output_custom(written, site.code, site.vector_flag, site.unit, site.name,
                                       nv, count, *first, second);
    if (written == 1) mirror_line(site.line);
  }
}

// ---------------------------------------------------------------- change of stack
void open_next_stack() {
  ++ifile;
  misc_modules::open_global_stack("STEP");
}

}  // namespace

void step_global_outputs(int it) {
  if (it % nspool == 0) write_records(it);
  write_custom_outputs();
  if (it % ihfskip == 0) open_next_stack();
}

}  // namespace orvane
