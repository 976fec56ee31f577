# Sources compiled once per program rather than into the shared library.

# Tracer transport: built twice, with van Leer's flux limiter for orvane_nc and Superbee for
# orvane_plain. Object libraries, so that a program linking one gets its objects ahead of
# orvane_core whatever the order of the static libraries.
set(ORVANE_TRANSPORT_SOURCES Hydro/transport_TVD.cpp Hydro/transport_TVD_imp.cpp)
list(APPEND ORVANE_VARIANT_SOURCES ${ORVANE_TRANSPORT_SOURCES})
list(TRANSFORM ORVANE_TRANSPORT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
foreach(variant nc plain)
  add_library(orvane_transport_${variant} OBJECT ${ORVANE_TRANSPORT_SOURCES})
  target_link_libraries(orvane_transport_${variant} PUBLIC orvane_core)
endforeach()
target_compile_definitions(orvane_transport_plain PUBLIC ORVANE_FLUX_LIMITER_SUPERBEE)

# The program entry: compiled into each program (cmake/programs.cmake), kept out of
# orvane_core so that the test executables can bring their own MPI main.
list(APPEND ORVANE_MAIN_SOURCES Core/main.cpp)

# NetCDF readers: orvane_nc only, the one target set linking NetCDF-C. An object library, so
# that every target naming it gets its objects (the program, the NetCDF tests and their case
# program, the sflux benchmarks); the sources stay out of the orvane_core glob.
set(ORVANE_NETCDF_READER_SOURCES Hydro/netcdf_io.cpp Hydro/netcdf_io_grid.cpp)
# sflux forcing values: retrieval, blending and getters; bulk air-sea fluxes.
list(APPEND ORVANE_NETCDF_READER_SOURCES Hydro/sflux_subs.cpp)
list(APPEND ORVANE_NETCDF_READER_SOURCES Hydro/bulk_fluxes.cpp)
list(APPEND ORVANE_NETCDF_READER_SOURCES Hydro/cf_calendar.cpp)
list(APPEND ORVANE_NETCDF_READER_SOURCES Hydro/cf_variables.cpp)
list(APPEND ORVANE_NC_ONLY_SOURCES ${ORVANE_NETCDF_READER_SOURCES})
list(TRANSFORM ORVANE_NETCDF_READER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(orvane_netcdf_readers OBJECT ${ORVANE_NETCDF_READER_SOURCES})
target_include_directories(orvane_netcdf_readers PUBLIC ${NETCDF_INCLUDE_DIR})
target_link_libraries(orvane_netcdf_readers PUBLIC orvane_core ${NETCDF_LIBRARY})

# Assertion helpers: orvane_plain only, called by nothing in the model. An object library, so
# that its objects reach the program and the assertion tests even though nothing calls them
# (a linker drops uncalled members of a static archive).
set(ORVANE_ASSERT_SOURCES Core/assert_helpers.cpp)
list(APPEND ORVANE_PLAIN_ONLY_SOURCES ${ORVANE_ASSERT_SOURCES})
list(TRANSFORM ORVANE_ASSERT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(orvane_assert_helpers OBJECT ${ORVANE_ASSERT_SOURCES})
target_link_libraries(orvane_assert_helpers PUBLIC orvane_core)
