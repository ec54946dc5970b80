// The JIT's processor features and their registration with the system
// layer.
#include <gtest/gtest.h>

#include "common/qlncs/zcs_jit_support.h"
#include "system/s_application_services.h"

namespace zcs_jit_support_test {

TEST(JITProcessorSupportTest, MaskFollowsSSE2) {
  EXPECT_EQ(ZCSMirel2::JITProcessorSupportFor(true), 0x73u);
  EXPECT_EQ(ZCSMirel2::JITProcessorSupportFor(false), 0x11u);
  EXPECT_EQ(ZCSMirel2JIT::GetSupportedFeatures(), 0x73u);  // every x86-64 processor has SSE2
}

TEST(JITProcessorSupportTest, RegistrationReachesTheSystemLayer) {
  MSystem::ResetApplicationServices();
  EXPECT_EQ(MSystem::GetJITProcessorSupport(), 0u);
  ZCSMirel2::RegisterSystemServices();
  EXPECT_EQ(MSystem::GetJITProcessorSupport(), 0x73u);
  MSystem::ResetApplicationServices();
}

}  // namespace
