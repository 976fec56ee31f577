// The strict reader refuses every item that would put a non-finite number into the model.
#include <gtest/gtest.h>

#include <string>

#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "test_support.h"

using orvane::FreeReader;

TEST(FreeReaderValues, NonFiniteAndOutOfRangeReals) {
  // as_double and as_float tell whether the item must be accepted for each type; they differ where
  // a number fits the wider type only.
  struct Case {
    const char* item;
    bool as_double, as_float;
  };
  // 1e300 fits a double but not a float, while 3.4e38 lies just below the largest float, about
  // 3.4028e38.
  const Case cases[] = {
      {"1.5d3", true, true},  {"-2E-5", true, true},   {"1e300", true, false},
      {"3.4e38", true, true}, {"nan", false, false},   {"NaN", false, false},
      {"-nan", false, false}, {"inf", false, false},   {"-Infinity", false, false},
      {"INF", false, false},  {"1e999", false, false}, {"-1d400", false, false},
      {"1.0x", false, false}, {"0x10", false, false},
  };
  orvane_test::TempDir dir(true);
  for (const auto& c : cases) {
    orvane_test::write_file("v.txt", std::string(c.item) + "\n" + c.item + "\n");
    FreeReader rd;
    ASSERT_TRUE(rd.open("v.txt"));
    double d = 0;
    float f = 0;
    EXPECT_EQ(rd.read(d), c.as_double) << c.item;
    EXPECT_EQ(rd.read(f), c.as_float) << c.item;
    if (!c.as_float) {
      EXPECT_NE(rd.error().find("v.txt line 2: bad number"), std::string::npos) << rd.error();
    }
  }
}

TEST(FreeReaderValues, ReadOrStopNamesCallerFileAndLine) {
  orvane_test::TempDir dir(true);
  orvane_test::write_file("p.txt", "1 2\nnan\n");
  FreeReader rd;
  ASSERT_TRUE(rd.open("p.txt"));
  int a = 0, b = 0;
  orvane::read_or_stop(rd, "TEST: input error: ", a, b);
  EXPECT_EQ(a + b, 3);
  double x = 0;
  EXPECT_EQ(orvane_test::abort_text([&] { orvane::read_or_stop(rd, "TEST: input error: ", x); }),
            " TEST: input error: p.txt line 2: bad number 'nan'");
}
