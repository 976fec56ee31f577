// Run-parameter lookup and the grid-point dumps.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// Finds `key` in the parameter file and converts its value by the type code: 0 a text of
// two characters (into svar), 1 an integer (ivar), 2 a double (rvar).
void get_param(std::string_view fname, std::string_view key, int itype, int& ivar, double& rvar,
               std::string& svar);
// Test hook: when set, get_param hands it every key it is asked for, before looking it up.
inline std::function<void(std::string_view key)> get_param_observer;

// Writes the side centres and depths to sidecenters.bp and the element centres and depths
// to centers.bp (pre-processing run on one process).
void write_obe();

// Writes the timing report timer.out from wtimer. Collective.
void report_timers();

}  // namespace orvane
