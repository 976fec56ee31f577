// Steps shared by the wet/dry updates and the node velocities (internal to the column
// routines).
#pragma once

#include <initializer_list>
#include <vector>

#include "Core/orvane_array.h"

namespace orvane::levels_detail {

// kbe(ie) and ze(:, ie) from the node levels; a level not above the one below stops the
// run with weird_text.
void element_heights(int ie, const char* weird_text);
// kbs(j) and zs(:, j) from the levels of the side's two nodes.
void side_heights(int j, const char* weird_text);
// Stops with the side-node inconsistency message of side j.
[[noreturn]] void side_node_stop(const char* text, int cur_step, int j,
                                 const orvane::Array1<int>& idry_new,
                                 const orvane::Array1<int>& idry_e_new);
// Flags and front tables of the wet/dry updates, kept from call to call: created at the
// first call, made anew when the sizes change; every call sets what it reads before reading.
struct LevelsFlags {
  orvane::Array1<int> idry_new, idry_e_new, idry_s_new;  // new states [-] (npa, nea, nsa)
  orvane::Array1<int> front_side, side_nvel;             // front tables of levels1 [-] (nsa)
  orvane::Array1<int> node_done;                         // front table of levels1 [-] (npa)
  orvane::Array1<int> e_new;                             // element states of levels1 [-] (nea)
  std::vector<int> front_list;                           // frontier sides of levels1 [-]
};
// The kept flags, with the front tables when `front`; alloc_text on failure.
LevelsFlags& levels_flags(bool front, const char* alloc_text);

// One per-level field carried through an exchange buffer: level k of entity i is a(k, i), or
// t(m, k, i) of a tracer array.
struct LevelField {
  orvane::Array2<double>* a = nullptr;
  orvane::Array3<double>* t = nullptr;
  int m = 0;
  double& at(int k, int i) const { return a ? (*a)(k, i) : (*t)(m, k, i); }
};
// Copies the fields into the rows of a buffer (rows, nvrt, extent) for entities 1..count,
// hands it to `exchange` and copies the rows back; a buffer that cannot be created stops
// with alloc_text. The buffer of each row count is kept for the next call of that shape.
void exchange_levels(std::initializer_list<LevelField> fields, int rows, int extent, int count,
                     void (*exchange)(orvane::Array3<double>&), const char* alloc_text);
// Hands uu2, vv2 and tracers 1, 2 of every node to the ghost copies (one 4-row exchange).
void exchange_rewetted_nodes(const char* alloc_text);
// kbs and zs of every side, zero kbs on the sides dry in idry_s_new; a wet side with a dry
// node, too shallow a mean depth or weird levels stops with the given texts.
void wet_side_levels(int cur_step, const orvane::Array1<int>& idry_new,
                     const orvane::Array1<int>& idry_e_new, const orvane::Array1<int>& idry_s_new,
                     const char* inconsistency_text, const char* weird_depth_text,
                     const char* weird_level_text);
// Re-wetted nodes (dry in idry, wet in idry_new) take the mean of uu2, vv2 and tracers 1, 2
// over their neighbours wet in idry, level by level. With zero_first a level without such a
// neighbour is left with zero velocity, else it keeps its values. Returns whether a ghost
// node was re-wetted (its values come from the exchange).
bool rewet_nodes_mean(const orvane::Array1<int>& idry_new, bool zero_first);

}  // namespace orvane::levels_detail
