// Stage 19, third part (nhot = 1): every nhot_write steps each process writes its resident part
// of the state to outputs/<it>_<rank4>_hotstart (layout in Hydro/step_hotstart.h). Reads
// time_stamp, ifile, the state at elements, sides and nodes, dp, rough_p and the bed of
// sed_mod. Leaves the file, replaced when it existed, and on rank 0 "hot start written" in
// mirror.out; with nhot_write = 0 no file, and one warning of rank 0.
#include "Hydro/step_hotstart.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/misc_modules.h"
#include "Core/orvane_binary.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/orvane_step.h"
#include "Hydro/stage_not_built.h"
#include "Sediment/sed_mod.h"

namespace orvane {

namespace {

using namespace orvane_glbl;

// The file is assembled in this many bytes at a time, each block written in one piece.
constexpr std::size_t kBlockBytes = std::size_t(4) << 20;

std::vector<char> block;  // made on the first write, kept for the later ones

// Appends bytes to the block and writes it to the file whenever it is full.
class Assembler {
 public:
  explicit Assembler(BinaryFile& f) : f_(f) {
    if (block.size() != kBlockBytes) block.resize(kBlockBytes);
  }

  void put(const void* p, std::size_t n) {
    if (n <= block.size() - used_) {
      std::memcpy(block.data() + used_, p, n);
      used_ += n;
      return;
    }
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      if (used_ == block.size()) write_block();
      const std::size_t m = std::min(n, block.size() - used_);
      std::memcpy(block.data() + used_, c, m);
      used_ += m, c += m, n -= m;
    }
  }
  void i4(std::int32_t v) { put(&v, 4); }
  void f8(double v) { put(&v, 8); }
  void f8s(const double* p, std::int64_t n) {
    if (n > 0) put(p, std::size_t(n) * 8);
  }
  // An integer in a record of 8 bytes.
  void i8(std::int32_t v) {
    const std::int32_t r[2] = {v, 0};
    put(r, 8);
  }
  void zeros(std::int64_t n) {
    while (n > 0) {
      if (used_ == block.size()) write_block();
      const std::size_t m = std::size_t(std::min<std::int64_t>(n, block.size() - used_));
      std::memset(block.data() + used_, 0, m);
      used_ += m, n -= m;
    }
  }
  std::int64_t bytes() const { return written_ + std::int64_t(used_); }
  void finish() {
    write_block();
    if (!f_.flush()) stop_run("STEP: " + f_.path() + ": write failed");
  }

 private:
  void write_block() {
    if (used_ > 0 && !f_.write(block.data(), used_)) stop_run("STEP: " + f_.error());
    written_ += std::int64_t(used_);
    used_ = 0;
  }
  BinaryFile& f_;
  std::size_t used_ = 0;
  std::int64_t written_ = 0;
};

RestartCounts counts() {
  return {nvrt, ntracers, ne, ns, np, sed_mod::nbed, ntrs[itr_sed]};
}

void write_restart(int it) {
  const RestartCounts c = counts();
  const std::string path = misc_modules::stack_file(it, "hotstart");
  BinaryFile f;
  if (!f.open(path, BinaryForm::stream, "w")) stop_run("STEP: " + f.error());
  Assembler a(f);

  // Record 1.
  a.put(restart_header, sizeof restart_header);
  a.f8(time_stamp);
  a.i4(it);
  a.i4(ifile);
  for (int e = 1; e <= ne; ++e) {
    a.i4(idry_e(e));
    for (int k = 1; k <= nvrt; ++k) {
      a.f8(we(k, e));
      a.f8s(&tr_el(1, k, e), ntracers);
    }
  }
  for (int s = 1; s <= ns; ++s) {
    a.i4(idry_s(s));
    for (int k = 1; k <= nvrt; ++k) {
      a.f8(su2(k, s));
      a.f8(sv2(k, s));
    }
  }
  for (int p = 1; p <= np; ++p) {
    a.f8(eta2(p));
    a.i4(idry(p));
    for (int k = 1; k <= nvrt; ++k) {
      a.f8s(&tr_nd(1, k, p), ntracers);
      a.f8s(&tr_nd0(1, k, p), ntracers);
      const double v[] = {q2(k, p),   xl(k, p),   dfv(k, p), dfh(k, p),
                          dfq1(k, p), dfq2(k, p), qnon(k, p)};
      a.put(v, sizeof v);
    }
  }
  a.zeros(8 * restart_values(c) - a.bytes());

  // The 8-byte records.
  a.i8(restart_bed_mark);
  a.i8(c.nbed);
  for (int p = 1; p <= np; ++p) {
    a.f8(dp(p));
    a.f8(rough_p(p));
  }
  // Layers of the resident elements are contiguous for each property and class.
  const std::int64_t layers = std::int64_t(c.nbed) * ne;
  if (layers > 0) {
    for (int m = 1; m <= 3; ++m) a.f8s(&sed_mod::bed(1, 1, m), layers);
    for (int cl = 1; cl <= c.nsed; ++cl) a.f8s(&sed_mod::bed_frac(1, 1, cl), layers);
  }
  a.finish();
  f.close();
  mirror_line(free_format("hot start written", it, time_stamp, ifile));
}

}  // namespace

void step_restart_files(int it) {
  // A zero interval would make every step a multiple of it: nothing is written.
  if (nhot_write == 0) {
    if (orvane_msgp::myrank == 0 && ifort12[warn_hotout_write0] == 0) {
      ifort12[warn_hotout_write0] = 1;
      write_line(unit::nonfatal, free_format("hotout_write=0: no restart files written"));
    }
    return;
  }
  if (it % nhot_write == 0) write_restart(it);
}

}  // namespace orvane
