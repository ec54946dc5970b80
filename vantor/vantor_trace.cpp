/*
 * Formats trace text and passes it to the one installed sink, kept in an atomic pointer.
 */
#include "vantor/vantor_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Vantor {

namespace {
constinit std::atomic<LTraceSink> s_traceSink{nullptr};
}  // namespace

void TraceOutput(const char* format, ...) {
  // Loaded once, so a concurrent SetTraceSink cannot make it null between test and call.
  const LTraceSink sink = s_traceSink.load(std::memory_order_acquire);
  if (!sink || !format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its list; args stays fresh for the second.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length >= 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    sink(std::string(buffer.data(), static_cast<size_t>(length)));
  }
  va_end(args);
}

bool HasTraceSink() { return s_traceSink.load(std::memory_order_acquire) != nullptr; }

LTraceSink SetTraceSink(LTraceSink sink) { return s_traceSink.exchange(sink, std::memory_order_acq_rel); }

}  // namespace Vantor
