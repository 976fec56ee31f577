// Work tables shared by the stages of the horizontal grid reader (not part of the model
// state: they live during one call of aquire_hgrid).
#pragma once

#include <cstdint>
#include <vector>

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

[[noreturn]] void hgrid_read_failure(const FreeReader& rd);
void skip_lines(FreeReader& rd, std::int64_t n);
void open_hgrid(FreeReader& rd);

// Stages of aquire_hgrid after the numbering (grid_subs_geometry.cpp).
void read_node_coordinates();
void element_geometry();
void side_geometry();
void boundary_tables();

}  // namespace orvane::grid_detail
