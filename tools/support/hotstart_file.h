// The one writer of hotstart.in, the global restart file a hot start reads: every record
// framed by its 4-byte length, little-endian, 32-bit integers and 64-bit floats.
//
//   group 1, one record:       time [s], iths, ifile
//   group 2, one per element:  ie, idry_e, then per level k: we(k), tr_el(1..ntracers, k)
//   group 3, one per side:     isd, idry_s, then per level k: su2(k), sv2(k), 0, 0
//   group 4, one per node:     ip, eta2, idry, then per level k: tr_nd(1..ntracers, k),
//                              tr_nd0(1..ntracers, k), q2, xl, dfv, dfh, dfq1, dfq2, qnon
//   group 5, two per node:     ip, dp; then ip, rough_p
//   group 6, one per element:  ie, bed fractions (nbed ntracers, layer fastest, then column),
//                              bed (nbed 3, layer fastest, then thickness, age, porosity)
//
// Values are given by global number, one record per call, in the order the caller chooses:
// the writer checks neither the order nor the numbers, so a test can write any file a reader
// must refuse. Every per-level span holds the entity's levels 1..nvrt (level k at [k - 1]);
// tracer spans hold ntracers nvrt values with the tracer fastest, as the model's tr_el(:, :, e).
// A span of the wrong size, or a file that cannot be written, stops the run naming the file.
//
//   orvane_tools::HotstartWriter w("hotstart.in", shape);
//   w.header(time, iths, ifile);
//   for (int ie = 1; ie <= shape.ne_global; ++ie) w.element(ie, idry_e, we, tr_el);
//   ... sides, nodes, depths, beds in this order ...
//   w.close();
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Core/orvane_binary.h"

namespace orvane_tools {

// The sizes that fix a hotstart.in: the grid's global counts, the levels, tracers and bed
// layers of the set-up.
struct HotstartShape {
  int ne_global = 0, ns_global = 0, np_global = 0;
  int nvrt = 0, ntracers = 0, nbed = 0;
};

// Records of a group (1..6) and the byte offset of the leading marker of its record r (from 1)
// in a complete file: for tests that damage one record.
std::int64_t hotstart_record_count(const HotstartShape& s, int group);
std::int64_t hotstart_record_offset(const HotstartShape& s, int group, std::int64_t r);
// Bytes of a complete file.
std::int64_t hotstart_file_bytes(const HotstartShape& s);

// The values of one node record (group 4).
struct HotNode {
  double eta2 = 0;
  int idry = 0;
  std::span<const double> tr_nd, tr_nd0;                       // ntracers nvrt each
  std::span<const double> q2, xl, dfv, dfh, dfq1, dfq2, qnon;  // nvrt each
};

class HotstartWriter {
 public:
  // Creates `path`, replacing a file of that name.
  HotstartWriter(const std::string& path, const HotstartShape& shape);
  HotstartWriter(const HotstartWriter&) = delete;
  HotstartWriter& operator=(const HotstartWriter&) = delete;
  ~HotstartWriter();

  const HotstartShape& shape() const { return shape_; }

  void header(double time, int iths, int ifile);
  void element(int ie, int idry_e, std::span<const double> we, std::span<const double> tr_el);
  void side(int isd, int idry_s, std::span<const double> su2, std::span<const double> sv2);
  void node(int ip, const HotNode& v);
  // The pair of group 5; the second number places both values when read.
  void depth_roughness(int ip, double dp, double rough_p) { depth_roughness(ip, dp, ip, rough_p); }
  void depth_roughness(int ip_dp, double dp, int ip_rough, double rough_p);
  // bed_frac: the full block of nbed ntracers values; bed: nbed 3 values.
  void bed(int ie, std::span<const double> bed_frac, std::span<const double> bed);
  // The same with the fractions of nsed sediment classes (nbed nsed values, layer fastest):
  // class c fills column first_column + c - 1, the other columns are 0.
  void bed_classes(int ie, int first_column, std::span<const double> frac,
                   std::span<const double> bed);

  // Flushes and closes the file; a failure stops the run.
  void close();

 private:
  void put(std::span<const double> v, std::size_t expected, const char* what);
  void put_int(int v);
  void put_double(double v);
  void emit(int group);

  HotstartShape shape_;
  orvane::BinaryFile f_;
  std::vector<char> rec_;     // the record being built, sized once for the largest group
  std::size_t used_ = 0;      // bytes of rec_ filled
  std::vector<double> frac_;  // the bed-fraction block of bed_classes
};

// ---------------------------------------------------------------- files by formula
// A whole file whose values follow from (field, global number, level, tracer or column), for
// the tool that writes hotstart.in in a set-up and for the tests that load it.
enum class HotField {
  eta2,
  we,
  tr_el,
  su2,
  sv2,
  tr_nd,
  tr_nd0,
  q2,
  xl,
  dfv,
  dfh,
  dfq1,
  dfq2,
  qnon,
  dp,
  rough_p,
  bed_frac,  // j: the column 1..ntracers, k: the layer
  bed        // j: thickness 1, age 2, porosity 3, k: the layer
};
// Field f at global entity n, level or layer k, tracer or column j; every q2 and xl of a node
// number divisible by 3 is 0, below any lower bound a closure keeps.
double hot_formula(HotField f, int n, int k, int j = 0);
// The wet/dry flag of global entity n in group 2 (elements), 3 (sides) or 4 (nodes).
int hot_dry_formula(int group, int n);

enum class HotOrder { ascending, descending, shuffled };
enum class HotFault {
  none,
  range,   // the first record of the group carries a number past the group's count
  repeat,  // the second record of the group carries the first record's number
  marker,  // the leading marker of the group's first record is 8 bytes too long
  cut      // the file ends 10 bytes short
};
struct HotFormulaFile {
  double time = 0;
  int iths = 0, ifile = 1;
  HotOrder order = HotOrder::ascending;  // within groups 2, 3, 4 and 6; group 5 stays in turn
  unsigned seed = 1;                     // of the shuffled order
  HotFault fault = HotFault::none;
  int fault_group = 2;
};
void write_formula_hotstart(const std::string& path, const HotstartShape& shape,
                            const HotFormulaFile& file);

// ---------------------------------------------------------------- files from a running model
// The state a hot start restores, gathered from every process's resident entities by global
// number onto rank 0 (empty elsewhere): per global entity n, its values at [(n - 1) * width].
struct HotModelState {
  HotstartShape shape;
  int element_width = 0, side_width = 0, node_width = 0, bed_width = 0;
  // idry_e, we(1..nvrt), tr_el(:, 1..nvrt)
  std::vector<double> elements;
  // idry_s, su2(1..nvrt), sv2(1..nvrt)
  std::vector<double> sides;
  // eta2, idry, tr_nd(:, :), tr_nd0(:, :), q2, xl, dfv, dfh, dfq1, dfq2, qnon (nvrt each), dp,
  // rough_p
  std::vector<double> nodes;
  // bed_frac(1..nbed, c) of the sediment classes c, then bed(1..nbed, m), m = 1..3
  std::vector<double> beds;
};
// Collective.
HotModelState gather_model_state();
// Rank 0 writes the gathered state to `path` in ascending order, the bed fraction of class c
// in the column of its sediment tracer (collective).
void write_model_hotstart(const std::string& path, double time, int iths, int ifile);

}  // namespace orvane_tools
