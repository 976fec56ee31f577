// Test helper: direct-access history files of 32-bit floats written by the test.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvane_test {

// Rank 0 writes the records one after the other (no markers), then `extra` bytes of a record
// cut short, between two meetings of all ranks.
inline void write_direct_records(const std::string& name,
                                 const std::vector<std::vector<float>>& records,
                                 std::size_t extra = 0) {
  std::string bytes;
  for (const auto& r : records) {
    const std::size_t at = bytes.size();
    bytes.resize(at + r.size() * sizeof(float));
    if (!r.empty()) std::memcpy(bytes.data() + at, r.data(), r.size() * sizeof(float));
  }
  bytes.append(extra, '\0');
  write_shared(name, bytes);
}

}  // namespace orvane_test
