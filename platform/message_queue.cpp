#include "platform/message_queue.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/waitable_object.h"

namespace platform {

using namespace detail;

namespace {

// A thread's queue holds at most this many posted messages; posting more
// fails, as a flooded queue means a receiver that no longer reads.
constexpr size_t kMaxQueuedMessages = 10000;

std::atomic<const MessageDispatcher*> g_dispatcher{nullptr};

bool Matches(const ThreadMessage& m, void* window, uint32_t first, uint32_t last) {
  if (m.message == WM_QUIT) return true;
  if (window && m.window != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Finds (and with remove takes) the first matching message, or the pending
// quit request once nothing else matches.
bool TakeMatching(Object* queue, ThreadMessage* out, void* window, uint32_t first, uint32_t last, bool remove) {
  for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    if (out) *out = *it;
    if (remove) queue->messages.erase(it);
    return true;
  }
  if (queue->quitPending) {
    if (out) *out = ThreadMessage{nullptr, WM_QUIT, static_cast<uintptr_t>(queue->quitCode), 0, TickCount()};
    if (remove) queue->quitPending = false;
    return true;
  }
  return false;
}

bool Post(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = FindQueue(threadId);
  if (!queue || queue->messages.size() >= kMaxQueuedMessages) return false;
  queue->messages.push_back(ThreadMessage{window, message, wParam, lParam, TickCount()});
  queue->newInput = true;
  WakeWaiters(queue);
  return true;
}

}  // namespace

void EnsureMessageQueue() {
  std::lock_guard<std::mutex> lock(Lock());
  CurrentQueue(true);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(threadId, nullptr, message, wParam, lParam);
}

bool PostWindowMessage(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(threadId, window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = CurrentQueue(true);
  queue->quitPending = true;
  queue->quitCode = exitCode;
  queue->newInput = true;
  WakeWaiters(queue);
}

int GetMessage(ThreadMessage* message, void* window, uint32_t first, uint32_t last) {
  ThreadMessage m;
  std::unique_lock<std::mutex> lock(Lock());
  Object* queue = CurrentQueue(true);
  AddRef(queue);
  while (!TakeMatching(queue, &m, window, first, last, true)) {
    queue->newInput = false;
    SleepOn(lock, &queue, 1, nullptr);
  }
  queue->newInput = false;
  ReleaseRef(queue);
  if (message) *message = m;
  return m.message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(ThreadMessage* message, void* window, uint32_t first, uint32_t last, bool remove) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = CurrentQueue(true);
  queue->newInput = false;
  return TakeMatching(queue, message, window, first, last, remove);
}

void SetMessageDispatcher(const MessageDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

void TranslateMessage(const ThreadMessage& message) {
  const MessageDispatcher* d = g_dispatcher.load();
  if (d && d->translate && message.window) d->translate(message);
}

intptr_t DispatchMessage(const ThreadMessage& message) {
  const MessageDispatcher* d = g_dispatcher.load();
  if (!d || !d->dispatch || !message.window) return 0;
  return d->dispatch(message);
}

}  // namespace platform
