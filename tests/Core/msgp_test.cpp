// Token passing, the abort lines and the parameter reader.
#include <gtest/gtest.h>

#include <fstream>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/io_subs.h"
#include "test_support.h"

using namespace orvane;
using namespace orvane_msgp;
using orvane_test::abort_text;

namespace {
// Appends to one file that the ranks share, so the order of its lines is the order in which the
// ranks ran. The stream is closed on return, which puts the line in the file before the rank goes
// on to its next parallel_rrsync call. Rank 2 with tag "B" writes "B2".
void append_section(const std::string& tag) {
  std::ofstream out("order.txt", std::ios::app);
  out << tag << myrank << "\n";
}
}  // namespace

TEST(Rrsync, SectionsRunInRankOrder) {
  orvane_test::TempDir tmp;
  parallel_rrsync(1);
  append_section("A");
  // This single call both ends section 1 and opens section 2; the negative step further down
  // closes the last section.
  parallel_rrsync(2);
  append_section("B");
  parallel_rrsync(-2);
  // After the last call every rank has finished both sections.
  const auto lines = orvane_test::read_lines("order.txt");
  // With two ranks the expected lines are A0, A1, B0, B1: no rank may start B before the last rank
  // has finished A.
  std::vector<std::string> want;
  for (const char* s : {"A", "B"})
    for (int r = 0; r < nproc; ++r) want.push_back(s + std::to_string(r));
  EXPECT_EQ(lines, want);
  // Holds the ranks together until all have read the file, while tmp still exists.
  parallel_barrier();
}

TEST(Rrsync, OneSectionFormAndStepZero) {
  orvane_test::TempDir tmp;
  parallel_rrsync(0);  // returns at once on every rank
  parallel_rrsync(1);
  append_section("S");
  parallel_rrsync(-1);
  // Only the number of lines is checked here, one for each rank; the order is covered by the test
  // above.
  EXPECT_EQ(orvane_test::read_lines("order.txt").size(), std::size_t(nproc));
  parallel_barrier();
}

TEST(Abort, LinesWithTextAndStatus) {
  orvane_test::TempDir tmp;
  // Only rank 0 opens the unit, so the file contents are checked on rank 0 alone further down.
  if (myrank == 0) {
    ASSERT_TRUE(open_unit(unit::fatal_errors, "fatal_errors.11", FileStatus::replace));
  }
  std::string lines;
  try {
    parallel_abort("X happened");
  } catch (const orvane_test::Aborted& a) {
    lines = a.lines;
  }
  EXPECT_EQ(lines, fmt_i(myrank, 4) + ": ABORT: X happened");
  try {
    // Without a text and with a non-zero status, the MPI line is the only one written.
    parallel_abort(std::nullopt, MPI_ERR_COMM);
  } catch (const orvane_test::Aborted& a) {
    lines = a.lines;
  }
  const std::string prefix = fmt_i(myrank, 4) + ": MPI ERROR: ";
  // The wording of an MPI error depends on the MPI library, so just the prefix and the fixed
  // 80-character width are compared.
  ASSERT_EQ(lines.size(), prefix.size() + 80);
  EXPECT_EQ(lines.substr(0, prefix.size()), prefix);
  // A zero status writes no MPI line; no text writes no abort line.
  try {
    // lines still holds the MPI text from the previous call, so the empty result below also proves
    // that this call threw.
    parallel_abort(std::nullopt, 0);
  } catch (const orvane_test::Aborted& a) {
    lines = a.lines;
  }
  EXPECT_EQ(lines, "");
  // A composed message is written at its full 2000 characters.
  orvane_glbl::errmsg = free_format("Wrong kz:", 7);
  try {
    parallel_abort(orvane_glbl::errmsg);
  } catch (const orvane_test::Aborted& a) {
    lines = a.lines;
  }
  // Four characters of rank, nine of ": ABORT: " and the 2000 of the message.
  EXPECT_EQ(lines.size(), 4 + 9 + 2000u);
  // The 32 characters are 9 for ": ABORT: ", 10 for " Wrong kz:", 12 for the integer field and one
  // blank of the fill.
  EXPECT_EQ(lines.substr(4, 32), ": ABORT:  Wrong kz:           7 ");
  // The unit has to be closed before the file is read back, or buffered lines could be absent.
  close_units(1, 500);
  const auto fatal = orvane_test::read_lines("fatal_errors.11");
  if (myrank == 0) {
    // Four aborts were raised but only three wrote a line, since the one with status zero and no
    // text adds nothing.
    ASSERT_EQ(fatal.size(), 3u);
    EXPECT_EQ(fatal[0], "   0: ABORT: X happened");
  }
  parallel_barrier();
}

TEST(Abort, RankFieldOverflowsToAsterisks) {
  EXPECT_EQ(fmt_i(3, 4), "   3");
  // 10000 needs five digits in a field of four, so the whole field becomes asterisks instead of a
  // cut number.
  EXPECT_EQ(fmt_i(10000, 4), "****");
}

TEST(IndexTables, SideNodeAndCornerTables) {
  using namespace orvane_glbl;
  // Side j of an n-gon joins positions j+1 and j+2, cyclically.
  EXPECT_EQ(nxq(1, 1, 3), 2);
  EXPECT_EQ(nxq(2, 1, 3), 3);
  EXPECT_EQ(nxq(1, 3, 3), 1);
  EXPECT_EQ(nxq(2, 3, 3), 2);
  // On side 4 of a quadrangle position 5 wraps to 1, and the third entry goes on to position 7,
  // which wraps to 3.
  EXPECT_EQ(nxq(1, 4, 4), 1);
  EXPECT_EQ(nxq(3, 4, 4), 3);
  // These entries wrap past 3: 3 + 1 and 2 + 2 both give 4, which becomes 1.
  EXPECT_EQ(nx(3, 1), 1);
  EXPECT_EQ(nx(2, 2), 1);
  EXPECT_EQ(ixi_n(2), 1);
  EXPECT_EQ(iet_n(2), -1);
}

namespace {
struct ParamCase {
  const char* file;
  const char* key;
  int type;
  std::string want;  // value as text, or the abort text
};

// Writes the case's text as param.in, looks the key up and turns the outcome into one string. An
// abort text takes precedence over the value. The odd starting values show up in the result if
// get_param returns without setting its output, and the brackets make trailing blanks of a
// character value visible.
std::string lookup(const ParamCase& c) {
  orvane_test::write_shared("param.in", c.file);
  int iv = -777;
  double rv = -777;
  std::string sv = "??";
  const std::string ab = abort_text([&] { get_param("param.in", c.key, c.type, iv, rv, sv); });
  if (!ab.empty()) return ab;
  if (c.type == 0) return "[" + sv + "]";
  if (c.type == 1) return std::to_string(iv);
  char buf[64];
  // Seventeen significant digits tell any two doubles apart, so a value that is off in its last
  // bit can't pass as equal.
  std::snprintf(buf, sizeof buf, "%.17g", rv);
  return buf;
}
}  // namespace

TEST(GetParam, Table) {
  orvane_test::TempDir tmp;
  // The 89 blanks put the key in column 90 and its equals sign in column 92, where the lookup is
  // expected to miss it. The string needs a name because the table keeps only its c_str() pointer.
  const std::string eq90 = std::string(89, ' ') + "k = 1\n";
  // Lines are taken from the top and the first match wins: dt gives 50, not 100. A line with "!"
  // ahead of "=" therefore stops the search for x below it but not the search for a above it.
  // Character values come back two characters long, so "abc" gives "ab" and "1" gives "1 ".
  const ParamCase cases[] = {
      {"dt = 100. ! time step\n", "dt", 2, "100"},
      {"   ihot=1\n", "ihot", 1, "1"},
      {"DT = 100.\n", "dt", 2, " Failed to find parameter:dt"},
      {"ics =! 2\n", "ics", 1, "READ_PARAM: comments before ="},
      {"ics ! = 2\n", "ics", 1, "READ_PARAM: comments before ="},
      {"   ! dt = 1\ndt = 3\n", "dt", 2, "3"},
      {"ics = 2!\n", "ics", 1, "2"},
      {"dt = 50.\ndt = 100.\n", "dt", 2, "50"},
      {"ihorcon = 1\n", "ihorcon", 0, "[1 ]"},
      {"xy = abc\n", "xy", 0, "[ab]"},
      {"xy =\n", "xy", 0, "[  ]"},
      {"xy =\n", "xy", 1, " get_param: bad integer for xy in param.in: ''"},
      {"n = 3, 4\n", "n", 1, "3"},
      {eq90.c_str(), "k", 1, " Failed to find parameter:k"},
      {"tol = 1.d-3\n", "tol", 2, "0.001"},
      {"n = 1.5\n", "n", 1, " get_param: bad integer for n in param.in: '1.5'"},
      {"x = 100.abc\n", "x", 2, " get_param: bad number for x in param.in: '100.abc'"},
      {"x = 1\n", "x", 3, " read_param: unknown type:           3"},
      {"a = 1\nbad ! line = 2\nx = 1\n", "a", 1, "1"},
      {"a = 1\nbad ! line = 2\nx = 1\n", "x", 1, "READ_PARAM: comments before ="},
      {"  no equals sign ! here\nx = 5\n", "x", 1, "5"},
      {"x = 5\n", "  x  ", 1, "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c), c.want) << c.file << " / " << c.key;
  // The outputs can stay unset because nothing reads them after the abort.
  EXPECT_EQ(abort_text([] {
              int i;
              double r;
              std::string s;
              get_param("nothere.in", "dt", 2, i, r, s);
            }),
            " get_param: cannot open nothere.in to read dt");
}
