// The root of every Vantor class, and the time-out helper of the waits.
//
// Vantor objects live on the C run-time heap through the class-level
// operators below. Every `operator new` form is noexcept, so a failed
// allocation makes the new-expression yield null (the constructor does not
// run); callers test the result and report the failure themselves. The
// operators count the blocks they hold.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Vantor {

class Object {
 public:
  Object() = default;
  virtual ~Object() = default;

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t size, void* address) noexcept;
  // The file name and line are ignored.
  static void* operator new(size_t size, const char* fileName, int line) noexcept;
  static void operator delete(void* address) noexcept;
  // Matching forms, used only when a constructor of the forms above throws.
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* address, const char*, int) noexcept;

  // The blocks the operators above hold at this moment: what a test
  // compares before and after to show that nothing was left behind.
  static int64_t LiveBlocks();
};

// The monotonic clock in 100-nanosecond ticks: the one time base of slices,
// time-outs and LTimeoutRemaining (never the wall clock).
int64_t Ticks100ns();

// A time-out measured from the moment of construction.
class LTimeoutRemaining : public Object {
 public:
  // timeout: milliseconds in all; negative means none.
  explicit LTimeoutRemaining(int64_t timeout);

  // The milliseconds left, at most limit when limit >= 0 (a negative limit
  // sets no bound of its own); limit itself when there is no time-out.
  int64_t GetRemaining(int64_t limit) const;
  // The whole milliseconds since construction, truncated.
  int64_t GetElapsed() const { return (Ticks100ns() - m_start) / 10000; }
  // A time-out of 0 or more whose length has passed (always true once
  // finished).
  bool IsTimedOut() const { return m_timeout >= 0 && GetElapsed() >= m_timeout; }
  // The wait it measures succeeded: nothing is left of it.
  void SetFinished() {
    m_timeout = 0;
    m_done = true;
  }
  bool IsFinished() const { return m_done; }

  int64_t m_start;    // Ticks100ns() at construction
  int64_t m_timeout;  // milliseconds; negative: none
  bool m_done = false;
};

}  // namespace Vantor
