// Real exits of the assertion helpers, one case per argument: "serial" (a fatal serial
// failure under MPI), "parallel" (a fatal parallel failure of rank 1), "nompi" (a parallel
// check before MPI is started), "finalised" (a parallel check after MPI is stopped).
#include <string>

#include "Core/assert_helpers.h"
#include "Core/orvane_msgp.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "nompi") orvane::assert_equal_int(1, 1, "case.cpp", 1, true, true);
  orvane_msgp::parallel_init();
  if (what == "serial") orvane::assert_equal_int(1, 2, "case.cpp", 2, false, true);
  if (what == "parallel")
    orvane::assert_equal_int(orvane_msgp::myrank == 1 ? 0 : 1, 1, "case.cpp", 3, true, true);
  orvane_msgp::parallel_finalize();
  if (what == "finalised") orvane::assert_equal_int(1, 1, "case.cpp", 4, true, true);
  return 0;
}
