// The system layer (standard heap, global lock) is up for every test here.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "system/s_system.h"
#include "system/s_thread.h"

namespace mirelglx_test_env {

class SystemLayer : public ::testing::Environment {
 public:
  void SetUp() override {
    MSystem::Initialize();
    // The main thread's local storage table lives as long as the thread:
    // made here, with the entries that tests set, it is no test's leak.
    MirelGL::MGLObjectSavingMapper mapper;
    mapper.Attach();
    mapper.Detach();
    MSystem::SThread::SetLocalStorageAs(MirelGL::MGLSecondaryViewProducer::kCurrentName, nullptr);
  }
  void TearDown() override { MSystem::Finalize(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemLayer);

}  // namespace
