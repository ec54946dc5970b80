#include "common/qlncs/zcs_jit_support.h"

#include "platform/cpu.h"
#include "system/s_application_services.h"

namespace ZCSMirel2JIT {

uint32_t GetSupportedFeatures() {
  constexpr uint32_t kEdxSSE2 = 1u << 26;
  return ZCSMirel2::JITProcessorSupportFor((platform::CpuId(1).edx & kEdxSSE2) != 0);
}

}  // namespace ZCSMirel2JIT

namespace ZCSMirel2 {

void RegisterSystemServices() {
  MSystem::SApplicationServices services;
  services.getJITProcessorSupport = &ZCSMirel2JIT::GetSupportedFeatures;
  MSystem::RegisterApplicationServices(services);
}

}  // namespace ZCSMirel2
