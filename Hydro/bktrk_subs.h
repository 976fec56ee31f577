// Backtracking: the element walk of one path, the backtracking of one trajectory in
// sub-steps, and the hand-on of trajectories that leave a process.
#pragma once

#include <mpi.h>

#include <cstddef>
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

// Walks one straight path from (x_from, y_from, z_from) toward (xt, yt, zt).
void quicksearch(int call_tag, int substep, int start_kind, int start_gid, const double* start_xyz,
                 const double* start_frame, double dtb, double x_from, double y_from, double z_from,
                 int& cur_elem, int& cur_level, double& xt, double& yt, double& zt, double& trm,
                 int& walk_status, int& foot_kb, double* foot_weights, double& zrat, double* foot_z,
                 double aux_coef, double uvel, double vvel, double wvel, double& foot_u,
                 double& foot_v, double& foot_w);

// Traces one trajectory backward until its time is used up or it must be handed on.
void btrack(int start_kind, int start_gid, int start_on_bnd, int start_level, int adv_mode,
            const double* start_xyz, const double* start_frame, double dtb, double aux_coef,
            double& time_left, double& first_dtb, double& uvel, double& vvel, double& wvel,
            int& cur_elem, int& cur_level, double& xt, double& yt, double& zt, double* foot_vals,
            int& exit_flag);

// Record capacity and the record's MPI type; collective.
void init_inter_btrack();
// Completes the handed-on trajectories of every process and returns them to their origins;
// collective. rec_list holds at least mxnbt records.
void inter_btrack(int step, int rec_count, std::vector<bt_type>& rec_list);

}  // namespace orvane
