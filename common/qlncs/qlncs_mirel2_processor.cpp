#include "common/qlncs/qlncs_mirel2_processor.h"

#include "common/qlncs/qlncs_system_calls.h"

namespace ZCSMirel2Processor {

namespace {
constexpr int CompareSystemName(const char* row, const char16_t* key) {
  for (;; ++row, ++key) {
    const int a = static_cast<signed char>(*row), b = *key;
    if (a != b) return a - b;
    if (!a) return 0;
  }
}
constexpr int CompareRows(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
    if (x != y) return x - y;
    if (!x) return 0;
  }
}

}  // namespace

constexpr SYSCALL_ENTRY entrySysCall[] = {
    {"MSystem::Assert", &SystemCall::Assert},
    {"MSystem::AtomicAdd", &SystemCall::AtomicAdd},
    {"MSystem::AtomicAnd", &SystemCall::AtomicAnd},
    {"MSystem::AtomicOr", &SystemCall::AtomicOr},
    {"MSystem::AtomicSub", &SystemCall::AtomicSub},
    {"MSystem::AtomicXchg", &SystemCall::AtomicXchg},
    {"MSystem::AtomicXor", &SystemCall::AtomicXor},
    {"MSystem::CurrentLocalDate", &SystemCall::CurrentLocalDate},
    {"MSystem::CurrentMilliSec", &SystemCall::CurrentMilliSec},
    {"MSystem::DifferenceInLocalTime", &SystemCall::DifferenceInLocalTime},
    {"MSystem::GetCPUFamily", &SystemCall::GetCPUFamily},
    {"MSystem::GetCPUFeatures", &SystemCall::GetCPUFeatures},
    {"MSystem::GetLogicalProcessorCount", &SystemCall::GetLogicalProcessorCount},
    {"MSystem::GetMemoryStatus", &SystemCall::GetMemoryStatus},
    {"MSystem::GetModuleExportFunction", &SystemCall::GetModuleExportFunction},
    {"MSystem::GetPerformanceCounter", &SystemCall::GetPerformanceCounter},
    {"MSystem::GetPerformanceFrequency", &SystemCall::GetPerformanceFrequency},
    {"MSystem::GetPlatformInformation", &SystemCall::GetPlatformInformation},
    {"MSystem::LockSystem", &SystemCall::LockSystem},
    {"MSystem::MessageBox", &SystemCall::MessageBox},
    {"MSystem::QuickLock", &SystemCall::QuickLock},
    {"MSystem::QuickUnlock", &SystemCall::QuickUnlock},
    {"MSystem::SetMemoryAllocationMode", &SystemCall::SetMemoryAllocationMode},
    {"MSystem::SleepFrame", &SystemCall::SleepFrame},
    {"MSystem::SleepMilliSec", &SystemCall::SleepMilliSec},
    {"MSystem::Trace", &SystemCall::Trace},
    {"MSystem::UnlockAllSystem", &SystemCall::UnlockAllSystem},
    {"MSystem::UnlockSystem", &SystemCall::UnlockSystem},
    {"acos", &SystemCall::ACos},
    {"asin", &SystemCall::ASin},
    {"atan", &SystemCall::ATan},
    {"atan2", &SystemCall::ATan2},
    {"cos", &SystemCall::Cos},
    {"fabs", &SystemCall::FAbs},
    {"floor", &SystemCall::Floor},
    {"free", &SystemCall::Free},
    {"log", &SystemCall::Log},
    {"log10", &SystemCall::Log10},
    {"malloc", &SystemCall::Malloc},
    {"memmove", &SystemCall::MemMove},
    {"memset", &SystemCall::MemSet},
    {"object_delete", &SystemCall::ObjectDelete},
    {"object_new", &SystemCall::ObjectNew},
    {"object_shared_new", &SystemCall::ObjectSharedNew},
    {"pow", &SystemCall::Pow},
    {"realloc", &SystemCall::Realloc},
    {"round", &SystemCall::Round},
    {"shared_malloc", &SystemCall::SharedMalloc},
    {"sin", &SystemCall::Sin},
    {"sprintf_s", &SystemCall::SPrintF},
    {"sqrt", &SystemCall::Sqrt},
    {"tan", &SystemCall::Tan},
    {"throw_exception", &SystemCall::ThrowException},
    {"vsprintf_s", &SystemCall::VSPrintF},
    {nullptr, nullptr},
};

namespace {
constexpr uint32_t kCount = sizeof(entrySysCall) / sizeof(entrySysCall[0]) - 1;

constexpr bool RowsInOrder() {
  for (uint32_t i = 1; i < kCount; ++i)
    if (CompareRows(entrySysCall[i - 1].name, entrySysCall[i].name) >= 0) return false;
  return entrySysCall[kCount].name == nullptr;
}
static_assert(RowsInOrder(), "system-call rows must be sorted by name");
static_assert(kCount == 54);
}  // namespace

uint32_t GetSystemCallCount() { return kCount; }

ZCSMirel2::NakedFunction FindSystemCall(const char16_t* name) {
  if (!name) return nullptr;
  int64_t lo = 0, hi = int64_t{kCount} - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) >> 1;
    const int d = CompareSystemName(entrySysCall[mid].name, name);
    if (d == 0) return entrySysCall[mid].function;
    if (d < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

}  // namespace ZCSMirel2Processor
