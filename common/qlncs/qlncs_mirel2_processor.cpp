#include "common/qlncs/qlncs_mirel2_processor.h"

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
