# Set-ups run to the end they must reach today: the abort line of the first stage not built,
# or a normal exit. The change that builds a stage moves or removes its rows; a piece of a
# stage left for later, which stops only when the set-up asks for it, adds a row asking.
# Each row empties run/<name> in the build tree, makes outputs/, writes the set-up
# (stage_setup), runs the command under mpiexec and checks the exit, the abort lines and
# fatal_errors.11 (run_stage_case.sh); the directory stays for the state_compare entries.
add_executable(stage_setup ${CMAKE_CURRENT_SOURCE_DIR}/stages/stage_setup.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/param_file.cpp)
target_link_libraries(stage_setup PRIVATE orvane_core)
target_include_directories(stage_setup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_compile_definitions(stage_setup PRIVATE ORVANE_NO_MPI_HELPERS
                           ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

function(orvane_stage_case name np setup end)
  add_test(NAME stage_${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/stages/run_stage_case.sh
                   ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${name} $<TARGET_FILE:stage_setup>
                   ${setup} ${np} "${end}" ${ORVANE_MPIEXEC} -- ${ARGN})
  set_tests_properties(stage_${name} PROPERTIES TIMEOUT 120 PROCESSORS ${np}
                       FIXTURES_SETUP stage_${name})
endfunction()

# state_compare of the dumps two rows left: `name` compares stage_<a> with stage_<b>.
function(orvane_stage_compare name a b)
  add_test(NAME stage_${name}
           COMMAND state_compare ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${a}
                   ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${b} 0)
  set_tests_properties(stage_${name} PROPERTIES FIXTURES_REQUIRED "stage_${a};stage_${b}")
endfunction()

set(stage_probe $<TARGET_FILE:state_probe>)
#                 name             np set-up         end
orvane_stage_case(estuary_np1       1 estuary_run    "exit 0" ${stage_probe})
orvane_stage_case(estuary_upto15_np3 3 estuary_run   "exit 0" ${stage_probe} --upto 15)
orvane_stage_compare(estuary_compare estuary_np1 estuary_upto15_np3)
# The programs run the example to its end: initialisation, every step, finalisation.
if(TARGET orvane_nc AND TARGET orvane_plain)
  orvane_stage_case(orvane_nc_np2    2 estuary_run    "exit 0" $<TARGET_FILE:orvane_nc>)
  orvane_stage_case(orvane_plain_np2 2 estuary_run    "exit 0" $<TARGET_FILE:orvane_plain>)
endif()
# The probe runs steps: step 2 up to its prologue, the same on 1 and 3 processes (the
# partitioner's owners and an injected table).
orvane_stage_case(steps_np1         1 estuary_steps  "exit 0" ${stage_probe} --steps 2 --through 3)
orvane_stage_case(steps_np3         3 estuary_steps  "exit 0" ${stage_probe} --steps 2 --through 3)
orvane_stage_compare(steps_compare steps_np1 steps_np3)
orvane_stage_case(steps_owners_np3  3 estuary_steps_owners "exit 0"
                  ${stage_probe} --steps 2 --through 3)
orvane_stage_compare(steps_owners_compare steps_np1 steps_owners_np3)
# Stage 1: the run files, replacing those of an earlier run.
orvane_stage_case(run_files_np1     1 old_run_files  "exit 0" ${stage_probe} --upto 1)
orvane_stage_case(run_files_np3     3 old_run_files  "exit 0" ${stage_probe} --upto 1)
orvane_stage_case(no_outputs_np1    1 no_outputs     "INIT: cannot create file outputs/nonfatal_{rank4}"
                  ${stage_probe} --upto 1)
orvane_stage_case(no_outputs_np3    3 no_outputs     "INIT: cannot create file outputs/nonfatal_{rank4}"
                  ${stage_probe} --upto 1)
# The probe's options.
orvane_stage_case(probe_keep_np1    1 only_lfdb      "exit 0" ${stage_probe} --upto 1 --arrays lfdb)
orvane_stage_case(probe_unknown_np1 1 estuary        "early: state_probe: unknown name: nosuch"
                  ${stage_probe} --arrays lfdb,nosuch)
orvane_stage_case(probe_upto_np1    1 estuary
                  "early: state_probe: --upto takes a stage from 1 to 15"
                  ${stage_probe} --upto 16)

# Stage 1 leaves the same run-wide state on 1 and 3 processes.
orvane_stage_compare(run_files_compare run_files_np1 run_files_np3)

# Stage 2: the run parameters of the example, the same on 1 and 3 processes; a wrong key
# stops every process.
orvane_stage_case(params_np1        1 estuary        "exit 0" ${stage_probe} --upto 2)
orvane_stage_case(params_np3        3 estuary        "exit 0" ${stage_probe} --upto 2)
orvane_stage_case(params_bad_np3    3 estuary@h0=0   "h0 must be positive" ${stage_probe} --upto 2)
orvane_stage_case(params_missing_np3 3 estuary@ihfskip= " Failed to find parameter:ihfskip"
                  ${stage_probe} --upto 2)
orvane_stage_compare(params_compare params_np1 params_np3)

# Stages 3 to 6: the grid, the model state and the geometry of the example and of a mixed
# channel in metres and in longitude/latitude, the same on 1 and 3 processes with injected
# owners and with the partitioner.
orvane_stage_case(grid_estuary_np1  1 estuary        "exit 0" ${stage_probe} --upto 6)
orvane_stage_case(grid_estuary_np3  3 estuary        "exit 0" ${stage_probe} --upto 6)
foreach(units m ll)
  orvane_stage_case(grid_${units}_np1 1 mixed_${units} "exit 0" ${stage_probe} --upto 6)
  orvane_stage_case(grid_${units}_np3 3 mixed_${units} "exit 0" ${stage_probe} --upto 6)
  orvane_stage_case(grid_${units}_owners_np3 3 mixed_${units}_owners "exit 0"
                    ${stage_probe} --upto 6)
endforeach()
foreach(pair estuary_np1:estuary_np3 m_np1:m_np3 m_np1:m_owners_np3 ll_np1:ll_np3
             ll_np1:ll_owners_np3)
  string(REPLACE ":" ";" runs ${pair})
  list(GET runs 0 a)
  list(GET runs 1 b)
  orvane_stage_compare(grid_compare_${a}_${b} grid_${a} grid_${b})
endforeach()
# The first Z level is checked against each process's own deepest node: only rank 2 stops.
orvane_stage_case(grid_deep_on_rank2_np3 3 deep_on_rank2
                  " 1st z-level must be below max. depth: 10" ${stage_probe} --upto 6)

# Stages 7 to 9: boundary conditions, histories and sources, the same on 1 and 3 processes
# (owners cutting every boundary); a history too short stops every process.
orvane_stage_case(bnd_np1           1 bnd            "exit 0" ${stage_probe} --upto 9)
orvane_stage_case(bnd_owners_np3    3 bnd_owners     "exit 0" ${stage_probe} --upto 9)
orvane_stage_compare(bnd_compare bnd_np1 bnd_owners_np3)
orvane_stage_case(bnd_estuary_np1   1 estuary        "exit 0" ${stage_probe} --upto 9)
orvane_stage_case(bnd_estuary_np3   3 estuary        "exit 0" ${stage_probe} --upto 9)
orvane_stage_compare(bnd_estuary_compare bnd_estuary_np1 bnd_estuary_np3)
orvane_stage_case(bnd_short_elev_np3 3 bnd_short_elev
                  " INIT: elev.th record 2: end of file after line 1" ${stage_probe} --upto 9)

# Stages 10 to 13: every property file on a channel, the same on 1 and 3 processes (owners
# cutting every boundary), the side-neighbour table too; a file one line short stops every
# process; a pre-processing run ends after the side neighbours; the ends of stages 12 and 13;
# the Kriging matrices, not built yet, stop only when asked for (the stations: at the end).
orvane_stage_case(props_np1         1 props          "exit 0" ${stage_probe} --upto 11)
orvane_stage_case(props_owners_np3  3 props_owners   "exit 0" ${stage_probe} --upto 11)
orvane_stage_compare(props_compare props_np1 props_owners_np3)
add_test(NAME stage_props_pairs
         COMMAND stage_setup pairs ${CMAKE_CURRENT_BINARY_DIR}/run/stage_props_np1
                 ${CMAKE_CURRENT_BINARY_DIR}/run/stage_props_owners_np3)
set_tests_properties(stage_props_pairs PROPERTIES
                     FIXTURES_REQUIRED "stage_props_np1;stage_props_owners_np3")
orvane_stage_case(props_short_np3   3 props_short
                  " INIT: diffmin.gr3: end of file after line 37" ${stage_probe} --upto 11)
orvane_stage_case(pre_np1           1 estuary_pre    "exit 0" ${stage_probe})
orvane_stage_case(upto13_np1        1 estuary_upto13 "exit 0" ${stage_probe} --upto 13)
orvane_stage_case(upto13_np3        3 estuary_upto13 "exit 0" ${stage_probe} --upto 13)

# Stage 13: a Kriging matrix for every element, the neighbourhoods (global nodes) and the
# inverses the same on 1 and 3 processes (owners cutting every boundary), bit for bit.
orvane_stage_case(krig_np1          1 krig           "exit 0"
                  ${stage_probe} --upto 13 --arrays kr_nodes,kr_sum)
orvane_stage_case(krig_owners_np3   3 krig_owners    "exit 0"
                  ${stage_probe} --upto 13 --arrays kr_nodes,kr_sum)
orvane_stage_compare(krig_compare krig_np1 krig_owners_np3)

# Stage 15 on thirteen processes: rank 12's grid description (outputs/local_to_global_0012).
if(TARGET orvane_tests_hydro)
  orvane_mpi_test(hydro_init_output_np13 orvane_tests_hydro 13 --gtest_filter=InitOutput.Rank12*)
endif()

# Stages 4 to 9 (forcing, histories, open-boundary velocities, drag) through five steps, the same
# on 1 and 3 processes: the values each process computes by itself exactly, the boundary
# cross-sections and velocities, sums over processes, to rounding.
function(orvane_stage_compare_tol name a b tol)
  add_test(NAME stage_${name}
           COMMAND state_compare ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${a}
                   ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${b} ${tol})
  set_tests_properties(stage_${name} PROPERTIES FIXTURES_REQUIRED "stage_${a};stage_${b}")
endfunction()
set(forcing_exact tau,etp,eth_all,qthcon,uthnd,vsource_e,msource,cdp,cd,windx,pr,wtime1,wtime2)
set(forcing_sums carea,clen,uth,vth)
foreach(part exact sums)
  orvane_stage_case(forcing_${part}_np1 1 forcing "exit 0"
                    ${stage_probe} --steps 5 --through 9 --arrays ${forcing_${part}})
  orvane_stage_case(forcing_${part}_owners_np3 3 forcing_owners "exit 0"
                    ${stage_probe} --steps 5 --through 9 --arrays ${forcing_${part}})
endforeach()
orvane_stage_compare(forcing_exact_compare forcing_exact_np1 forcing_exact_owners_np3)
orvane_stage_compare_tol(forcing_sums_compare forcing_sums_np1 forcing_sums_owners_np3 1e-14)

# The probe's start flows: a solid-body rotation at every node of a basin on three processes
# with an owner table; an unknown flow stops before the run files.
orvane_stage_case(flow_rotation_np3 3 flow_rotation "exit 0"
                  ${stage_probe} --flow rotation:0.001 --arrays uu2,vv2,su2,sv2)
orvane_stage_case(probe_flow_np1    1 estuary
                  "early: state_probe: --flow takes rotation:W, shear:W or linear:A,B"
                  ${stage_probe} --flow spin:1)

# Stages 10 and 11 (turbulence closure, horizontal viscosity) through three steps of a sheared
# start flow over a stratified basin, the same on 1 and 3 processes (owner table) to 1e-12.
set(closure_fields dfv,dfh,q2,xl,d2uv)
orvane_stage_case(closure_np1        1 closure_steps "exit 0"
                  ${stage_probe} --steps 3 --through 11 --flow shear:1e-3 --arrays ${closure_fields})
orvane_stage_case(closure_owners_np3 3 closure_steps_owners "exit 0"
                  ${stage_probe} --steps 3 --through 11 --flow shear:1e-3 --arrays ${closure_fields})
orvane_stage_compare_tol(closure_compare closure_np1 closure_owners_np3 1e-12)

# Stage 12 (momentum advection). Linear flows u = alpha (x - 1013.7) on the closure basin, one
# row of sub-steps each (stage_setup's table): every foot against the closed form of its Euler
# sub-steps, slow sides and mode 0 keeping the start velocity, on 1 process and on 3 whose
# owners make feet cross one and two interfaces.
set(advect_linear_flows -17.2329,0.017 -50.685,0.05 -31.4247,0.031 -0.10137,1e-4
    -17.2329,0.017 -17.2329,0.017)
set(advect_linear_fields sdbt,swild98,su2,xcj,isdel,xctr)
set(row 0)
foreach(flow IN LISTS advect_linear_flows)
  math(EXPR row "${row} + 1")
  orvane_stage_case(advect_linear_${row}_np1 1 advect_linear_${row} "exit 0" ${stage_probe}
                    --steps 1 --through 12 --flow linear:${flow} --arrays ${advect_linear_fields})
  orvane_stage_case(advect_linear_${row}_owners_np3 3 advect_linear_${row}_owners "exit 0"
                    ${stage_probe} --steps 1 --through 12 --flow linear:${flow}
                    --arrays ${advect_linear_fields})
endforeach()
# A rotation through three steps, the same on 1 and 3 processes to 1e-12: backtracking with
# linear interpolation at the feet, with ELAD, and the Eulerian form; the run log lines of each.
foreach(variant m0 elad euler)
  orvane_stage_case(advect_rot_${variant}_np1 1 advect_rot_${variant} "exit 0" ${stage_probe}
                    --steps 3 --through 12 --flow rotation:1e-3 --arrays sdbt,bcc)
  orvane_stage_case(advect_rot_${variant}_owners_np3 3 advect_rot_${variant}_owners "exit 0"
                    ${stage_probe} --steps 3 --through 12 --flow rotation:1e-3 --arrays sdbt,bcc)
  orvane_stage_compare_tol(advect_rot_${variant}_compare advect_rot_${variant}_np1
                           advect_rot_${variant}_owners_np3 1e-12)
endforeach()
# More handed-on trajectories than the record list holds stops the run.
orvane_stage_case(advect_mxnbt_np3 3 advect_rot_mxnbt_owners "MAIN: nbtrk > mxnbt" ${stage_probe}
                  --steps 1 --through 12 --flow rotation:1e-3)

# Stage 13 (baroclinic force and elevation equation). Temperature linear in x on a closed
# channel with a sloping bed under a linear equation of state: away from the end walls the
# density gradient and its integral bcc from the surface (stage_setup's check), the same on 1
# and 3 processes to 1e-12. A non-hydrostatic run on triangles and quadrilaterals stops in
# the gradient of qnon at its first step.
set(elev_fields dr_dxy,expl_uv,bcc,hhat,uvint,eta_bcval,eta_bcflag,eta_rhs,xcj,zs)
orvane_stage_case(baroclinic_np1 1 baroclinic "exit 0" ${stage_probe} --steps 1 --through 13
                  --arrays ${elev_fields})
orvane_stage_case(baroclinic_owners_np3 3 baroclinic_owners "exit 0" ${stage_probe} --steps 1
                  --through 13 --arrays ${elev_fields})
orvane_stage_compare_tol(baroclinic_compare baroclinic_np1 baroclinic_owners_np3 1e-12)
if(TARGET orvane_nc)
  orvane_stage_case(nonhydro_mixed_np1 1 nonhydro_mixed
                    " hgrad_nodes: quadrilateral element not supported:           1"
                    $<TARGET_FILE:orvane_nc>)
endif()

# Kriged feet (stage 13's matrices in stage 12): the first linear flow of the rows above on the
# example's mesh in cells of 1 m at the origin, every foot against its closed form; Kriging at
# every foot on 1 process, and away from the interfaces on 1 and on 3 processes, the same to
# 1e-12 (a foot in a ghost Kriging element is traced a little further by its owner).
set(krig_feet_flow linear:-0.104329,0.017)
orvane_stage_case(krig_feet_np1     1 krig_feet      "exit 0" ${stage_probe}
                  --steps 1 --through 12 --flow ${krig_feet_flow} --arrays ${advect_linear_fields})
orvane_stage_case(krig_feet_inner_np1 1 krig_feet_inner "exit 0" ${stage_probe}
                  --steps 1 --through 12 --flow ${krig_feet_flow} --arrays ${advect_linear_fields})
orvane_stage_case(krig_feet_inner_owners_np3 3 krig_feet_inner_owners "exit 0" ${stage_probe}
                  --steps 1 --through 12 --flow ${krig_feet_flow} --arrays ${advect_linear_fields})
orvane_stage_compare_tol(krig_feet_compare krig_feet_inner_np1 krig_feet_inner_owners_np3 1e-12)

# Stage 12, the stations of the example: located the same on 1 and 3 processes, one outside the
# grid, the nine files created; a hot start keeping its outputs (ihot 2) opens the files of the
# earlier run for update, and stops every process when one is missing.
orvane_stage_case(stations_np1      1 stations       "exit 0" ${stage_probe} --upto 15)
orvane_stage_case(stations_np3      3 stations       "exit 0" ${stage_probe} --upto 15)
add_test(NAME stage_stations_pairs
         COMMAND stage_setup station_pairs ${CMAKE_CURRENT_BINARY_DIR}/run/stage_stations_np1
                 ${CMAKE_CURRENT_BINARY_DIR}/run/stage_stations_np3)
set_tests_properties(stage_stations_pairs PROPERTIES
                     FIXTURES_REQUIRED "stage_stations_np1;stage_stations_np3")
orvane_stage_case(stations_hot_np3  3 stations_hot   "exit 0" ${stage_probe} --upto 12)
orvane_stage_case(stations_hot_missing_np3 3 stations_hot_missing
                  "INIT: cannot open file outputs/staout_4" ${stage_probe} --upto 12)

# Stages 14 and 16 (elevation solve, momentum, vertical velocity), through the probe with
# --levels: lakes at rest stay at rest (by backtracking, in Eulerian form, stratified); a
# standing wave keeps its period, energy and volume over five periods and damps as the theta
# scheme does with theta 0.6; with the filter, 3 processes cutting across the wave give the
# 1-process fields. A zero solver log interval stops at the first solve; a non-hydrostatic run
# on triangles reaches the correction's stage.
set(dyn_fields eta2,su2,sv2,we)
orvane_stage_case(probe_levels_np1 1 estuary
                  "early: state_probe: --levels needs --steps and --through below 18"
                  ${stage_probe} --levels --steps 1 --through 18)
orvane_stage_case(probe_every_np1 1 estuary "early: state_probe: --every needs --steps"
                  ${stage_probe} --every 2)
orvane_stage_case(lake_rest_np1 1 lake_rest "exit 0" ${stage_probe} --levels --steps 50
                  --through 16 --arrays ${dyn_fields})
orvane_stage_case(lake_rest_euler_np3 3 lake_rest_euler "exit 0" ${stage_probe} --levels
                  --steps 50 --through 16 --arrays ${dyn_fields})
orvane_stage_case(lake_strat_np2 2 lake_strat "exit 0" ${stage_probe} --levels --steps 50
                  --through 16 --arrays ${dyn_fields})
orvane_stage_case(wave_np1 1 wave "exit 0" ${stage_probe} --levels --steps 500 --through 16
                  --every 1 --arrays eta2,su2,sv2,zs,isdel)
orvane_stage_case(wave_theta06_np1 1 wave_theta06 "exit 0" ${stage_probe} --levels --steps 100
                  --through 16 --arrays eta2)
orvane_stage_case(wave_filter_np1 1 wave_filter "exit 0" ${stage_probe} --levels --steps 50
                  --through 16 --every 10 --arrays ${dyn_fields})
orvane_stage_case(wave_filter_owners_np3 3 wave_filter_owners "exit 0" ${stage_probe} --levels
                  --steps 50 --through 16 --every 10 --arrays ${dyn_fields})
orvane_stage_compare_tol(wave_filter_compare wave_filter_np1 wave_filter_owners_np3 1e-9)
orvane_stage_case(jcg_log_zero_np2 2 estuary@slvr_output_spool=0
                  " JCG: log interval (slvr_output_spool) must be >= 1:           0"
                  ${stage_probe} --steps 1)

# Non-hydrostatic correction: a standing wave with kH = pi/2 in a closed basin (stage_setup's
# nhwave set-ups). Its period is the dispersive one with the correction (theta 0.5 over 2.2
# periods, theta 0.6 over 3.3 with the amplitude bounded) and the shallow-water one without
# (stage_setup's check); 3 processes equal 1 after 20 steps;
# with every node marked hydrostatic the run is the hydrostatic one; per-node levels are refused.
set(nh_probe ${stage_probe} --levels --through 16)
orvane_stage_case(nhwave_long_np1    1 nhwave_long    "exit 0" ${nh_probe} --steps 220 --every 1
                  --arrays eta2,qnon,qhat)
orvane_stage_case(nhwave_theta06_long_np1 1 nhwave_theta06_long "exit 0" ${nh_probe} --steps 330
                  --every 1 --arrays eta2,qnon,qhat)
# Some 60 s each on an idle machine, mostly the pressure solves; six times that on a loaded one.
set_tests_properties(stage_nhwave_long_np1 stage_nhwave_theta06_long_np1 PROPERTIES TIMEOUT 1200)
orvane_stage_case(nhwave_hs_long_np1 1 nhwave_hs_long "exit 0" ${nh_probe} --steps 330 --every 1
                  --arrays eta2)
orvane_stage_case(nhwave_np1         1 nhwave         "exit 0" ${nh_probe} --steps 20
                  --arrays qnon,su2,we)
orvane_stage_case(nhwave_owners_np3  3 nhwave_owners  "exit 0" ${nh_probe} --steps 20
                  --arrays qnon,su2,we)
orvane_stage_compare_tol(nhwave_compare nhwave_np1 nhwave_owners_np3 1e-9)
set(nh_hydro_fields eta2,su2,sv2,we,qnon)
orvane_stage_case(nhwave_allhydro_np1 1 nhwave_allhydro "exit 0" ${nh_probe} --steps 20 --every 1
                  --arrays ${nh_hydro_fields})
orvane_stage_case(nhwave_hs_np1      1 nhwave_hs      "exit 0" ${nh_probe} --steps 20 --every 1
                  --arrays ${nh_hydro_fields})
orvane_stage_compare_tol(nhwave_allhydro_compare nhwave_allhydro_np1 nhwave_hs_np1 1e-12)
# The program runs a non-hydrostatic set-up (the example's inputs on a closed channel of
# triangles) to its end.
if(TARGET orvane_nc)
  orvane_stage_case(nonhydro_tri_np1 1 nonhydro_tri "exit 0" $<TARGET_FILE:orvane_nc>)
endif()
orvane_stage_case(nhwave_strip_np1   1 nhwave_strip   "exit 0" ${nh_probe} --steps 5)
orvane_stage_case(nhwave_sigma_np1   1 nhwave_sigma
                  " STEP: nonhydro needs ivcor=2, triangles and thetai>0:           1 F 0.5" ${nh_probe} --steps 1)

# Hydraulic structures: the example with a weir across the channel through the initialisation
# (node marks, flow direction, reference-node tables) and through three steps of structure
# flows, elevation solve and momentum, the same on 1 and 3 processes (owner table).
set(weir_fields dir_block,isblock_nd,q_block,vnth_block,isblock_el,isblock_sd,eta2,su2,sv2)
orvane_stage_case(weir_np1         1 weir        "exit 0" ${stage_probe} --upto 15)
orvane_stage_case(weir_owners_np3  3 weir_owners "exit 0" ${stage_probe} --upto 15)
orvane_stage_compare(weir_compare weir_np1 weir_owners_np3)
orvane_stage_case(weir_step_np1        1 weir        "exit 0" ${stage_probe} --steps 3
                  --through 14 --arrays ${weir_fields})
orvane_stage_case(weir_step_owners_np3 3 weir_owners "exit 0" ${stage_probe} --steps 3
                  --through 14 --arrays ${weir_fields})
orvane_stage_compare_tol(weir_step_compare weir_step_np1 weir_step_owners_np3 1e-12)

# Stages 17 and 18 (tracers, levels, conservation files). A closed channel of triangles and
# quadrilaterals over a sloping bed, its surface tilted, temperature stratified and salinity
# uniform, 20 steps through stage 18 on 1 and 3 processes (owner table): after stage 16 of
# every step the fluxes handed to the transport balance in every wet prism (--handover). Each
# run's salt total keeps to 1e-12 relative over the 20 steps: a uniform tracer stays uniform
# through every phase of the transport and the closed basin keeps its volume to the solver's
# round-off, so its total moves by round-off only (stage_setup totals prints the drift of every
# tracer; the stratified temperature's is not round-off, as each transport phase balances only
# its own fluxes and the inventory uses stage 18's levels).
set(tracer_fields tr_nd,prho,dav,dav_max,tr_el,erho,difnum_max_l2,handover_imbalance)
set(tracer_run --steps 20 --through 18 --handover --arrays ${tracer_fields})
orvane_stage_case(tracer_closed_np1 1 tracer_closed "exit 0" ${stage_probe} ${tracer_run})
orvane_stage_case(tracer_closed_owners_np3 3 tracer_closed_owners "exit 0" ${stage_probe}
                  ${tracer_run})
foreach(run tracer_closed_np1 tracer_closed_owners_np3)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/run/stage_${run})
  add_test(NAME stage_${run}_salt COMMAND stage_setup totals ${dir} ${dir} 0 1e-12)
  set_tests_properties(stage_${run}_salt PROPERTIES FIXTURES_REQUIRED stage_${run})
endforeach()
# The two runs above are not compared with each other: the vertical phase's time limiter takes
# its full value whenever a face's time ratio is positive, and a prism that the solve leaves
# unchanged up to one rounding (the surface prism behind a fully limited inflow) gives that
# ratio the sign of the rounding, so round-off of the elevation solve, which depends on the
# partition, moves temperature by about 1e-4 relative. With every element upwind the channel
# gives the same prism and nodal tracers and densities on 1 and 3 processes (1e-12 of each
# field's largest value, 20 steps) and the same three conservation files (1e-10 relative).
set(tracer_upwind_run --steps 20 --through 18 --handover --arrays tr_nd,prho,tr_el,erho,difnum_max_l2)
orvane_stage_case(tracer_closed_upwind_np1 1 tracer_closed_upwind "exit 0" ${stage_probe}
                  ${tracer_upwind_run})
orvane_stage_case(tracer_closed_upwind_owners_np3 3 tracer_closed_upwind_owners "exit 0"
                  ${stage_probe} ${tracer_upwind_run})
orvane_stage_compare_tol(tracer_closed_upwind_compare tracer_closed_upwind_np1
                         tracer_closed_upwind_owners_np3 1e-12)
set(upwind_runs ${CMAKE_CURRENT_BINARY_DIR}/run/stage_tracer_closed_upwind_np1
                ${CMAKE_CURRENT_BINARY_DIR}/run/stage_tracer_closed_upwind_owners_np3)
add_test(NAME stage_tracer_closed_upwind_totals COMMAND stage_setup totals ${upwind_runs} 1e-10)
set_tests_properties(stage_tracer_closed_upwind_totals PROPERTIES FIXTURES_REQUIRED
                     "stage_tracer_closed_upwind_np1;stage_tracer_closed_upwind_owners_np3")
# A channel of triangles whose shallow end dries and re-wets: 20 steps with levels0 and with
# levels1 leave no dry side between two wet elements for the transport.
foreach(v 0 1)
  orvane_stage_case(tracer_drying${v}_np3 3 tracer_drying${v} "exit 0" ${stage_probe} ${tracer_run})
endforeach()
# 1 against 3 processes on a channel with two point sources and flux regions whose boundaries
# are process interfaces: three steps through stage 18 give the same nodal tracers, densities
# and depth-averaged velocities, and the same three conservation files.
set(tracer_sources_run --steps 3 --through 18 --arrays tr_nd,prho,dav,dav_max,tr_el,erho)
orvane_stage_case(tracer_sources_np1 1 tracer_sources "exit 0" ${stage_probe} ${tracer_sources_run})
orvane_stage_case(tracer_sources_owners_np3 3 tracer_sources_owners "exit 0" ${stage_probe}
                  ${tracer_sources_run})
orvane_stage_compare_tol(tracer_sources_compare tracer_sources_np1 tracer_sources_owners_np3 1e-12)
add_test(NAME stage_tracer_sources_totals
         COMMAND stage_setup totals ${CMAKE_CURRENT_BINARY_DIR}/run/stage_tracer_sources_np1
                 ${CMAKE_CURRENT_BINARY_DIR}/run/stage_tracer_sources_owners_np3 1e-12)
set_tests_properties(stage_tracer_sources_totals PROPERTIES
                     FIXTURES_REQUIRED "stage_tracer_sources_np1;stage_tracer_sources_owners_np3")

# ---------------------------------------------------------------- restart files
# The example with restart files every 144 of its 432 steps, on three processes: every process
# writes at steps 144, 288 and 432, combine_hotstart of step 144 gives a hotstart.in of the
# size of its records for the example's counts, and a run hot started from it continues the
# first run exactly.
if(TARGET orvane_plain AND TARGET combine_hotstart)
  orvane_stage_case(restart_np3 3 estuary "exit 0" $<TARGET_FILE:orvane_plain>)
  add_test(NAME stage_restart_combine_np3
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/stages/check_restart_combine.sh
                   ${CMAKE_CURRENT_BINARY_DIR}/run/stage_restart_np3 3
                   $<TARGET_FILE:combine_hotstart> 144 288 432)
  set_tests_properties(stage_restart_combine_np3 PROPERTIES TIMEOUT 60
                       FIXTURES_REQUIRED stage_restart_np3 FIXTURES_SETUP stage_restart_combine_np3)
  # Hot started from that file, the run writes the same restart files at steps 288 and 432.
  add_test(NAME stage_restart_continue_np3
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/stages/check_restart_continue.sh
                   ${CMAKE_CURRENT_BINARY_DIR}/run/stage_restart_np3 3 "288 432"
                   $<TARGET_FILE:orvane_plain> ${ORVANE_MPIEXEC})
  set_tests_properties(stage_restart_continue_np3 PROPERTIES TIMEOUT 120 PROCESSORS 3
                       FIXTURES_REQUIRED "stage_restart_np3;stage_restart_combine_np3")
endif()

# ---------------------------------------------------------------- hot start
# hotstart_write writes the example's hotstart.in by formula while the set-up is written.
if(TARGET hotstart_write)
  target_compile_definitions(stage_setup PRIVATE
                             ORVANE_HOTSTART_WRITE="$<TARGET_FILE:hotstart_write>")
  add_dependencies(stage_setup hotstart_write)
  # ihot 2 on 1 and 3 processes: every held entity holds the file's values (q2 and xl raised
  # to their bounds, the example's closure being the two-equation one) after stage 14, in any
  # record order, and the two runs agree; after stage 15 the files of stack 7 are open and the
  # first step is 37. ihot 1: time and step 0, stack 1.
  orvane_stage_case(hot2_np1              1 hot2                 "exit 0" ${stage_probe} --upto 14)
  orvane_stage_case(hot2_owners_np3       3 hot2_owners          "exit 0" ${stage_probe} --upto 14)
  orvane_stage_case(hot2_desc_owners_np3  3 hot2_desc_owners     "exit 0" ${stage_probe} --upto 14)
  orvane_stage_case(hot2_shuffled_owners_np3 3 hot2_shuffled_owners "exit 0"
                    ${stage_probe} --upto 14)
  orvane_stage_compare(hot2_compare hot2_np1 hot2_owners_np3)
  orvane_stage_compare(hot2_order_compare hot2_owners_np3 hot2_shuffled_owners_np3)
  orvane_stage_case(hot2_run_owners_np3   3 hot2_owners          "exit 0" ${stage_probe})
  orvane_stage_case(hot1_run_np2          2 hot1                 "exit 0" ${stage_probe})
  # Each refusal stops every process with its text.
  foreach(row "range;2;INIT: hotstart.in group 2 record 1: element 321 outside 1..320"
              "range;5;INIT: hotstart.in group 5 record 1: node 206 outside 1..205"
              "repeat;3;INIT: hotstart.in group 3 record 2: side 1 given twice"
              "repeat;5;INIT: hotstart.in group 5 record 4: node 1 given twice"
              "repeat;6;INIT: hotstart.in group 6 record 2: element 1 given twice"
              "marker;4;INIT: hotstart.in group 4 record 1: record length 1064 where 1056 bytes are expected"
              "cut;6;INIT: hotstart.in group 6 record 320: short read")
    list(GET row 0 fault)
    list(GET row 1 group)
    list(GET row 2 text)
    orvane_stage_case(hot_fault_${fault}_${group}_np3 3 hot_fault_${fault}_${group}_owners
                      "${text}" ${stage_probe} --upto 14)
  endforeach()
  orvane_stage_case(hot_missing_np2 2 hot_missing "INIT: hotstart.in: cannot open"
                    ${stage_probe} --upto 14)
endif()
# The example's state after step 36, written by the test routine with stack 2, restarted with
# ihot 2 on 2 processes by both programs, which run to the end.
orvane_stage_case(hot_example_np2 2 estuary "exit 0" ${stage_probe} --steps 36 --hotstart 2
                  --arrays eta2)
if(TARGET orvane_nc AND TARGET orvane_plain)
  foreach(program orvane_nc orvane_plain)
    orvane_stage_case(hot_restart_${program}_np2 2 hot_restart "exit 0" $<TARGET_FILE:${program}>)
    set_tests_properties(stage_hot_restart_${program}_np2 PROPERTIES
                         FIXTURES_REQUIRED stage_hot_example_np2)
  endforeach()
endif()
