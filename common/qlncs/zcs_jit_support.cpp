#include "common/qlncs/zcs_jit_support.h"

#include "platform/cpu.h"
#include "system/s_application_services.h"

namespace ZCSMirel2 {

uint32_t GetJITProcessorSupport() {
  constexpr uint32_t kEdxSSE2 = 1u << 26;
  return JITProcessorSupportFor((platform::CpuId(1).edx & kEdxSSE2) != 0);
}

void RegisterSystemServices() {
  MSystem::SApplicationServices services;
  services.getJITProcessorSupport = &GetJITProcessorSupport;
  MSystem::RegisterApplicationServices(services);
}

}  // namespace ZCSMirel2
