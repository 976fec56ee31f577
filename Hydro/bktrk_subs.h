// Backtracking: the element walk of one path, the backtracking of one trajectory in
// sub-steps, and the hand-on of trajectories that leave a process.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <span>
#include <vector>

namespace orvane {

// One trajectory in flight between processes: eight integers, then 26 doubles.
struct bt_type {
  int org_rank = 0;                     // process that started the trajectory [-]
  int start_kind = 0;                   // kind of start point: 1 node, 2 side, 3 element [-]
  int start_gid = 0;                    // global number of the start point [-]
  int start_on_bnd = 0;                 // 1: start on the grid boundary, no Kriging at the foot [-]
  int start_level = 0;                  // vertical level of the start point [-]
  int adv_mode = 0;                     // 0, 1 Euler sub-steps; 2 midpoint sub-steps [-]
  int elem_gid = 0;                     // global element holding the trajectory now [-]
  int cur_level = 0;                    // level of the current point [-]
  double dtb = 0;                       // nominal sub-step [s]
  double aux_coef = 0;                  // carried value, not used [-]
  double time_left = 0;                 // time still to trace [s]
  double first_dtb = 0;                 // partial sub-step to trace first, -99 none [s]
  double uvel = 0, vvel = 0, wvel = 0;  // velocity at the current point / foot [m s-1]
  double xt = 0, yt = 0, zt = 0;        // current point / foot in path coordinates [m]
  double foot_vals[4] = {};             // foot values
  double start_xyz[3] = {};             // origin of the path frame [m]
  double start_frame[9] = {};           // path frame, column j = unit vector j [-]
};
static_assert(offsetof(bt_type, dtb) == 8 * sizeof(int), "eight integers, then the doubles");
static_assert(sizeof(bt_type) == 8 * sizeof(int) + 26 * sizeof(double),
              "the record holds exactly 8 integers and 26 doubles");

inline int mxnbt = 0;                                // capacity of a process's record list [-]
inline MPI_Datatype bt_mpitype = MPI_DATATYPE_NULL;  // MPI type of one record

// Crossing of the line P1-P2 with the segment P3-P4.
void intersect2(double x1, double x2, double x3, double x4, double y1, double y2, double y3,
                double y4, int& hit, double& xin, double& yin, double& t1, double& t2);

// One straight path of a trajectory's walk: what the walk takes beside the trajectory's record
// and what it reports at the end point. The record gives the start fields and the velocity
// that made the path (read for messages only); its cur_level and xt, yt, zt are the level
// whose side velocities slide the point and the target on entry, the end point's level and
// position on return.
struct bt_walk {
  int call_tag = 0;                           // in: 1 Euler, 2 half midpoint, 3 full midpoint [-]
  int substep = 0;                            // in: sub-step counter of the caller [-]
  double dtb = 0;                             // in: duration of the path [s]
  double x_from = 0, y_from = 0, z_from = 0;  // in: start of the path [m]
  int cur_elem = 0;     // io: local element holding the start; out: the end point's [-]
  double trm = 0;       // out: time of the path not traced [s]
  int walk_status = 0;  // out: 0 reached, 1 stopped early, 2 left at once, 3 left later [-]
  // Set for statuses 0 and 1 only:
  int foot_kb = 0;              // lowest bottom level among the end element's nodes [-]
  double foot_weights[4] = {};  // area coordinates or shape functions of the end point [-]
  double zrat = 0;              // weight of level cur_level-1 in the vertical [-]
  std::span<double> foot_z;     // room for nvrt values: level heights at the end point [m]
  double foot_u = 0, foot_v = 0, foot_w = 0;  // velocity at the end point [m s-1]
};

// Walks one straight path of the trajectory `rec` from path.x_from, y_from, z_from toward
// rec.xt, yt, zt.
void quicksearch(bt_walk& path, bt_type& rec);

// Traces the trajectory `rec` backward from its current point in local element cur_elem until
// its time is used up or it must be handed on. Returns the exit flag: 1 handed on (rec and
// cur_elem say where to continue), 0 finished (rec holds the foot, its velocity and foot
// values). org_rank and elem_gid are the caller's.
int btrack(bt_type& rec, int& cur_elem);

// Record capacity and the record's MPI type; collective.
void init_inter_btrack();
// Completes the handed-on trajectories of every process and returns them to their origins;
// collective. rec_list holds at least mxnbt records.
void inter_btrack(int step, int rec_count, std::vector<bt_type>& rec_list);

}  // namespace orvane
