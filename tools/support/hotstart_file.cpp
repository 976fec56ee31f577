/*
 * Writes the global hotstart file as length-marked sequential records in six groups, from one of
 * two sources: numbers made by formula, optionally with a deliberate fault, or the state of a
 * running model gathered over MPI. HotstartWriter builds one record at a time in a buffer its
 * methods share and checks the length against the shape before writing. It does not check the
 * order of calls, so callers write header, elements, sides, nodes, depth pairs and beds in turn,
 * then call close. The offset functions assume the same order.
 */
#include "tools/support/hotstart_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <utility>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/orvane_init_hot.h"
#include "Hydro/stage_not_built.h"
#include "Sediment/sed_mod.h"

namespace orvane_tools {

namespace {

std::int64_t bytes_of(const HotstartShape& s, int group) {
  return orvane::hotstart_record_bytes(group, s.nvrt, s.ntracers, s.nbed);
}

}  // namespace

// A node has two records in the depth group, one for its depth and one for its roughness. An
// unknown group counts 0 records.
std::int64_t hotstart_record_count(const HotstartShape& s, int group) {
  switch (group) {
    case orvane::hot_header:
      return 1;
    case orvane::hot_element:
    case orvane::hot_bed:
      return s.ne_global;
    case orvane::hot_side:
      return s.ns_global;
    case orvane::hot_node:
      return s.np_global;
    case orvane::hot_depth:
      return 2 * std::int64_t(s.np_global);
    default:
      return 0;
  }
}

// Byte where record r, counted from 1, begins with its leading length marker; the 8 added per
// record are its two 4-byte markers. The header's 16 bytes take 24 in the file. With nvrt 2 and 2
// tracers an element record takes 56 + 8 bytes, so element record 3 starts at 24 + 2 * 64 = 152.
std::int64_t hotstart_record_offset(const HotstartShape& s, int group, std::int64_t r) {
  std::int64_t at = 0;
  for (int g = orvane::hot_header; g < group; ++g)
    at += hotstart_record_count(s, g) * (bytes_of(s, g) + 8);
  return at + (r - 1) * (bytes_of(s, group) + 8);
}

std::int64_t hotstart_file_bytes(const HotstartShape& s) {
  return hotstart_record_offset(s, orvane::hot_group_count + 1, 1);
}

HotstartWriter::HotstartWriter(const std::string& path, const HotstartShape& shape)
    : shape_(shape) {
  if (!f_.open(path, orvane::BinaryForm::sequential, "w"))
    orvane::stop_run("hotstart_file: " + f_.error());
  // The buffer takes the largest record of the shape. put_int and put_double append without a
  // bounds check, so they rely on this size and on put having refused spans of wrong length
  // beforehand.
  std::int64_t most = 0;
  for (int g = orvane::hot_header; g <= orvane::hot_group_count; ++g)
    most = std::max(most, bytes_of(shape, g));
  rec_.resize(std::size_t(most));
  frac_.resize(std::size_t(shape.nbed) * std::size_t(std::max(shape.ntracers, 0)));
}

// Closes without reporting a failed write; a caller that must know calls close first.
HotstartWriter::~HotstartWriter() {
  f_.close();
}

void HotstartWriter::put_int(int v) {
  std::memcpy(rec_.data() + used_, &v, 4);
  used_ += 4;
}

void HotstartWriter::put_double(double v) {
  std::memcpy(rec_.data() + used_, &v, 8);
  used_ += 8;
}

// Writes nothing despite its name: it stops the run when a span's length does not fit the shape,
// and must be called before the values are copied.
void HotstartWriter::put(std::span<const double> v, std::size_t expected, const char* what) {
  if (v.size() != expected)
    orvane::stop_run("hotstart_file: " + f_.path() + ": " + what + " has " +
                     std::to_string(v.size()) + " values where " + std::to_string(expected) +
                     " are expected");
}

void HotstartWriter::emit(int group) {
  // A record shorter or longer than its group's would be a writer fault, not a file fault.
  if (std::int64_t(used_) != bytes_of(shape_, group))
    orvane::stop_run("hotstart_file: record of group " + std::to_string(group) + " is " +
                     std::to_string(used_) + " bytes");
  if (!f_.write_record({{rec_.data(), used_}})) orvane::stop_run("hotstart_file: " + f_.error());
  used_ = 0;
}

void HotstartWriter::header(double time, int iths, int ifile) {
  put_double(time);
  put_int(iths);
  put_int(ifile);
  emit(orvane::hot_header);
}

void HotstartWriter::element(int ie, int idry_e, std::span<const double> we,
                             std::span<const double> tr_el) {
  const std::size_t nv = std::size_t(shape_.nvrt), nt = std::size_t(shape_.ntracers);
  put(we, nv, "we");
  put(tr_el, nv * nt, "tr_el");
  put_int(ie);
  put_int(idry_e);
  for (std::size_t k = 0; k < nv; ++k) {
    put_double(we[k]);
    std::memcpy(rec_.data() + used_, tr_el.data() + k * nt, 8 * nt);
    used_ += 8 * nt;
  }
  emit(orvane::hot_element);
}

void HotstartWriter::side(int isd, int idry_s, std::span<const double> su2,
                          std::span<const double> sv2) {
  const std::size_t nv = std::size_t(shape_.nvrt);
  put(su2, nv, "su2");
  put(sv2, nv, "sv2");
  put_int(isd);
  put_int(idry_s);
  for (std::size_t k = 0; k < nv; ++k) {
    put_double(su2[k]);
    put_double(sv2[k]);
    // The record has four values per level. The last two are written as 0, and without them emit
    // would stop on a short record.
    put_double(0);
    put_double(0);
  }
  emit(orvane::hot_side);
}

void HotstartWriter::node(int ip, const HotNode& v) {
  const std::size_t nv = std::size_t(shape_.nvrt), nt = std::size_t(shape_.ntracers);
  put(v.tr_nd, nv * nt, "tr_nd");
  put(v.tr_nd0, nv * nt, "tr_nd0");
  // per_level and names must list the same fields in the same order, which is also their order in
  // the record. The assertion ties only the number of names to hot_node_level_values.
  const std::span<const double> per_level[] = {v.q2, v.xl, v.dfv, v.dfh, v.dfq1, v.dfq2, v.qnon};
  static constexpr const char* names[] = {"q2", "xl", "dfv", "dfh", "dfq1", "dfq2", "qnon"};
  static_assert(std::size(names) == orvane::hot_node_level_values);
  for (int m = 0; m < orvane::hot_node_level_values; ++m) put(per_level[m], nv, names[m]);
  put_int(ip);
  put_double(v.eta2);
  put_int(v.idry);
  for (std::size_t k = 0; k < nv; ++k) {
    std::memcpy(rec_.data() + used_, v.tr_nd.data() + k * nt, 8 * nt);
    used_ += 8 * nt;
    std::memcpy(rec_.data() + used_, v.tr_nd0.data() + k * nt, 8 * nt);
    used_ += 8 * nt;
    for (const auto& a : per_level) put_double(a[k]);
  }
  emit(orvane::hot_node);
}

void HotstartWriter::depth_roughness(int ip_dp, double dp, int ip_rough, double rough_p) {
  put_int(ip_dp);
  put_double(dp);
  emit(orvane::hot_depth);
  put_int(ip_rough);
  put_double(rough_p);
  emit(orvane::hot_depth);
}

void HotstartWriter::bed(int ie, std::span<const double> bed_frac, std::span<const double> bed) {
  const std::size_t nb = std::size_t(shape_.nbed), nt = std::size_t(shape_.ntracers);
  put(bed_frac, nb * nt, "bed fractions");
  put(bed, nb * orvane::hot_bed_props, "bed");
  put_int(ie);
  std::memcpy(rec_.data() + used_, bed_frac.data(), 8 * bed_frac.size());
  used_ += 8 * bed_frac.size();
  std::memcpy(rec_.data() + used_, bed.data(), 8 * bed.size());
  used_ += 8 * bed.size();
  emit(orvane::hot_bed);
}

// Places sediment class fractions in their tracer columns and writes 0 in the others. With 2
// layers, 5 tracers, first_column 3 and 4 fractions, two classes land in frac_[4] to frac_[7],
// columns 3 and 4. The run stops when there are no bed layers, when frac is not a whole number of
// columns or when they would pass the last tracer.
void HotstartWriter::bed_classes(int ie, int first_column, std::span<const double> frac,
                                 std::span<const double> bed) {
  const std::size_t nb = std::size_t(shape_.nbed);
  if (nb == 0 || frac.size() % nb != 0 || first_column < 1 ||
      first_column - 1 + frac.size() / nb > std::size_t(shape_.ntracers))
    orvane::stop_run("hotstart_file: " + f_.path() + ": " + std::to_string(frac.size()) +
                     " class fractions do not fit from column " + std::to_string(first_column));
  std::fill(frac_.begin(), frac_.end(), 0.0);
  std::copy(frac.begin(), frac.end(), frac_.begin() + std::ptrdiff_t(first_column - 1) * nb);
  this->bed(ie, frac_, bed);
}

// Flushes first so that buffered data that cannot be written stops the run here. A second call
// returns at once.
void HotstartWriter::close() {
  if (!f_.is_open()) return;
  if (!f_.flush()) orvane::stop_run("hotstart_file: " + f_.path() + ": write failed");
  f_.close();
}

// ---------------------------------------------------------------- files by formula
double hot_formula(HotField f, int n, int k, int j) {
  // With n 4 and k 1, q2 is 1e-4 * (1 + 5 % 4) = 2e-4; with n 3 both q2 and xl are 0.
  const bool low = n % 3 == 0;  // q2 and xl below their bounds
  switch (f) {
    case HotField::eta2:
      return 0.01 * (n % 7);
    case HotField::we:
      return 1e-5 * (n % 11) + 1e-6 * k;
    case HotField::tr_nd:
    case HotField::tr_nd0:
    case HotField::tr_el: {
      // The shift separates three fields that otherwise share one formula, so a mix-up between
      // them shows in the values. For n 7, k 2 and tracer 1 they give 10.27 for tr_nd, 10.77 for
      // tr_nd0 and 10.275 for tr_el. Tracers from 3 on are small numbers and take a hundredth of
      // the shift.
      const double shift = f == HotField::tr_nd0 ? 0.5 : f == HotField::tr_el ? 0.005 : 0;
      if (j == 1) return 10 + 0.01 * (n % 50) + 0.1 * k + shift;
      if (j == 2) return 20 + 0.01 * (n % 30) + 0.1 * k + shift;
      return 0.001 * j + 1e-4 * (n % 10) + 1e-5 * k + shift / 100;
    }
    case HotField::su2:
      return 0.01 * (n % 13) + 0.001 * k;
    case HotField::sv2:
      return -0.01 * (n % 9) - 0.001 * k;
    case HotField::q2:
      return low ? 0 : 1e-4 * (1 + (n + k) % 4);
    case HotField::xl:
      return low ? 0 : 0.01 * (1 + (n + k) % 5);
    case HotField::dfv:
      return 1e-3 * (1 + n % 7) + 1e-4 * k;
    case HotField::dfh:
      return 2e-3 * (1 + n % 7) + 1e-4 * k;
    case HotField::dfq1:
      return 3e-3 * (1 + n % 7) + 1e-4 * k;
    case HotField::dfq2:
      return 4e-3 * (1 + n % 7) + 1e-4 * k;
    case HotField::qnon:
      return 0.1 * (n % 5) + 0.01 * k;
    case HotField::dp:
      return 3 + n % 8;
    case HotField::rough_p:
      return 1e-4 * (1 + n % 5);
    case HotField::bed_frac:
      return 0.1 * j + 0.01 * k + 1e-4 * (n % 10);
    case HotField::bed:
      return j == 1 ? 0.1 * k + 0.001 * (n % 10) : j == 2 ? 100.0 * k + n % 7 : 0.3 + 0.01 * k;
  }
  return 0;
}

int hot_dry_formula(int group, int n) {
  const int every = group == orvane::hot_element ? 5 : group == orvane::hot_side ? 6 : 7;
  return n % every == 0 ? 1 : 0;
}

namespace {

// Gives the numbers 1 to count in the asked order, then spoils one of the first two records if the
// fault names this group. With 4 ascending records, range gives 5 2 3 4 and repeat gives 1 1 3 4,
// so number 2 is lost. A group of fewer than 2 records is left whole.
std::vector<int> record_order(int count, const HotFormulaFile& file, int group) {
  std::vector<int> o(static_cast<std::size_t>(count));
  std::iota(o.begin(), o.end(), 1);
  if (file.order == HotOrder::descending) std::reverse(o.begin(), o.end());
  if (file.order == HotOrder::shuffled) {
    // Adding the group gives each group its own seed, and a rerun repeats the order; std::shuffle
    // may order differently under another standard library.
    std::mt19937 g(file.seed + unsigned(group));
    std::shuffle(o.begin(), o.end(), g);
  }
  if (file.fault_group == group && count >= 2) {
    if (file.fault == HotFault::range) o[0] = count + 1;
    if (file.fault == HotFault::repeat) o[1] = o[0];
  }
  return o;
}

}  // namespace

// Values follow from the entity number, so a shuffled file holds the same state as an ascending
// one. A range fault outside the depth group thus also carries the values of number count + 1.
void write_formula_hotstart(const std::string& path, const HotstartShape& shape,
                            const HotFormulaFile& file) {
  using F = HotField;
  const int nv = shape.nvrt, nt = shape.ntracers, nb = shape.nbed;
  std::vector<double> a(std::size_t(nv) * std::size_t(std::max(nt, 1))), b(a.size()),
      lev[orvane::hot_node_level_values];
  for (auto& l : lev) l.resize(std::size_t(nv));
  auto levels = [&](std::vector<double>& v, F f, int n) {
    for (int k = 1; k <= nv; ++k) v[std::size_t(k - 1)] = hot_formula(f, n, k);
  };
  auto tracers = [&](std::vector<double>& v, F f, int n) {
    for (int k = 1; k <= nv; ++k)
      for (int j = 1; j <= nt; ++j) v[std::size_t((k - 1) * nt + j - 1)] = hot_formula(f, n, k, j);
  };

  HotstartWriter w(path, shape);
  w.header(file.time, file.iths, file.ifile);
  for (int n : record_order(shape.ne_global, file, orvane::hot_element)) {
    levels(lev[0], F::we, n);
    tracers(a, F::tr_el, n);
    w.element(n, hot_dry_formula(orvane::hot_element, n), lev[0], a);
  }
  for (int n : record_order(shape.ns_global, file, orvane::hot_side)) {
    levels(lev[0], F::su2, n);
    levels(lev[1], F::sv2, n);
    w.side(n, hot_dry_formula(orvane::hot_side, n), lev[0], lev[1]);
  }
  const F node_levels[] = {F::q2, F::xl, F::dfv, F::dfh, F::dfq1, F::dfq2, F::qnon};
  for (int n : record_order(shape.np_global, file, orvane::hot_node)) {
    tracers(a, F::tr_nd, n);
    tracers(b, F::tr_nd0, n);
    for (int m = 0; m < orvane::hot_node_level_values; ++m) levels(lev[m], node_levels[m], n);
    w.node(n, {hot_formula(F::eta2, n, 0), hot_dry_formula(orvane::hot_node, n), a, b, lev[0],
               lev[1], lev[2], lev[3], lev[4], lev[5], lev[6]});
  }
  HotFormulaFile in_turn = file;
  // Depth pairs are written by ascending node whatever order was asked, but keep the fault. With 4
  // nodes, range puts 5 on node 1's depth record and repeat puts 1 on node 2's roughness record;
  // the partner record keeps its own number.
  in_turn.order = HotOrder::ascending;
  const std::vector<int> pairs = record_order(shape.np_global, in_turn, orvane::hot_depth);
  for (int p = 1; p <= shape.np_global; ++p) {
    const int n = p;  // values of node p, whatever number the fault puts on the record
    const int first = file.fault == HotFault::range ? pairs[std::size_t(p - 1)] : n;
    const int second = file.fault == HotFault::repeat ? pairs[std::size_t(p - 1)] : n;
    w.depth_roughness(first, hot_formula(F::dp, n, 0), second, hot_formula(F::rough_p, n, 0));
  }
  std::vector<double> frac(std::size_t(nb) * std::size_t(std::max(nt, 0))),
      layers(std::size_t(nb) * orvane::hot_bed_props);
  for (int n : record_order(shape.ne_global, file, orvane::hot_bed)) {
    for (int j = 1; j <= nt; ++j)
      for (int l = 1; l <= nb; ++l)
        frac[std::size_t((j - 1) * nb + l - 1)] = hot_formula(F::bed_frac, n, l, j);
    for (int m = 1; m <= orvane::hot_bed_props; ++m)
      for (int l = 1; l <= nb; ++l)
        layers[std::size_t((m - 1) * nb + l - 1)] = hot_formula(F::bed, n, l, m);
    w.bed(n, frac, layers);
  }
  w.close();

  // The file must be closed by now, as it is reopened and patched in place. Raising the leading
  // marker alone by 8 makes it disagree with the record's trailing marker. The seekp both returns
  // to the marker and lets the stream change from reading to writing.
  if (file.fault == HotFault::marker) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::int64_t at = hotstart_record_offset(shape, file.fault_group, 1);
    std::int32_t len = 0;
    f.seekg(at);
    f.read(reinterpret_cast<char*>(&len), 4);
    len += 8;
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(&len), 4);
    if (!f) orvane::stop_run("hotstart_file: " + path + ": cannot change a marker");
  }
  if (file.fault == HotFault::cut) {
    std::error_code ec;
    // Ten bytes reach past the last record's 4-byte end marker into its data, so the file ends
    // inside a record.
    std::filesystem::resize_file(path, std::uintmax_t(hotstart_file_bytes(shape) - 10), ec);
    if (ec) orvane::stop_run("hotstart_file: " + path + ": cannot cut");
  }
}

// ---------------------------------------------------------------- files from a running model
namespace {

// Every process's `count` resident entities (global number number(i), `width` values put by
// fill(i, out)) onto rank 0, by global number: n_global * width values there, none elsewhere.
template <class Number, class Fill>
std::vector<double> gather_by_global(int count, int n_global, int width, Number&& number,
                                     Fill&& fill) {
  using orvane_msgp::comm;
  // One extra slot in front carries the global number. It travels as a double with the values,
  // which holds an int exactly.
  const int w = width + 1;
  std::vector<double> mine(std::size_t(count) * std::size_t(w));
  for (int i = 1; i <= count; ++i) {
    double* out = mine.data() + std::size_t(i - 1) * std::size_t(w);
    out[0] = number(i);
    fill(i, out + 1);
  }
  const int nproc = orvane_msgp::nproc, root = 0, me = orvane_msgp::myrank;
  int n = int(mine.size());
  // displs starts as a copy of the zeroed counts, so displs[0] is already 0. Counts 6, 4 and 8
  // give displs 0, 6 and 10 and 18 doubles in total. Counts are in doubles, not entities, and must
  // fit an int.
  std::vector<int> counts(static_cast<std::size_t>(nproc)), displs(counts);
  orvane_msgp::mpi_check(MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, root, comm),
                         "gather_model_state: MPI_Gather");
  std::vector<double> all;
  if (me == root) {
    for (int r = 1; r < nproc; ++r)
      displs[std::size_t(r)] = displs[std::size_t(r - 1)] + counts[std::size_t(r - 1)];
    all.resize(std::size_t(displs.back() + counts.back()));
  }
  orvane_msgp::mpi_check(MPI_Gatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(),
                                     displs.data(), MPI_DOUBLE, root, comm),
                         "gather_model_state: MPI_Gatherv");
  std::vector<double> by_global;
  if (me != root) return by_global;
  // Entities no process sent keep zeros. Blocks lie in rank order, so where several processes hold
  // a node or side the highest rank's copy stays, unlike combine_restart, which takes the lowest.
  by_global.assign(std::size_t(n_global) * std::size_t(width), 0.0);
  for (std::size_t at = 0; at < all.size(); at += std::size_t(w)) {
    const int g = int(all[at]);
    std::copy_n(all.begin() + std::ptrdiff_t(at) + 1, width,
                by_global.begin() + std::ptrdiff_t(g - 1) * width);
  }
  return by_global;
}

}  // namespace

// Must be called by all processes, since the four gathers are collective. The shape and widths are
// set on every rank, but the vectors stay empty except on rank 0.
HotModelState gather_model_state() {
  using namespace orvane_glbl;
  const int nv = nvrt, nt = ntracers, nb = sed_mod::nbed, ncls = sed_mod::ntr_l;
  HotModelState s;
  s.shape = {ne_global, ns_global, np_global, nv, nt, nb};
  // The widths must equal the number of values the fill functions below store; one value more
  // would run into the next entity's slot. With nv 3 and nt 2 an element takes 10 and a node 2 +
  // 12 + 21 + 2 = 37.
  s.element_width = 1 + nv + nt * nv;
  s.side_width = 1 + 2 * nv;
  s.node_width = 2 + 2 * nt * nv + orvane::hot_node_level_values * nv + 2;
  s.bed_width = nb * (ncls + orvane::hot_bed_props);
  s.elements = gather_by_global(
      ne, ne_global, s.element_width, [](int e) { return ielg(e); },
      [&](int e, double* o) {
        *o++ = idry_e(e);
        for (int k = 1; k <= nv; ++k) *o++ = we(k, e);
        for (int k = 1; k <= nv; ++k)
          for (int j = 1; j <= nt; ++j) *o++ = tr_el(j, k, e);
      });
  s.sides = gather_by_global(
      ns, ns_global, s.side_width, [](int j) { return islg(j); },
      [&](int j, double* o) {
        *o++ = idry_s(j);
        for (int k = 1; k <= nv; ++k) *o++ = su2(k, j);
        for (int k = 1; k <= nv; ++k) *o++ = sv2(k, j);
      });
  s.nodes = gather_by_global(
      np, np_global, s.node_width, [](int i) { return iplg(i); },
      [&](int i, double* o) {
        *o++ = eta2(i);
        *o++ = idry(i);
        for (const auto* a : {&tr_nd, &tr_nd0})
          for (int k = 1; k <= nv; ++k)
            for (int j = 1; j <= nt; ++j) *o++ = (*a)(j, k, i);
        for (const auto* a : {&q2, &xl, &dfv, &dfh, &dfq1, &dfq2, &qnon})
          for (int k = 1; k <= nv; ++k) *o++ = (*a)(k, i);
        *o++ = dp(i);
        *o++ = rough_p(i);
      });
  s.beds = gather_by_global(
      ne, ne_global, s.bed_width, [](int e) { return ielg(e); },
      [&](int e, double* o) {
        // Sediment classes alone are gathered, not a column per tracer; write_model_hotstart
        // leaves their placing to bed_classes.
        for (int c = 1; c <= ncls; ++c)
          for (int l = 1; l <= nb; ++l) *o++ = sed_mod::bed_frac(l, e, c);
        for (int m = 1; m <= orvane::hot_bed_props; ++m)
          for (int l = 1; l <= nb; ++l) *o++ = sed_mod::bed(l, e, m);
      });
  return s;
}

void write_model_hotstart(const std::string& path, double time, int iths, int ifile) {
  // The gather comes before the rank test because it needs every process; returning first would
  // leave rank 0 waiting.
  const HotModelState s = gather_model_state();
  if (orvane_msgp::myrank != 0) return;
  const HotstartShape& sh = s.shape;
  const std::size_t nv = std::size_t(sh.nvrt), nt = std::size_t(sh.ntracers),
                    nb = std::size_t(sh.nbed);
  auto row = [](const std::vector<double>& v, int width, int n) {
    return std::span<const double>(v.data() + std::size_t(n - 1) * std::size_t(width),
                                   std::size_t(width));
  };
  HotstartWriter w(path, sh);
  w.header(time, iths, ifile);
  for (int n = 1; n <= sh.ne_global; ++n) {
    const auto r = row(s.elements, s.element_width, n);
    w.element(n, int(r[0]), r.subspan(1, nv), r.subspan(1 + nv, nv * nt));
  }
  for (int n = 1; n <= sh.ns_global; ++n) {
    const auto r = row(s.sides, s.side_width, n);
    w.side(n, int(r[0]), r.subspan(1, nv), r.subspan(1 + nv, nv));
  }
  for (int n = 1; n <= sh.np_global; ++n) {
    const auto r = row(s.nodes, s.node_width, n);
    HotNode v;
    v.eta2 = r[0];
    v.idry = int(r[1]);
    v.tr_nd = r.subspan(2, nv * nt);
    v.tr_nd0 = r.subspan(2 + nv * nt, nv * nt);
    std::span<const double>* lev[] = {&v.q2, &v.xl, &v.dfv, &v.dfh, &v.dfq1, &v.dfq2, &v.qnon};
    std::size_t at = 2 + 2 * nv * nt;
    // exchange returns the current start and moves at on by one field. With nv 3 and nt 2 the
    // fields start at 14, 17 and so on to 32, leaving 35 and 36 for dp and rough_p.
    for (auto* l : lev) *l = r.subspan(std::exchange(at, at + nv), nv);
    w.node(n, v);
  }
  for (int n = 1; n <= sh.np_global; ++n) {
    const auto r = row(s.nodes, s.node_width, n);
    w.depth_roughness(n, r[std::size_t(s.node_width) - 2], r[std::size_t(s.node_width) - 1]);
  }
  // What the row holds before the bed properties is nb values per class.
  const std::size_t frac = std::size_t(s.bed_width) - nb * orvane::hot_bed_props;
  for (int n = 1; n <= sh.ne_global; ++n) {
    const auto r = row(s.beds, s.bed_width, n);
    w.bed_classes(n, orvane_glbl::irange_tr[1][orvane_glbl::itr_sed], r.first(frac),
                  r.subspan(frac));
  }
  w.close();
}

}  // namespace orvane_tools
