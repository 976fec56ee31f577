// Program entry of orvane_nc and orvane_plain. Reads no arguments and no environment.
#include <exception>
#include <string>

#include "Core/orvane_main.h"
#include "Core/orvane_msgp.h"
#include "Hydro/stop_run.h"

int main() {
  orvane_msgp::parallel_init();
  // A library failure that no routine turned into an abort where it happened still stops
  // every process: a rank leaving alone would keep the others waiting.
  auto unexpected = [](const char* what) {
    orvane::stop_run(std::string("MAIN: unexpected failure: ") + what);
  };
  try {
    orvane::orvane_main();
  } catch (const std::exception& e) {
    unexpected(e.what());
  } catch (...) {
    unexpected("unknown exception");
  }
  orvane_msgp::parallel_finalize();
  return 0;
}
