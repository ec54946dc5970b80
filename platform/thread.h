// Threads started by the engine, each with a waitable handle (waitable.h)
// that is signalled when the thread has ended and gives its exit code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/waitable.h"

namespace platform {

using ThreadRoutine = uint32_t (*)(void* argument);

// Starts routine(argument) on a new thread; stackSize 0 takes the default.
// Returns the thread's handle (kNoHandle on failure) and its ID. When the
// routine returns, the thread's mutexes become abandoned and its message
// queue goes, and only then is the handle signalled.
Handle CreateThread(ThreadRoutine routine, void* argument, size_t stackSize, uint32_t* threadId);

// Raises (level > 0) or lowers (level < 0) the calling thread's scheduling
// priority, best effort: the lowest is ten nice steps below the process's,
// the highest needs privilege and is otherwise left as it is. False when
// the change was not made.
bool SetCurrentThreadPriority(int level);
// The calling thread runs only when nothing else on its processor would
// (the idle scheduling class); false when the change was not made.
bool RunCurrentThreadWhenIdle();

// The calling thread's ID as the engine's 32-bit thread IDs hold it.
uint32_t CurrentThreadId32();

// Bytes of the calling thread's stack left below the current frame (the
// stack grows down). Deep recursions check it before they go further.
// SIZE_MAX when the thread's stack limits cannot be read. Inline: script
// machines check it at every nesting level.
namespace thread_detail {
// The lowest address of this thread's stack, 0 until read (and when it
// cannot be read).
extern thread_local constinit uintptr_t t_stackLow;
size_t ReadStackRemaining(uintptr_t here);
}  // namespace thread_detail
inline size_t GetStackRemaining() {
  // The real frame, not a sanitizer's fake stack frame of a local.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t low = thread_detail::t_stackLow;
  if (low == 0) return thread_detail::ReadStackRemaining(here);
  return here > low ? here - low : 0;
}

}  // namespace platform
