// Custom outputs: per-process binary stream files of side, element or node quantities that
// the global output table cannot hold. Each variable keeps its file open on a unit of its own
// from the first step of the run to its end, replaced at every stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_units.h"

namespace misc_modules {

// One record of an output file, built in memory and written with one call: 32-bit floats and
// integers. The storage is kept from record to record, so that only the first record of the
// run allocates.
class OutputRecord {
 public:
  void clear() { n_ = 0; }
  void put_int(int v);
  void put(double v) { *extend(1) = float(v); }
  // Room for n more values, for the caller to fill.
  float* extend(std::size_t n) {
    if (n_ + n > v_.size()) v_.resize(n_ + n);
    float* p = v_.data() + n_;
    n_ += n;
    return p;
  }
  // The model time as a 32-bit float, then the step.
  void put_time_step(double time, int it);
  // eta2 of the resident nodes 1..np.
  void put_elevations();
  // Appends the record to the file of unit u; stops the run naming `who` and the file when the
  // bytes do not all go out.
  void write_to(int u, std::string_view who) const;

 private:
  std::vector<float> v_;
  std::size_t n_ = 0;
};

// outputs/<stack>_<rank4>_<tail>, the name of every per-process output file of a stack.
std::string stack_file(int stack, std::string_view tail);
// The stack number left-adjusted in 12 characters, the form of ifile_char.
std::string stack_text(int stack);
// Sets ifile_char and ifile_len from ifile and opens, binary and replaced, the global output
// file of stack ifile of every row switched on, on its channel ichan(row); a file that cannot
// be created stops the run with "<who>: cannot create file <path>".
void open_global_stack(std::string_view who);

enum class CustomEntity { side, element, node };

// What an output code writes and the suffix of its file.
struct CustomCode {
  CustomEntity entity;
  const char* suffix;
};
constexpr int custom_code_first = 4;  // codes 4..12
constexpr int custom_code_last = 12;
constexpr CustomCode custom_codes[] = {
    {CustomEntity::side, ".65"}, {CustomEntity::element, ".66"}, {CustomEntity::side, ".67"},
    {CustomEntity::side, ".68"}, {CustomEntity::element, ".69"}, {CustomEntity::element, ".70"},
    {CustomEntity::node, ".71"}, {CustomEntity::node, ".72"},    {CustomEntity::node, ".73"}};
static_assert(std::size(custom_codes) == custom_code_last - custom_code_first + 1);

// One call site of the step, in call order. The step binds each to its values.
struct CustomSite {
  int entry;         // k of the second output table, whose flag iof_ns(k) switches it on
  const char* name;  // four characters of the file name
  int code;          // output code 4..12
  int vector_flag;   // 2 vector, 1 scalar
  bool levels;       // nvrt values per entity, else 1
  int unit;          // unit the file stays open on
  const char* line;  // rank 0's mirror.out line after a record
};
constexpr CustomSite custom_sites[] = {
    {1, "hvel", 6, 2, true, orvane::unit::custom_hvel, "done outputting hvel.67"},
    // The .69 file keeps the line of its old suffix.
    {2, "vert", 8, 1, true, orvane::unit::custom_vert, "done outputting vert.68"},
    {3, "temp", 9, 1, true, orvane::unit::custom_temp, "done outputting temp.70"},
    {4, "salt", 9, 1, true, orvane::unit::custom_salt, "done outputting salt.70"},
    {5, "z0st", 5, 1, false, orvane::unit::custom_z0st, "done outputting z0st.66"},
    {7, "z0cr", 5, 1, false, orvane::unit::custom_z0cr, "done outputting z0cr.66"},
    {8, "z0sw", 5, 1, false, orvane::unit::custom_z0sw, "done outputting z0sw.66"},
    {9, "z0wr", 5, 1, false, orvane::unit::custom_z0wr, "done outputting z0wr.66"},
    {19, "bthk", 5, 1, false, orvane::unit::custom_bthk, "done outputting bthk.66"},
    {20, "bage", 5, 1, false, orvane::unit::custom_bage, "done outputting bage.66"},
};

// On the first step of the run (it_main = iths_main + 1) creates outputs/<stack>_<rank>_<name>
// <suffix> on unit `file`, stack iths_main / ihfskip + 1; on a step that is a multiple of
// nspool appends the record (time_stamp, it_main, the vector flag, eta2 of the resident
// nodes, then first(k, i) (and second(k, i) for a vector) for k = 1..nv of every entity of the
// code) and sets written = 1, else 0; on a multiple of ihfskip replaces the file by the one of
// stack it_main / ihfskip + 1. Stops on a vector without `second` and on a code outside 4..12.
// entity_count, the arrays' entity extent, is not used: the count comes from the code.
void orvane_output_custom(int& written, int code, int vector_flag, int file, std::string_view name,
                          int nv, int entity_count, const orvane::Array2<double>& first,
                          const orvane::Array2<double>* second = nullptr);

}  // namespace misc_modules
