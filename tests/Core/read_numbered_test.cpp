// Lines that carry their entity number: a line out of place stops the read naming file,
// line, the number found and the number expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/orvane_read.h"
#include "fuzz_edit.h"
#include "test_support.h"

namespace {

// Two header lines, then node, value for three nodes.
const std::string kNodes = "values\n3\n1 0.5\n2 1.5 ! second\n3 2.5\n";

TEST(ReadNumbered, CorruptedCopiesStopNamingTheLine) {
  orvane_test::TempDir dir;
  const fuzz::Case cases[] = {
      {"valid", {}, ""},
      {"empty line between nodes", {fuzz::Edit::insert, 4, ""}, ""},
      {"node line repeated",
       {fuzz::Edit::repeat, 4},
       " TEST: v.txt line 5: node 2 where node 3 is expected"},
      {"node line lost",
       {fuzz::Edit::erase, 3},
       " TEST: v.txt line 3: node 2 where node 1 is expected"},
      {"foreign line inserted",
       {fuzz::Edit::insert, 4, "7 9.5"},
       " TEST: v.txt line 4: node 7 where node 2 is expected"},
      {"value NaN", {fuzz::Edit::item, 4, "NaN", 2}, " TEST: v.txt line 4: bad number 'NaN'"},
      {"value beyond a double",
       {fuzz::Edit::item, 5, "1d309", 2},
       " TEST: v.txt line 5: bad number '1d309'"},
      {"node number a real",
       {fuzz::Edit::item, 4, "2.0", 1},
       " TEST: v.txt line 4: bad integer '2.0'"},
      {"binary bytes",
       {fuzz::Edit::replace, 3, "\x01\xfe\x7f"},
       " TEST: v.txt line 3: bad integer '\x01\xfe\x7f'"},
      // The value is taken from the next line, whose node is then missing.
      {"value missing", {fuzz::Edit::replace, 4, "2"}, " TEST: v.txt: end of file after line 5"},
      {"truncated", {fuzz::Edit::cut, 4}, " TEST: v.txt: end of file after line 4"},
      {"empty file", {fuzz::Edit::cut, 0}, " TEST: v.txt: end of file after line 0"},
  };
  std::vector<double> v;
  fuzz::run_cases(
      cases, "v.txt", kNodes,
      [&] {
        v.assign(4, 0.0);
        orvane::FreeReader rd;
        ASSERT_TRUE(rd.open("v.txt"));
        std::string skip;
        orvane::read_line_or_stop(rd, "TEST: ", skip);
        orvane::read_line_or_stop(rd, "TEST: ", skip);
        for (int k = 1; k <= 3; ++k) orvane::read_numbered_or_stop(rd, "TEST: ", "node", k, v[k]);
      },
      [&] {
        EXPECT_EQ(v, (std::vector<double>{0, 0.5, 1.5, 2.5}));
      });
}

// A count may size a table only when the file holds the lines it announces after its own.
TEST(ReadNumbered, CountCheckedAgainstTheLinesLeft) {
  orvane_test::TempDir dir(true);
  struct Case {
    const char* what;
    const char* text;
    int need;
    std::string want;
  };
  const Case cases[] = {
      {"exactly the lines left", "3\na\nb\nc\n", 3, ""},
      {"last line without newline", "3\na\nb\nc", 3, ""},
      {"one line short", "3\na\nb\nc\n", 4,
       " TEST: c.txt line 1: count 3 needs 4 more lines, the file holds 3"},
      {"nothing after the count", "3\n", 1,
       " TEST: c.txt line 1: count 3 needs 1 more lines, the file holds 0"},
  };
  for (const Case& c : cases) {
    orvane_test::write_file("c.txt", c.text);
    orvane::FreeReader rd;
    ASSERT_TRUE(rd.open("c.txt"));
    int count = 0;
    orvane::read_or_stop(rd, "TEST: ", count);
    EXPECT_EQ(orvane_test::abort_text(
                  [&] { orvane::check_lines_after(rd, "TEST: ", "count", count, c.need); }),
              c.want)
        << c.what;
  }
}

}  // namespace
