// MPI main of every test executable: starts MPI, makes parallel_abort throw inside tests.
#include <gtest/gtest.h>

#include <memory>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_state.h"
#include "Hydro/io_subs.h"
#include "Hydro/misc_subs.h"
#include "Hydro/orvane_init.h"
#include "Hydro/solver_subs.h"
#include "Sediment/sed_init.h"
#include "test_support.h"

namespace {

// Every test starts from the same run parameters and without model state, whatever ran
// before it: tests pass in any order.
class IsolateTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    saved_ = std::make_unique<orvane_test::RunParamSaver>();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    orvane::init_bnd_reset();
    orvane::release_stations();
    for (auto& f : orvane_glbl::nu_file) f.close();
    orvane::release_levels_work();
    orvane_glbl::release_model_state();
    orvane_glbl::release_param_tables();
    orvane::get_param_observer = nullptr;
    orvane::sed_release();
    orvane::release_jcg_work();
    orvane::alloc_failure_at = 0;
    saved_.reset();
  }
  std::unique_ptr<orvane_test::RunParamSaver> saved_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvane_msgp::parallel_init();
  orvane_glbl::init_index_tables();
  orvane_msgp::abort_hook = [](const std::string& lines) { throw orvane_test::Aborted(lines); };
  ::testing::UnitTest::GetInstance()->listeners().Append(new IsolateTests);
  const int rc = RUN_ALL_TESTS();
  const int all = orvane_msgp::allreduce_max(rc, "test main: MPI_Allreduce");
  orvane_msgp::abort_hook = nullptr;
  orvane_msgp::parallel_finalize();
  return all;
}
