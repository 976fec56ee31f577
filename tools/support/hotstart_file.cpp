#include "tools/support/hotstart_file.h"

#include <algorithm>
#include <cstring>

#include "Hydro/orvane_init_hot.h"
#include "Hydro/stage_not_built.h"

namespace orvane_tools {

namespace {

std::int64_t bytes_of(const HotstartShape& s, int group) {
  return orvane::hotstart_record_bytes(group, s.nvrt, s.ntracers, s.nbed);
}

}  // namespace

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
  std::int64_t most = 0;
  for (int g = orvane::hot_header; g <= orvane::hot_group_count; ++g)
    most = std::max(most, bytes_of(shape, g));
  rec_.resize(std::size_t(most));
  frac_.resize(std::size_t(shape.nbed) * std::size_t(std::max(shape.ntracers, 0)));
}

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
    put_double(0);
    put_double(0);
  }
  emit(orvane::hot_side);
}

void HotstartWriter::node(int ip, const HotNode& v) {
  const std::size_t nv = std::size_t(shape_.nvrt), nt = std::size_t(shape_.ntracers);
  put(v.tr_nd, nv * nt, "tr_nd");
  put(v.tr_nd0, nv * nt, "tr_nd0");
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

void HotstartWriter::close() {
  if (!f_.is_open()) return;
  if (!f_.flush()) orvane::stop_run("hotstart_file: " + f_.path() + ": write failed");
  f_.close();
}

}  // namespace orvane_tools
