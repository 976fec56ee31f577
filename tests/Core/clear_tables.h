// The neighbour tables and exchange datatypes belong to the communication module, not to the
// model state the test main releases: a test that builds them clears them when it ends,
// however it ends.
#pragma once

#include "Core/orvane_msgp.h"

namespace orvane_test {

struct ClearTables {
  ClearTables() = default;
  ClearTables(const ClearTables&) = delete;
  ClearTables& operator=(const ClearTables&) = delete;
  ~ClearTables() { orvane_msgp::msgp_reset(); }
};

}  // namespace orvane_test
