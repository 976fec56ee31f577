// The rank field of per-process file names.
#include <gtest/gtest.h>

#include "Core/orvane_format.h"

TEST(Format, RankFieldOfFileNames) {
  const struct {
    int rank;
    const char* field;
  } cases[] = {{0, "0000"}, {7, "0007"}, {9999, "9999"}, {10000, "10000"}, {123456, "123456"}};
  for (const auto& c : cases) EXPECT_EQ(orvane::rank4(c.rank), c.field);
}
