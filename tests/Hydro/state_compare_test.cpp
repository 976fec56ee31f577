// The state dump's values as written, and the comparison of two runs' dumps (state_compare).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Core/orvane_array.h"
#include "test_support.h"
#include "tools/state_dump.h"

namespace {

using orvane_test::abort_text;

// The expected texts fix the dump's number and string format. A double gets 17 significant digits,
// enough to read back the same bits, while integers stay bare and logicals become T or F. Strings
// are quoted, lose their trailing blanks and have NUL, quote and backslash escaped. The NUL case
// passes length 3, since a plain C string would end after the a.
TEST(StateDump, ValuesAsWritten) {
  orvane::Array2<int> isbnd, none;
  // The first dimension gives its own lower bound and the second just an extent, which counts from
  // 1, hence "-2:2 1:3". The array none stays unallocated and must print as "-".
  ASSERT_TRUE(isbnd.allocate({-2, 2}, 3));
  // The calls run while this table is built, so isbnd has to be allocated before it.
  const struct {
    std::string got, want;
  } cases[] = {
      {state_dump::value(0.1), "1.0000000000000001e-01"},  // 17 significant digits
      {state_dump::value(-2.5), "-2.5000000000000000e+00"},
      {state_dump::value(13), "13"},
      {state_dump::value(true), "T"},
      {state_dump::value(std::string("nonfatal_0000   ")), "\"nonfatal_0000\""},
      {state_dump::value(std::string("a\0b", 3)), "\"a\\0b\""},
      {state_dump::value(std::string("say \"x\\y\"")), "\"say \\\"x\\\\y\\\"\""},
      {state_dump::bounds(isbnd), "-2:2 1:3"},
      {state_dump::bounds(none), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A run on one process and the same state on two, with a ghost copy of node 2 that carries
// only eta2.
const std::vector<std::string> kOne = {
    "stage 6 step 0 through 0 nproc 1 rank 0\n"
    "V dt 1.0000000000000000e+02\n"
    "V version \"orvane 0.1.0\"\n"
    "R fdb \"nonfatal_0000\"\n"
    "R lfdb 13\n"
    "A eta2 1:3\n"
    "N 1 r eta2=1.0000000000000000e+00 kbp=2 name=\"a, b \\\"c\\\"\" wet=T\n"
    "N 2 r eta2=1.0000000000000000e-20 kbp=3\n"
    "N 3 r eta2=-5.0000000000000000e-01 kbp=1\n"};
const std::vector<std::string> kTwo = {
    "stage 6 step 0 through 0 nproc 2 rank 0\n"
    "V dt 1.0000000000000000e+02\n"
    "V version \"orvane 0.1.0\"\n"
    "R fdb \"nonfatal_0000\"\n"
    "R lfdb 13\n"
    "A eta2 1:2\n"
    "N 1 r eta2=1.0000000000000000e+00 kbp=2 name=\"a, b \\\"c\\\"\" wet=T\n"
    "N 2 g eta2=1.0000000000000000e-20\n",
    "stage 6 step 0 through 0 nproc 2 rank 1\n"
    "V dt 1.0000000000000000e+02\n"
    "V version \"orvane 0.1.0\"\n"
    "R fdb \"nonfatal_0001\"\n"
    "R lfdb 13\n"
    "A eta2 1:3\n"
    "N 2 r eta2=1.0000000000000000e-20 kbp=3\n"
    "N 3 r eta2=-5.0000000000000000e-01 kbp=1\n"};

// The index of a text in files becomes its rank in the file name. The fixed "000" prefix gives a
// four-digit rank just for indices below 10.
void write_run(const std::string& dir, const std::vector<std::string>& files) {
  std::filesystem::create_directories(dir + "/outputs");
  for (std::size_t r = 0; r < files.size(); ++r)
    orvane_test::write_file(dir + "/outputs/state_000" + std::to_string(r) + ".txt", files[r]);
}

// The names one and two are relative paths and also appear in the reported differences, so the
// expected texts depend on them.
std::string compare(double tol) {
  const state_dump::Run a = state_dump::read_run("one");
  const state_dump::Run b = state_dump::read_run("two");
  return state_dump::Comparer(a, b, tol).first_difference();
}

// One text replaced in one file of the two-process run (-1: in both).
struct Edit {
  // Index into kTwo, which is also the rank.
  int file;
  // The first occurrence of from is replaced, so it must be long enough to hit the intended line;
  // an empty to deletes it.
  std::string from, to;
};

// The tolerance cases work out as follows. Node 3 changed in the 14th digit moves by 1e-14, below
// 1e-12; in the 9th digit it moves by 1e-9 and is reported. Node 2 going from 1e-20 to 1e-14
// passes because the allowance follows the field's size, which node 1 sets to 1, not the tiny
// value itself. For kbp, 3 against 4 must fail even at tolerance 0.5, as integers get no
// allowance.
TEST(StateCompare, TwoRunsOfHandWrittenDumps) {
  const struct {
    const char* what;
    std::vector<Edit> edits;
    double tol;
    std::string want;  // "" for the same state, else the start of the difference
  } cases[] = {
      {"only R, A, r/g, nproc and rank differ", {}, 1e-12, ""},
      {"R and A lines are not compared",
       {{1, "R lfdb 13", "R lfdb 14"}, {1, "A eta2 1:3", "A eta2 0:9 1:2"}},
       1e-12,
       ""},
      {"off in the 14th digit",
       {{1, "-5.0000000000000000e-01", "-5.0000000000001000e-01"}},
       1e-12,
       ""},
      {"off in the 9th digit",
       {{1, "-5.0000000000000000e-01", "-5.0000000100000000e-01"}},
       1e-12,
       "one/outputs/state_0000.txt:9: N 3 eta2: -5.0000000000000000e-01 | "
       "two/outputs/state_0001.txt:8: -5.0000000100000000e-01"},
      {"last bit, default tolerance",
       {{-1, "V dt 1.0000000000000000e+02", "V dt 1.0000000000000001e+02"}},
       1e-12,
       ""},
      {"last bit, tolerance 0",
       {{-1, "V dt 1.0000000000000000e+02", "V dt 1.0000000000000001e+02"}},
       0,
       "one/outputs/state_0000.txt:2: V dt: 1.0000000000000000e+02 | "
       "two/outputs/state_0000.txt:2: 1.0000000000000001e+02"},
      {"near zero, off by 1e-14 where the field reaches 1",
       {{-1, "eta2=1.0000000000000000e-20", "eta2=1.0000000000000000e-14"}},
       1e-12,
       ""},
      {"copies of a node disagree within a run",
       {{1, "N 2 r eta2=1.0000000000000000e-20", "N 2 r eta2=3.0000000000000000e-01"}},
       1e-12,
       "two/outputs/state_0001.txt:7: N 2 eta2: 3.0000000000000000e-01 | "
       "two/outputs/state_0000.txt:8: 1.0000000000000000e-20"},
      {"a V line differs between processes",
       {{1, "V dt 1.0000000000000000e+02", "V dt 1.0000000000000000e+03"}},
       1e-12,
       "two/outputs/state_0001.txt:2: V dt: 1.0000000000000000e+03 | "
       "two/outputs/state_0000.txt:2: 1.0000000000000000e+02"},
      {"a header differs between processes",
       {{1, "step 0", "step 1"}},
       1e-12,
       "two/outputs/state_0001.txt:1: header: 6 1 0 | two/outputs/state_0000.txt:1: 6 0 0"},
      {"headers differ between runs",
       {{-1, "stage 6", "stage 5"}},
       1e-12,
       "one/outputs/state_0000.txt:1: header: 6 0 0 | two/outputs/state_0000.txt:1: 5 0 0"},
      {"an entity missing in one run",
       {{1, "N 3 r eta2=-5.0000000000000000e-01 kbp=1\n", ""}},
       1e-12,
       "one/outputs/state_0000.txt:9: N 3: missing in two"},
      {"a field missing in one run",
       {{1, " kbp=1", ""}},
       1e-12,
       "one/outputs/state_0000.txt:9: N 3 kbp: missing in two"},
      {"a V line missing in one run",
       {{-1, "V version \"orvane 0.1.0\"\n", ""}},
       1e-12,
       "one/outputs/state_0000.txt:3: V version: missing in two"},
      {"integers exactly",
       {{1, "kbp=3", "kbp=4"}},
       0.5,
       "one/outputs/state_0000.txt:8: N 2 kbp: 3 |"},
      {"texts exactly",
       {{0, "\\\"c\\\"", "\\\"C\\\""}},
       1e-12,
       "one/outputs/state_0000.txt:7: N 1 name:"},
      {"logicals exactly",
       {{0, "wet=T", "wet=F"}},
       1e-12,
       "one/outputs/state_0000.txt:7: N 1 wet: T |"},
  };
  for (const auto& c : cases) {
    orvane_test::TempDir tmp(true);
    // Edits go into a copy, so no case sees the changes of an earlier one.
    std::vector<std::string> two = kTwo;
    for (const auto& e : c.edits)
      for (int f = 0; f < 2; ++f) {
        if (e.file != -1 && e.file != f) continue;
        const std::size_t p = two[f].find(e.from);
        // An edit whose text is not found would test nothing, and replace would throw at npos. The
        // assertion leaves the whole test, so later cases do not run.
        ASSERT_NE(p, std::string::npos) << c.what;
        two[f].replace(p, e.from.size(), e.to);
      }
    write_run("one", kOne);
    write_run("two", two);
    const std::string got = compare(c.tol);
    // An empty want needs its own branch: the prefix comparison below would take zero characters
    // and accept any difference.
    if (c.want.empty())
      EXPECT_EQ(got, "") << c.what;
    else
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.what << "\n" << got;
  }
}

// Per-step dumps (state_<rank>_<step>.txt) are dumps of their own, compared step by step.
TEST(StateCompare, PerStepDumps) {
  // The header is the same for every step file, so two step files can differ in eta2 alone.
  // Writing v through state_dump::value keeps the number in the dump's own format.
  const auto step = [](const std::string& dir, int r, const std::string& sfx, double v) {
    orvane_test::write_file(dir + "/outputs/state_000" + std::to_string(r) + sfx + ".txt",
                            "stage 15 step 1 through 16 nproc 1 rank " + std::to_string(r) +
                                "\nN 1 r eta2=" + state_dump::value(v) + "\n");
  };
  const struct {
    const char* what;
    std::vector<std::string> two_steps;  // suffixes of run two; run one has _000001, _000002
    double two_last;                     // eta2 of run two's last step
    std::string want;
  } cases[] = {
      {"the same steps", {"_000001", "_000002"}, 0.5, ""},
      {"a later step differs",
       {"_000001", "_000002"},
       0.25,
       "state_*_000002.txt: one/outputs/state_0000_000002.txt:2: N 1 eta2:"},
      {"a step missing",
       {"_000001"},
       0.5,
       "dump files differ: state_*.txt state_*_000001.txt state_*_000002.txt in one; "
       "state_*.txt state_*_000001.txt in two"},
  };
  for (const auto& c : cases) {
    orvane_test::TempDir tmp(true);
    // write_run comes first because it creates the outputs directories that step writes into. The
    // plain dumps hold the same state, which leaves the step files to decide the result.
    write_run("one", kOne);
    write_run("two", kTwo);
    step("one", 0, "_000001", 0.1), step("one", 0, "_000002", 0.5);
    // The first step repeats run one's 0.1 and the second takes two_last, so 0.25 against 0.5
    // shows up in _000002. With a single suffix two_last is unused, and the missing file itself is
    // the difference.
    for (std::size_t k = 0; k < c.two_steps.size(); ++k)
      step("two", 0, c.two_steps[k], k == 0 ? 0.1 : c.two_last);
    const std::string got = state_dump::compare_runs("one", "two", 1e-12);
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.what << "\n" << got;
    }
  }
}

// Messages are compared whole here, not by prefix. A number has to use up its text, so 1.0x is
// refused instead of being read as 1.0. The empty dump is reported without a line number, having
// no line to point to.
TEST(StateCompare, MalformedDumpsStop) {
  const struct {
    std::string file, want;
  } cases[] = {
      {"", "state_compare: one/outputs/state_0000.txt: empty dump"},
      {"stage 1 step 0\n", "state_compare: one/outputs/state_0000.txt:1: not a dump header"},
      {"stage 1 step 0 through 0 nproc 1 rank 0\nX y 1\n",
       "state_compare: one/outputs/state_0000.txt:2: not a dump line"},
      {"stage 1 step 0 through 0 nproc 1 rank 0\nV dt 1.0x\n",
       "state_compare: one/outputs/state_0000.txt:2: not a value: 1.0x"},
      {"stage 1 step 0 through 0 nproc 1 rank 0\nN 4 r eta2=1,\n",
       "state_compare: one/outputs/state_0000.txt:2: not a value:"},
      {"stage 1 step 0 through 0 nproc 1 rank 0\nV version \"orvane\n",
       "state_compare: one/outputs/state_0000.txt:2: open quote"},
  };
  for (const auto& c : cases) {
    orvane_test::TempDir tmp(true);
    write_run("one", {c.file});
    EXPECT_EQ(abort_text([] { state_dump::read_run("one"); }), c.want);
  }
  // Nothing is written into this directory, so the run has no dump files at all, unlike the empty
  // dump in the table.
  orvane_test::TempDir tmp(true);
  EXPECT_EQ(abort_text([] { state_dump::read_run("nowhere"); }),
            "state_compare: nowhere: no outputs/state_*.txt");
}

}  // namespace
