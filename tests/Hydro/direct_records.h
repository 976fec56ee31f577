// Test helper: direct-access history files of 32-bit floats written by the test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Core/orvane_msgp.h"

namespace orvane_test {

// Rank 0 writes the records one after the other (no markers), then `extra` bytes of a record
// cut short, between two meetings of all ranks.
inline void write_direct_records(const std::string& name,
                                 const std::vector<std::vector<float>>& records,
                                 std::size_t extra = 0) {
  orvane_msgp::parallel_barrier();
  if (orvane_msgp::myrank == 0) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    for (const auto& r : records) std::fwrite(r.data(), sizeof(float), r.size(), f);
    const std::vector<char> part(extra, 0);
    std::fwrite(part.data(), 1, part.size(), f);
    std::fclose(f);
  }
  orvane_msgp::parallel_barrier();
}

}  // namespace orvane_test
