# The two programs: the program entry, the shared library, the program's transport variant
# and the sources only it holds (NetCDF readers for orvane_nc, assertion helpers for
# orvane_plain).
list(TRANSFORM ORVANE_MAIN_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE orvane_entry)
foreach(variant nc plain)
  string(TOUPPER ${variant} upper)
  list(TRANSFORM ORVANE_${upper}_ONLY_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/
       OUTPUT_VARIABLE orvane_own)
  if(variant STREQUAL "nc")
    set(orvane_own "")  # the NetCDF readers come from their object library
  endif()
  add_executable(orvane_${variant} ${orvane_entry} ${orvane_own})
  target_link_libraries(orvane_${variant} PRIVATE orvane_transport_${variant} orvane_core)
  if(variant STREQUAL "nc")
    target_link_libraries(orvane_nc PRIVATE orvane_netcdf_readers)
  endif()
endforeach()
