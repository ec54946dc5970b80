/*
 * Passes messages between threads through one queue object per thread, all guarded by the single
 * mutex that Lock() returns. Posting appends a message and wakes the receiver; sending shares a
 * SentMessage record with the receiver and waits until it is marked done. A receiver runs sent
 * messages first, then searches the posted ones, then looks at the quit flag. The dispatcher's
 * callbacks run with the mutex released, so they may post, send or fetch messages themselves.
 */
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

// Only the pointer is kept, so the installed table must outlive its use.
std::atomic<const MessageDispatcher*> g_dispatcher{nullptr};

intptr_t Dispatch(const ThreadMessage& message) {
  const MessageDispatcher* d = g_dispatcher.load();
  if (!d || !d->dispatch || !message.window) return 0;
  return d->dispatch(message);
}

void TellRetrieved(const ThreadMessage& message) {
  const MessageDispatcher* d = g_dispatcher.load();
  if (d && d->retrieved && message.window) d->retrieved(message);
}

// WM_QUIT is tested before the filter, so that no filter can hide a request to end. The window
// test comes next and applies even when the number range is open.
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
    // A quit request is a flag, not a queue entry, so its message is made up here, stamped with
    // the time of retrieval. Without remove the flag stays set and the next look finds it again.
    if (out) *out = ThreadMessage{nullptr, WM_QUIT, static_cast<uintptr_t>(queue->quitCode), 0, TickCount()};
    if (remove) queue->quitPending = false;
    return true;
  }
  return false;
}

// Runs the messages sent to the calling thread's queue, without the lock
// while each one is handled. The queue is the caller's own, so it outlives
// the unlocked stretches.
void HandleSentLocked(std::unique_lock<std::mutex>& lock, Object* queue) {
  while (!queue->sent.empty()) {
    std::shared_ptr<SentMessage> sent = std::move(queue->sent.front());
    // Taken off before unlocking: the handler may fetch messages itself, and this loop, run again
    // inside it, must not meet the same entry. The shared pointer keeps the record alive if the
    // sender gives up meanwhile.
    queue->sent.pop_front();
    lock.unlock();
    intptr_t result = Dispatch(sent->message);
    lock.lock();
    sent->result = result;
    sent->handled = true;
    sent->done = true;
    // Null once the sender has stopped waiting.
    if (sent->sender) sent->sender->notify_one();
  }
}

// With once, a queued duplicate counts as success and keeps its own lParam and time; the new ones
// are dropped. That check precedes the size limit, so a duplicate succeeds even on a full queue.
bool Post(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool once) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = FindQueue(threadId);
  if (!queue || queue->closed) return false;
  if (once)
    for (const ThreadMessage& m : queue->messages)
      if (m.window == window && m.message == message && m.wParam == wParam) return true;
  if (queue->messages.size() >= kMaxQueuedMessages) return false;
  queue->messages.push_back(ThreadMessage{window, message, wParam, lParam, TickCount()});
  queue->newInput = true;
  WakeWaiters(queue);
  return true;
}

}  // namespace

namespace detail {

// The caller holds the lock. Waiting senders are released with done set but handled still false,
// which SendWindowMessage returns as failure.
void CloseQueueLocked(Object* queue) {
  queue->closed = true;
  for (const std::shared_ptr<SentMessage>& sent : queue->sent) {
    sent->done = true;
    if (sent->sender) sent->sender->notify_one();
  }
  queue->sent.clear();
}

}  // namespace detail

void EnsureMessageQueue() {
  std::lock_guard<std::mutex> lock(Lock());
  CurrentQueue(true);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(threadId, nullptr, message, wParam, lParam, false);
}

bool PostWindowMessage(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(threadId, window, message, wParam, lParam, false);
}

bool PostWindowMessageOnce(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(threadId, window, message, wParam, lParam, true);
}

void RemoveWindowMessages(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, bool anyWParam,
                          std::vector<ThreadMessage>* removed) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = FindQueue(threadId);
  if (!queue) return;
  auto& messages = queue->messages;
  for (auto it = messages.begin(); it != messages.end();) {
    if (it->window == window && it->message == message && (anyWParam || it->wParam == wParam)) {
      if (removed) removed->push_back(*it);
      // erase invalidates the iterator and returns the next one, so only the other branch
      // advances.
      it = messages.erase(it);
    } else {
      ++it;
    }
  }
}

bool SendWindowMessage(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                       uint32_t timeoutMs, intptr_t* result) {
  ThreadMessage m{window, message, wParam, lParam, TickCount()};
  std::unique_lock<std::mutex> lock(Lock());
  ThreadRecord* self = CurrentThreadRecord();
  // Waiting for its own queue would block the thread for good, so the message is dispatched
  // directly; the time limit plays no part here.
  if (threadId == self->threadId) {
    lock.unlock();
    intptr_t r = Dispatch(m);
    if (result) *result = r;
    return true;
  }
  Object* target = FindQueue(threadId);
  if (!target || target->closed) return false;
  auto sent = std::make_shared<SentMessage>();
  sent->message = m;
  sent->sender = &self->wake;
  target->sent.push_back(sent);
  target->newInput = true;
  WakeWaiters(target);

  Deadline deadline;
  bool limited = DeadlineAfter(timeoutMs, &deadline);
  Object* own = CurrentQueue(false);
  // Held because the lock is given up while this thread sleeps or handles messages.
  if (own) AddRef(own);
  while (!sent->done) {
    // Incoming messages are served before the deadline is checked: if two threads send to each
    // other, each must answer for the other to go on.
    if (own && !own->sent.empty()) {
      HandleSentLocked(lock, own);
      continue;
    }
    if (limited && std::chrono::steady_clock::now() >= deadline) break;
    // Listed on its own queue, so that a message sent to this thread wakes
    // it as well as the receiver's answer does.
    SleepOn(lock, &own, own ? 1 : 0, limited ? &deadline : nullptr);
  }
  // From here a late receiver must not signal this thread, which no longer waits.
  sent->sender = nullptr;
  if (own) ReleaseRef(own);
  if (!sent->done) {
    // The queue is looked up again, as its thread may have ended during the wait. If the receiver
    // has already taken the message, nothing is found here: it is still handled, but its result is
    // lost.
    if (Object* queue = FindQueue(threadId)) {
      auto& list = queue->sent;
      for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == sent) {
          list.erase(it);
          break;
        }
    }
    return false;
  }
  if (result) *result = sent->result;
  return sent->handled;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* queue = CurrentQueue(true);
  // Only a flag, so messages already posted can be taken first. A second call before delivery
  // replaces the exit code.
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
  for (;;) {
    HandleSentLocked(lock, queue);
    if (TakeMatching(queue, &m, window, first, last, true)) break;
    // Cleared under the same lock as the failed search, so a message that arrives later sets it
    // again and is not missed.
    queue->newInput = false;
    SleepOn(lock, &queue, 1, nullptr);
  }
  queue->newInput = false;
  ReleaseRef(queue);
  lock.unlock();
  TellRetrieved(m);
  if (message) *message = m;
  return m.message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(ThreadMessage* message, void* window, uint32_t first, uint32_t last, bool remove) {
  ThreadMessage m;
  std::unique_lock<std::mutex> lock(Lock());
  Object* queue = CurrentQueue(true);
  HandleSentLocked(lock, queue);
  queue->newInput = false;
  if (!TakeMatching(queue, &m, window, first, last, remove)) return false;
  lock.unlock();
  // Only on removal, so a message peeked at first and taken later is reported once.
  if (remove) TellRetrieved(m);
  if (message) *message = m;
  return true;
}

// Null uninstalls the dispatcher: sent messages then count as handled with result 0.
void SetMessageDispatcher(const MessageDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

void TranslateMessage(const ThreadMessage& message) {
  const MessageDispatcher* d = g_dispatcher.load();
  if (d && d->translate && message.window) d->translate(message);
}

intptr_t DispatchMessage(const ThreadMessage& message) { return Dispatch(message); }

}  // namespace platform
