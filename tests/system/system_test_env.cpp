// Warm-up before the first test: what the tests here keep for the process.
#include <gtest/gtest.h>

#include "system_lock_support.h"

namespace system_test_env {

class KeptForTheProcess : public ::testing::Environment {
 public:
  void SetUp() override { TestGlobalLock(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeptForTheProcess);

}  // namespace
