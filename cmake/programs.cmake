# The two programs: the program entry, the shared library, the program's transport variant
# and the sources only it holds (NetCDF readers for orvane_nc, assertion helpers for
# orvane_plain).
list(TRANSFORM ORVANE_MAIN_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE orvane_entry)
foreach(variant nc plain)
  add_executable(orvane_${variant} ${orvane_entry})
  target_link_libraries(orvane_${variant} PRIVATE orvane_transport_${variant} orvane_core)
  # Each program's own sources come from their object libraries.
  if(variant STREQUAL "nc")
    target_link_libraries(orvane_nc PRIVATE orvane_netcdf_readers)
  else()
    target_link_libraries(orvane_plain PRIVATE orvane_assert_helpers)
  endif()
endforeach()
