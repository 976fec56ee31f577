// Creation groups of the model state: shapes from the sizes, the empty-boundary case, the
// optional non-hydrostatic array, one message per group, release and re-creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "test_support.h"

namespace g = orvane_glbl;

namespace {

// Sets the global sizes from which the alloc functions take their shapes, so it must run before
// them. It allocates and releases nothing. Related sizes differ, such as nea = 3 and nea2 = 4, so
// an array made with the wrong one of the two shows another shape.
void set_sizes(int nope) {
  g::nvrt = 3, g::ne = 2, g::np = 4, g::ns = 5, g::nea = 3, g::npa = 6, g::nsa = 7, g::nea2 = 4;
  g::ntracers = 2, g::nope_global = nope, g::mnond_global = 3, g::neta_global = 4, g::mnei_p = 5;
}

// "lo:hi" of every dimension.
template <class A>
std::string shape(const A& a, int rank) {
  // The lower bound is part of the text, so a dimension that should start at 0 can't pass as one
  // that starts at 1; sparsem gives "0:5,1:4".
  std::string s;
  for (int d = 1; d <= rank; ++d) {
    if (d > 1) s += ',';
    s += std::to_string(a.lbound(d));
    s += ':';
    s += std::to_string(a.ubound(d));
  }
  return s;
}

}  // namespace

TEST(ModelState, ShapesFollowTheSizes) {
  set_sizes(2);
  g::alloc_model_state();
  struct Case {
    const char* name;
    std::string got, want;
  };
  // The shapes are turned into text while this table is built, so it has to come after
  // alloc_model_state.
  const std::vector<Case> cases = {
      {"rrqst", std::to_string(g::rrqst.size()), std::to_string(orvane_msgp::nproc)},
      {"sstat", std::to_string(g::sstat.size()), std::to_string(orvane_msgp::nproc)},
      {"idry_e_2t", shape(g::idry_e_2t, 1), "1:4"},
      {"kbp_e", shape(g::kbp_e, 1), "1:4"},
      {"isidenei2", shape(g::isidenei2, 2), "1:4,1:5"},
      {"su2", shape(g::su2, 2), "1:3,1:7"},
      {"ufg", shape(g::ufg, 3), "1:4,1:3,1:3"},
      {"flux_adv_vface", shape(g::flux_adv_vface, 3), "1:3,1:2,1:3"},
      {"itrtype", shape(g::itrtype, 2), "1:10,1:2"},
      {"eth", shape(g::eth, 2), "1:3,1:2"},
      {"ath2", shape(g::ath2, 5), "1:2,1:3,1:4,1:2,1:5"},
      {"trth", shape(g::trth, 4), "1:2,1:3,1:3,1:2"},
      {"sparsem", shape(g::sparsem, 2), "0:5,1:4"},
      {"fun_lat", shape(g::fun_lat, 2), "0:2,1:6"},
      {"tr_el", shape(g::tr_el, 3), "1:2,1:3,1:4"},
      {"trnd_nu", shape(g::trnd_nu, 3), "1:2,1:3,1:6"},
      {"qnon", shape(g::qnon, 2), "1:3,1:6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_FALSE(g::ihydro.allocated()) << "ihydro exists only with the non-hydrostatic option";
  // The loop runs over the flat storage, so it checks every entry of the array for the zero fill.
  for (double q : g::qnon) EXPECT_EQ(q, 0);
}

TEST(ModelState, NoOpenBoundaryKeepsOneTypeEntry) {
  set_sizes(0);
  g::alloc_bnd_forcings();
  // With no open boundary the type tables still have one entry, so element 1 exists even though
  // nope_global is 0.
  EXPECT_EQ(g::iettype.extent(1), 1);
  EXPECT_EQ(g::ifltype.extent(1), 1);
  EXPECT_EQ(g::itrtype.extent(2), 1);
  EXPECT_EQ(g::trth.extent(4), 1);
  // The value arrays differ from the type tables: trobc is allocated but empty, so a test of
  // allocated() doesn't tell whether there is any data.
  EXPECT_TRUE(g::trobc.allocated());
  EXPECT_EQ(g::trobc.size(), 0);
  EXPECT_EQ(g::eth.size(), 0);
  EXPECT_EQ(g::uthnd.size(), 0);
}

TEST(ModelState, NonHydrostaticFlagCreatesIhydro) {
  set_sizes(1);
  // The flag has to be set before the call, since it decides whether ihydro is created at all.
  g::nonhydro = 1;
  g::alloc_nonhydro();
  EXPECT_EQ(g::ihydro.extent(1), g::npa);
}

TEST(ModelState, CreatingTwiceStopsWithTheGroupMessage) {
  set_sizes(1);
  struct Case {
    void (*alloc)();
    const char* msg;
  };
  const Case cases[] = {
      {g::alloc_grid_geometry, "MAIN: grid geometry arrays allocation failure"},
      {g::alloc_dynamical, "MAIN: dynamical arrays allocation failure"},
      {g::alloc_bnd_forcings, "MAIN: 1st bnd forcings allocation failure"},
      {g::alloc_other_state, "MAIN: other allocation failure"},
      {g::alloc_nudge_tracers, "INIT: alloc failed (56)"},
      {g::alloc_nonhydro, "MAIN: Nonhydro allocation failure (1)"},
  };
  for (const auto& c : cases) {
    // The first call creates the group. The second finds its arrays still allocated and must stop
    // with the message of that group.
    c.alloc();
    EXPECT_EQ(orvane_test::abort_text(c.alloc), c.msg);
  }
}

TEST(ModelState, RequestTablesStopWithTheirOwnMessages) {
  set_sizes(1);
  const char* const want[] = {"main: rrqst allocation failure", "main: rstat allocation failure",
                              "main: srqst allocation failure", "main: sstat allocation failure"};
  for (int k = 1; k <= 4; ++k) {
    // The previous round stopped partway and left the tables before the failing one in place; with
    // k = 2, rrqst was already made. Without the release the next round would start from those
    // leftovers.
    g::release_msgp_requests();
    // Makes the k-th allocation fail, so the order of want must follow the order in which the
    // tables are created.
    orvane::alloc_failure_at = k;
    EXPECT_EQ(orvane_test::abort_text(g::alloc_msgp_requests), want[k - 1]) << k;
    // Zero turns the forced failure off again, so that later allocations aren't hit by it.
    orvane::alloc_failure_at = 0;
  }
}

TEST(ModelState, ReleaseAllowsAnotherGrid) {
  set_sizes(1);
  g::alloc_model_state();
  g::release_model_state();
  EXPECT_FALSE(g::su2.allocated());
  EXPECT_TRUE(g::rrqst.empty());
  // The size changes only between release and the new allocation; su2 then has 11 columns instead
  // of 7, which shows that the sizes are read afresh.
  g::nsa = 11;
  g::alloc_model_state();
  EXPECT_EQ(g::su2.extent(2), 11);
}
