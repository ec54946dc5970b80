#include "platform/thread.h"

#include <algorithm>

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <semaphore>

#include "platform/process.h"
#include "platform/virtual_memory.h"
#include "platform/waitable_object.h"

namespace platform {

using namespace detail;

namespace {

// Smallest stack given to a thread that asks for one: enough for the
// library's routines and the sanitizers' frames.
constexpr size_t kMinimumStack = 256 * 1024;

struct StartBlock {
  ThreadRoutine routine;
  void* argument;
  Object* thread;  // holds a reference for the running thread
  uint32_t threadId;
  std::binary_semaphore started{0};
};

void* ThreadEntry(void* p) {
  auto* block = static_cast<StartBlock*>(p);
  ThreadRoutine routine = block->routine;
  void* argument = block->argument;
  Object* thread = block->thread;
  block->threadId = CurrentThreadId32();
  {
    std::lock_guard<std::mutex> lock(Lock());
    thread->id = block->threadId;
  }
  block->started.release();  // the creator frees the block from here on

  uint32_t exitCode = routine(argument);

  FinishCurrentThread();
  std::lock_guard<std::mutex> lock(Lock());
  MarkEnded(thread, exitCode);
  ReleaseRef(thread);
  return nullptr;
}

}  // namespace

bool SetCurrentThreadPriority(int level) {
  if (level == 0) return true;
  // On Linux a nice value set for a thread's own id applies to it alone.
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  const int wanted = level < 0 ? std::min(base + 10, 19) : std::max(base - 10, -20);
  return setpriority(PRIO_PROCESS, self, wanted) == 0;
}

bool RunCurrentThreadWhenIdle() {
  sched_param none{};
  return pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
}

uint32_t CurrentThreadId32() { return static_cast<uint32_t>(CurrentThreadId()); }

namespace thread_detail {

thread_local constinit uintptr_t t_stackLow = 0;

size_t ReadStackRemaining(uintptr_t here) {
  // Read once per thread; a thread whose limits cannot be read asks again
  // no more.
  thread_local bool s_known = false;
  if (!s_known) {
    s_known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* address = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &address, &size) == 0) t_stackLow = reinterpret_cast<uintptr_t>(address);
      pthread_attr_destroy(&attr);
    }
  }
  const uintptr_t low = t_stackLow;
  if (low == 0) return SIZE_MAX;
  return here > low ? here - low : 0;
}

}  // namespace thread_detail

Handle CreateThread(ThreadRoutine routine, void* argument, size_t stackSize, uint32_t* threadId) {
  if (!routine) return kNoHandle;
  auto* thread = new Object(ObjectKind::Thread);
  StartBlock block{routine, argument, thread, 0};
  Handle handle;
  {
    std::lock_guard<std::mutex> lock(Lock());
    handle = AddHandle(thread);
    AddRef(thread);  // the running thread's reference
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    size_t page = PageSize();
    size_t size = stackSize < kMinimumStack ? kMinimumStack : stackSize;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t id;
  int error = pthread_create(&id, &attr, ThreadEntry, &block);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    {
      std::lock_guard<std::mutex> lock(Lock());
      ReleaseRef(thread);  // the reference the thread would have held
    }
    CloseHandle(handle);
    return kNoHandle;
  }
  block.started.acquire();
  if (threadId) *threadId = block.threadId;
  return handle;
}

}  // namespace platform
