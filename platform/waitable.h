// Waitable objects: events, mutexes, semaphores, and the handles of threads
// and child processes (see thread.h, child_process.h), with one wait.
//
// A handle names one object; objects are shared by duplicated handles and
// live until the last handle is closed (a thread or a child process keeps
// its own object alive until it ends). A closed or unknown handle is
// refused, never followed.
//
// Waits return WAIT_SIGNALLED (0), WAIT_TIMED_OUT (4) or WAIT_FAILED (1),
// and WAIT_ABANDONED when a mutex is taken whose owner thread ended while
// holding it (the waiter owns it then). Waiting on:
//  - an event succeeds while it is set; an auto-reset event is reset by the
//    wait that takes it;
//  - a mutex succeeds when it is free or already held by the caller
//    (recursive); the caller becomes its owner;
//  - a semaphore succeeds while its count is above 0 and lowers it by one;
//  - a thread or process succeeds once it has ended.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

using Handle = uintptr_t;
constexpr Handle kNoHandle = 0;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum WaitResult : uint32_t {
  WAIT_SIGNALLED = 0,
  WAIT_FAILED = 1,
  WAIT_TIMED_OUT = 4,
  WAIT_ABANDONED = 0x80,
};

// Exit code of a thread or process that is still running.
constexpr uint32_t kStillActive = 259;

// Events. A named event is shared by every creation with the same name in
// this process; *existed tells whether it was there already (its state is
// then left as it was).
Handle CreateEvent(bool manualReset, bool initialState);
Handle CreateNamedEvent(const char* ansiName, bool manualReset, bool initialState, bool* existed);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// Mutexes. A named mutex is found again by its name from any process of the
// user; *existed tells whether it was there already (then initialOwner is
// ignored, as the caller did not create it). Ownership is taken and
// released per thread of this process.
Handle CreateMutex(bool initialOwner);
Handle CreateNamedMutex(const char* ansiName, bool initialOwner, bool* existed);
// Fails when the calling thread does not own the mutex.
bool ReleaseMutex(Handle mutex);

// Semaphores: 0 <= initialCount <= maximumCount, maximumCount > 0.
Handle CreateSemaphore(int32_t initialCount, int32_t maximumCount);
// Fails, changing nothing, when the count would pass the maximum.
bool ReleaseSemaphore(Handle semaphore, int32_t releaseCount, int32_t* previousCount);

// A second handle to the same object.
Handle DuplicateHandle(Handle handle);
bool CloseHandle(Handle handle);

// Milliseconds, or kInfinite.
WaitResult WaitForOne(Handle handle, uint32_t milliseconds);

// Waits until one of the objects can be taken and takes only that one; the
// lowest index wins when several can. *index receives it. At most
// kMaxWaitObjects objects.
constexpr size_t kMaxWaitObjects = 64;
WaitResult WaitForAny(const Handle* handles, size_t count, uint32_t milliseconds, size_t* index);

// As WaitForAny, and also returns (with *index == count) when a message has
// been posted to the calling thread's queue since the thread last looked at
// it (see message_queue.h).
WaitResult WaitForAnyOrMessage(const Handle* handles, size_t count, uint32_t milliseconds, size_t* index);

// Exit code of a thread or process handle: kStillActive while it runs.
bool GetExitCode(Handle handle, uint32_t* exitCode);

// Whether the event is set now, without waiting or changing it.
bool IsEventSet(Handle event);

}  // namespace platform
