// The driver of both programs: initialisation, the time loop and finalisation.
#pragma once

namespace orvane {

// orvane_init, then steps iths + 1 .. ntime with it_hydro = it during step it (none when
// iths >= ntime, it_hydro then stays 0), then orvane_finalize.
void orvane_main();

// End of a normal run: maximum files, release of the structures, completion line, every file
// closed.
void orvane_finalize();

}  // namespace orvane
