#include "vantor/vantor_object.h"

#include <cstdlib>

#include "platform/clock.h"

namespace Vantor {

void* Object::operator new(size_t size) noexcept { return std::malloc(size ? size : 1); }
void* Object::operator new(size_t, void* address) noexcept { return address; }
void* Object::operator new(size_t size, const char*, int) noexcept { return std::malloc(size ? size : 1); }
void Object::operator delete(void* address) noexcept { std::free(address); }
void Object::operator delete(void* address, const char*, int) noexcept { std::free(address); }

// The performance counter counts nanoseconds.
int64_t Ticks100ns() { return platform::PerformanceCounter() / 100; }

LTimeoutRemaining::LTimeoutRemaining(int64_t timeout) : m_start(Ticks100ns()), m_timeout(timeout) {}

int64_t LTimeoutRemaining::GetRemaining(int64_t limit) const {
  if (m_timeout < 0) return limit;
  int64_t elapsed = (Ticks100ns() - m_start) / 10000;
  if (elapsed > m_timeout) elapsed = m_timeout;
  int64_t remaining = m_timeout - elapsed;
  return remaining < limit ? remaining : limit;
}

}  // namespace Vantor
