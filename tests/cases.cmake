# Real fatal stops: lines, fatal_errors.11 and a nonzero exit of mpiexec.
# The stop of `case` by `rank` of the program `target`, run on np processes.
function(orvane_abort_case_of target name np case rank want_out want_fatal)
  add_test(NAME abort_${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_abort_case.sh $<TARGET_FILE:${target}>
                   ${np} ${case} ${rank} "${want_out}" "${want_fatal}" ${ORVANE_MPIEXEC})
  set_tests_properties(abort_${name} PROPERTIES TIMEOUT 120 PROCESSORS ${np})
endfunction()
function(orvane_abort_case name np case rank want_out want_fatal)
  orvane_abort_case_of(abort_case ${name} ${np} ${case} ${rank} "${want_out}" "${want_fatal}")
endfunction()

set(mpi_other_line "")
orvane_abort_case(fixed_rank0 2 fixed 0 "   0: ABORT: STEP: fixed text" "   0: ABORT: STEP: fixed text")
orvane_abort_case(fixed_rank1 2 fixed 1 "   1: ABORT: STEP: fixed text" "")
orvane_abort_case(composed_rank0 3 composed 0 "   0: ABORT:  Wrong kz:           7"
                  "   0: ABORT:  Wrong kz:           7")
orvane_abort_case(composed_rank1 3 composed 1 "   1: ABORT:  Wrong kz:           7" "")
orvane_abort_case(status0_rank0 2 status0 0 "   0: ABORT: STEP: zero status" "   0: ABORT: STEP: zero status")
orvane_abort_case(status_rank1 2 status 1 "   1: ABORT: MPI_Isend" "")
orvane_abort_case(status_rank0 2 status 0 "   0: ABORT: MPI_Isend"
                  "   0: ABORT: MPI_Isend\n   0: MPI ERROR: MPI_ERR_OTHER: known error not in list")
orvane_abort_case(statusonly_rank0 1 statusonly 0 "   0: MPI ERROR: MPI_ERR_OTHER: known error not in list"
                  "   0: MPI ERROR: MPI_ERR_OTHER: known error not in list")
orvane_abort_case(none_rank0 2 none 0 "" "")
orvane_abort_case(none_rank1 2 none 1 "" "")

# ---------------------------------------------------------------- backtracking
# A trajectory record handed to a process that is not a neighbour stops every process.
orvane_abort_case_of(bt_abort_case bt_non_neighbor 3 non_neighbor 0
                     "   0: ABORT:  INTER_BTRACK: bt to non-neighbor!           2"
                     "   0: ABORT:  INTER_BTRACK: bt to non-neighbor!           2")
