// Work tables shared by the stages of the horizontal grid reader (not part of the model
// state: they live during one call of aquire_hgrid).
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"

namespace orvane::grid_detail {

struct HgridWork {
  std::vector<int> i34gb;         // node count of each global element (ne_global + 1)
  std::vector<int> nmgb;          // nodes of each element, 4 per element
  std::vector<int> nnegb;         // elements around each node
  std::vector<int> inegb;         // ball of each node, mnei per node
  std::vector<int> ic3gb;         // neighbour across each side, 4 per element
  std::vector<int> jsgb;          // global side of each element side, 4 per element
  std::vector<int> isbnd_global;  // open segment of a node, -1 land only, 0 none
  int mnei = 1;
  std::size_t pos_bnd = 0;  // file position and line of the boundary counts
  int line_bnd = 0;

  int& nm(int j, int ie) { return nmgb[std::size_t(ie) * 4 + std::size_t(j - 1)]; }
  int& ic3(int j, int ie) { return ic3gb[std::size_t(ie) * 4 + std::size_t(j - 1)]; }
  int& js(int j, int ie) { return jsgb[std::size_t(ie) * 4 + std::size_t(j - 1)]; }
  int& ine(int k, int i) { return inegb[std::size_t(i) * std::size_t(mnei) + std::size_t(k - 1)]; }
  void release() {
    for (auto* v : {&i34gb, &nmgb, &nnegb, &inegb, &ic3gb, &jsgb, &isbnd_global}) {
      v->clear();
      v->shrink_to_fit();
    }
  }
};

extern HgridWork W;

// Test hook: called with the failure text before a table below is created; a hook that
// throws std::bad_alloc stands in for a failed allocation.
inline std::function<void(std::string_view alloc_text)> table_fault_hook;

// Creates (fills, grows) std::vector tables of the grid set-up by running make; a failed
// allocation inside stops the run with alloc_text.
template <class F>
void table_or_stop(std::string_view alloc_text, F&& make) {
  orvane::create_or_stop(alloc_text, [&] {
    if (table_fault_hook) table_fault_hook(alloc_text);
    make();
  });
}

// Rank 0 gathers `mine` of every rank and writes to mirror.out the title, the header and one
// line per rank: the rank in rank_width columns, then each value in 8. A failed gather stops
// with gather_text and the MPI status, a failed buffer allocation with alloc_text.
// Collective.
void report_rank_table(std::span<const int> mine, const char* alloc_text, const char* gather_text,
                       const char* title, const char* header, int rank_width);

// Prefix of the stop after a failed read of hgrid.gr3 (the reader adds file and line).
inline constexpr std::string_view hgrid_input_error = "AQUIRE_HGRID: input error: ";
void skip_lines(FreeReader& rd, std::int64_t n);
// A line that a free-format read passes over: blanks, tabs and commas only.
inline bool is_empty_line(std::string_view l) {
  return l.find_first_not_of(" \t\r,") == std::string_view::npos;
}
// Stops the run when the next line holds nothing: a read would pass over it where a pass that
// counts lines would not, and the passes would part.
void refuse_empty_line(FreeReader& rd);
void open_hgrid(FreeReader& rd);
// After the title, ne_global and np_global of line 2, refused below 1 or when the file
// cannot hold their lines, before anything is sized by them.
void read_grid_counts(FreeReader& rd);

// Stages of aquire_hgrid after the numbering (grid_subs_geometry.cpp).
void read_node_coordinates();
void element_geometry();
void side_geometry();
void boundary_tables();

}  // namespace orvane::grid_detail
