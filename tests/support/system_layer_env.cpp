// The system layer (standard heap, global lock) is up for every test of an
// executable that links this, so what the tests make comes from the heaps
// whose blocks the leak check counts.
#include <gtest/gtest.h>

#include "system/s_system.h"

namespace {

class SystemLayer : public ::testing::Environment {
 public:
  void SetUp() override {
    MSystem::Initialize();
    // The tests read the engine's stored (Japanese) message texts whatever
    // the user's locale; a test of the English texts sets the language.
    MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  }
  void TearDown() override { MSystem::Finalize(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemLayer);

}  // namespace
