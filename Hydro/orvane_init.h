// Initialisation: the fifteen stages that turn a model set-up into a ready model state, run
// by every process in the same order.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

constexpr int init_stages = 15;  // number of initialisation stages [-]

// The whole initialisation: iths is the step after which the run starts, ntime the last step.
void orvane_init(int& iths, int& ntime);
// Stages 1 to `last` only (1..15), for the probe and the tests.
void orvane_init_upto(int last, int& iths, int& ntime);

// The stages, in their order.
void init_run_files();                        // 1
void init_run_parameters();                   // 2
void init_node_tables();                      // 3
void init_grid_messaging();                   // 4
void init_model_state();                      // 5
void init_geometry();                         // 6
void init_boundary_conditions();              // 7
void init_time_histories();                   // 8
void init_structures_sources();               // 9
void init_structures();                       // 9, its hydraulic-structure part (ihydraulics not 0)
void init_property_files(int& ntime);         // 10
void init_closure();                          // 11
void init_stations();                         // 12
void init_kriging();                          // 13
void init_initial_state(int& iths);           // 14
void init_output_setup(int iths, int ntime);  // 15

// prho and erho of every wet node and element level (eqstate labelled node_tag, element_tag),
// and rho_mean: recomputed with ibcc_mean = 1 or on a cold start from ts.ic, else 0. Stage 15
// and the step's stage 18 call it.
void update_densities(int node_tag, int element_tag);

// Stage 4 calls this in place of partition_hgrid when it is set: it fills iegrpv with the
// owner of every global element (the probe's owners.txt, the tests' own tables).
inline std::function<void()> init_owner_hook;

// Tests: releases what stage 5 created, clears lhas_quad and the message tables, so that one
// process can run stages 3 to 6 again.
void init_state_reset();
// Tests: closes the histories stages 7 to 9 opened and the structure series, and releases the
// arrays and structure records they created.
void init_bnd_reset();
// Tests: releases the station arrays stage 12 created (the files are closed with the units).
void release_stations();
// Rank 0's file of station variable j, outputs/staout_<j>, and the most values one of its
// lines holds (an output step writes 1 + (nout_sta - 1) / that many lines).
std::string station_file(int j);
constexpr int station_values_per_line = 6000;

// Rows of the global output table with nsed sediment classes (noutput), and the table itself:
// outfile, variable_nm and variable_dim of rows 1..output_rows(nsed) (at most mnout), the
// other rows blank, iof 0 (also for the readers of the output files).
int output_rows(int nsed);
void set_output_rows(int nsed);

// fdb = stem followed by this rank's field (rank4), blank-padded to 72 characters; lfdb its
// used length ("nonfatal_" and rank 7: nonfatal_0007, 13).
void name_rank_file(std::string_view stem, int rank);

// The local wall clock as the run log writes it: date ccyymmdd, time hhmmss.sss
// (milliseconds truncated).
struct WallClock {
  std::string date, time;
};
WallClock wall_clock();

}  // namespace orvane

// Run parameters that initialisation reads for a later stage of its own and keeps here.
namespace orvane_init_mod {
inline double cpp_lon = 0, cpp_lat = 0;  // reference longitude and latitude [degrees]
inline double shapiro = 0;               // constant Shapiro filter strength (ishapiro 1) [-]
inline int nadv = 0;                     // advection flag of every node; 0 per node, adv.gr3
inline int ncor = 0;                     // Coriolis: -1 from a latitude, 0 constant, 1 by node
inline double latitude = 0;              // latitude of the constant Coriolis (ncor -1) [degrees]
inline double coriolis = 0;              // the constant Coriolis parameter (ncor -1, 0) [s-1]
inline int iwindoff = 0;                 // nonzero: wind scaling from windfactor.gr3 [-]
inline double dfv0 = 0, dfh0 = 0;        // constant viscosity and diffusivity (itur 0) [m2 s-1]
inline int ic_elev = 0;                  // 1: cold-start elevation from elev.ic [-]
// start date and time of the run, read and not used further
inline double sim_year = 0, sim_month = 0, sim_day = 0;
inline double sim_hour = 0, sim_minute = 0, sim_second = 0;
}  // namespace orvane_init_mod
