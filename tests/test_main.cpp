// MPI main of every test executable: starts MPI, makes parallel_abort throw inside tests.
#include <gtest/gtest.h>

#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvane_msgp::parallel_init();
  orvane_glbl::init_index_tables();
  orvane_msgp::abort_hook = [](const std::string& lines) { throw orvane_test::Aborted(lines); };
  const int rc = RUN_ALL_TESTS();
  int any = rc, all = 0;
  MPI_Allreduce(&any, &all, 1, MPI_INT, MPI_MAX, orvane_msgp::comm);
  orvane_msgp::abort_hook = nullptr;
  orvane_msgp::parallel_finalize();
  return all;
}
