// Inside the waitable objects (see waitable.h); shared by waitable.cpp,
// message_queue.cpp, thread.cpp and child_process.cpp only.
//
// Invariants:
//  - One process-wide lock (Lock()) guards every object's state, the handle
//    table, the name table, the queue table and every ThreadRecord's owned
//    list. Nothing blocks while holding it except the condition waits that
//    release it.
//  - An object's refs counts its handles plus internal holders (a running
//    thread, a reaper of a child process, a wait in progress, a thread's
//    queue). It is destroyed, under the lock, when refs reaches 0.
//  - A waiting thread is listed in the waiters of each object it waits on,
//    and only while it sleeps; every change that may let a wait succeed
//    wakes the listed waiters, which then look again.
//  - A mutex with an owner is on that owner's owned list; recursion > 0
//    exactly when it has an owner.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "platform/waitable.h"

namespace platform::detail {

enum class ObjectKind : uint8_t { Event, Mutex, Semaphore, Thread, Process, Queue };

struct ThreadRecord;

// A message sent to another thread's window, waiting in that thread's queue
// until the thread's procedure has handled it.
struct SentMessage {
  ThreadMessage message{};
  intptr_t result = 0;
  bool done = false;     // handled, or given up by the receiver's end
  bool handled = false;  // the procedure ran
  // The sender's wake-up; null once the sender no longer waits.
  std::condition_variable* sender = nullptr;
};

struct Object {
  explicit Object(ObjectKind k) : kind(k) {}
  ObjectKind kind;
  int refs = 1;
  std::vector<std::condition_variable*> waiters;

  // Event
  bool manualReset = false;
  bool signalled = false;
  // Mutex
  ThreadRecord* owner = nullptr;
  uint32_t recursion = 0;
  bool abandoned = false;
  // Semaphore
  int32_t count = 0;
  int32_t maximum = 0;
  // Thread, Process
  bool ended = false;
  uint32_t exitCode = kStillActive;
  uint32_t id = 0;  // thread or process ID
  // Queue
  std::deque<ThreadMessage> messages;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool closed = false;  // the thread has ended; nothing more is queued
  bool newInput = false;
  bool quitPending = false;
  int quitCode = 0;
  // Named objects (empty name: unnamed)
  std::string name;
  int nameLockFd = -1;
};

// Per-thread state; created on first use, finished when the thread ends.
struct ThreadRecord {
  uint32_t threadId = 0;
  std::condition_variable wake;
  std::vector<Object*> ownedMutexes;
  Object* queue = nullptr;
};

std::mutex& Lock();

// All below are called with Lock() held.
Handle AddHandle(Object* object);  // the new handle holds one of object's refs
// The object of a handle when it is of the kind (any kind for null kind).
Object* LookupHandle(Handle handle, const ObjectKind* kind = nullptr);
void AddRef(Object* object);
void ReleaseRef(Object* object);
void WakeWaiters(Object* object);
void MarkEnded(Object* object, uint32_t exitCode);
ThreadRecord* CurrentThreadRecord();
// The calling thread's queue, created when asked; the queue of a thread.
Object* CurrentQueue(bool create);
Object* FindQueue(uint32_t threadId);
// Sleeps, listed on the objects, until woken or past the deadline (null:
// none).
using Deadline = std::chrono::steady_clock::time_point;
void SleepOn(std::unique_lock<std::mutex>& lock, Object* const* objects, size_t count, const Deadline* deadline);
// The deadline of a wait that starts now; false for kInfinite.
bool DeadlineAfter(uint32_t milliseconds, Deadline* deadline);

// Marks a queue whose thread has ended and releases the senders still
// waiting on it (their sends fail).
void CloseQueueLocked(Object* queue);

// Without the lock: ends the calling thread's part in the objects (its
// mutexes become abandoned, its queue goes). Runs again harmlessly.
void FinishCurrentThread();

// The last part of a name-lock file path: the object kind and the name,
// bytes outside [A-Za-z0-9._-] as %XX, long names shortened with a hash.
std::string NameLockFileName(const char* kindPrefix, const std::string& name);

}  // namespace platform::detail
