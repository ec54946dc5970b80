// The main of every test executable: GoogleTest with the leak check of the
// engine's heaps.
#include <gtest/gtest.h>

#include "support/heap_leak_check.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  test_support::InstallHeapLeakCheck();
  int result = RUN_ALL_TESTS();
  if (!test_support::FinishHeapLeakCheck() && result == 0) result = 1;
  return result;
}
