/*
 * Assembles output records in memory and writes each with a single call to the file that this
 * process keeps for the current stack. A record is cleared, filled piece by piece in file order
 * and then written; its layout is nothing but the order of those calls. The custom output opens
 * its file on the first step, adds a record on output steps and moves to the next stack's file
 * after the record that ends a stack. Global and custom outputs share ifile_char, so its content
 * depends on which ran last.
 */
#include "Core/misc_modules.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Hydro/stop_run.h"

namespace misc_modules {

using namespace orvane_glbl;

void OutputRecord::put_int(int v) {
  static_assert(sizeof(float) == sizeof(std::int32_t), "records hold 4-byte items");
  const std::int32_t i = v;
  // The bits are copied, not the value converted: a float holds integers exactly only up to 2^24,
  // and a reader expects a true 32-bit integer here.
  std::memcpy(extend(1), &i, sizeof i);
}

void OutputRecord::put_time_step(double time, int it) {
  put(time);
  put_int(it);
}

void OutputRecord::put_elevations() {
  const auto eta = eta2.base1();
  float* p = extend(std::size_t(np));
  for (int i = 1; i <= np; ++i) p[i - 1] = float(eta[i]);
}

void OutputRecord::write_to(int u, std::string_view who) const {
  std::FILE* f = orvane::unit_stream(u);
  // The length is n_, not v_.size(), because the storage keeps the size of the longest record so
  // far.
  if (f && std::fwrite(v_.data(), sizeof(float), n_, f) == n_) return;
  orvane::stop_run(std::string(who) + ": cannot write " + orvane::unit_path(u));
}

std::string stack_file(int stack, std::string_view tail) {
  return "outputs/" + std::to_string(stack) + "_" + orvane::rank4(orvane_msgp::myrank) + "_" +
         std::string(tail);
}

std::string stack_text(int stack) {
  constexpr std::size_t kStackText = 12;  // characters of ifile_char
  return orvane::pad_to(std::to_string(stack), kStackText);
}

void open_global_stack(std::string_view who) {
  ifile_char = stack_text(ifile);
  ifile_len = int(orvane::trim_right(ifile_char).size());
  for (int row = 1; row <= noutput; ++row) {
    if (iof[row] != 1) continue;
    const std::string path = stack_file(ifile, orvane::trim_right(outfile[row]));
    orvane::close_unit(ichan[row]);
    if (!orvane::open_unit(ichan[row], path, orvane::FileStatus::replace, true))
      orvane::stop_run(std::string(who) + ": cannot create file " + path);
  }
}

namespace {

OutputRecord custom_record;

}  // namespace

void orvane_output_custom(int& written, int code, int vector_flag, int file, std::string_view name,
                          int nv, int, const orvane::Array2<double>& first,
                          const orvane::Array2<double>* second) {
  if (second == nullptr && vector_flag == 2)
    orvane::stop_run("orvane_output_custom: vector needs more info");
  if (code < custom_code_first || code > custom_code_last)
    orvane::stop_run("orvane_output_custom: unknown name");
  // The range check above keeps this index inside the table: code 4 is entry 0, code 12 entry 8.
  const CustomCode& kind = custom_codes[code - custom_code_first];

  // ifile_char serves as scratch for the stack text, as the global outputs use it.
  const auto open_stack = [&](int stack) {
    ifile_char = stack_text(stack);
    const std::string path = stack_file(stack, std::string(name) + kind.suffix);
    orvane::close_unit(file);
    if (!orvane::open_unit(file, path, orvane::FileStatus::replace, true))
      orvane::stop_run("orvane_output_custom: cannot create file " + path);
  };
  // Integer division finds the stack of a continued run: iths_main = 250 with ihfskip = 100 opens
  // stack 3.
  if (it_main == iths_main + 1) open_stack(iths_main / ihfskip + 1);

  written = 0;
  if (it_main % nspool != 0) return;
  written = 1;
  const bool vector = vector_flag == 2;
  const int count = kind.entity == CustomEntity::side      ? ns
                    : kind.entity == CustomEntity::element ? ne
                                                           : np;
  OutputRecord& rec = custom_record;
  rec.clear();
  rec.put_time_step(time_stamp, it_main);
  rec.put_int(vector ? 2 : 1);
  rec.put_elevations();
  // This is the last extend of the record, so out stays valid; a further one could move the
  // storage.
  float* out = rec.extend(std::size_t(count) * std::size_t(nv) * (vector ? 2 : 1));
  const auto u = first.base1();
  // Consecutive entities lie lead values apart, which may exceed nv. The second array is read with
  // the same lead and must share that extent.
  const std::int64_t lead = first.extent(1);
  if (vector) {
    const auto v = second->base1();
    for (int i = 1; i <= count; ++i)
      for (int k = 1; k <= nv; ++k) {
        *out++ = float(u[(i - 1) * lead + k]);
        *out++ = float(v[(i - 1) * lead + k]);
      }
  } else {
    for (int i = 1; i <= count; ++i)
      for (int k = 1; k <= nv; ++k) *out++ = float(u[(i - 1) * lead + k]);
  }
  rec.write_to(file, "orvane_output_custom");

  // Reached only on output steps, so ihfskip has to be a multiple of nspool for each stack to get
  // its file.
  if (it_main % ihfskip == 0) open_stack(it_main / ihfskip + 1);
}

}  // namespace misc_modules
