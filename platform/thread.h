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
// SIZE_MAX when the thread's stack limits cannot be read.
size_t GetStackRemaining();

}  // namespace platform
