// Per-thread message queues: messages posted to a thread (or to a window
// that belongs to it) are taken in order by that thread.
//
// A thread has a queue from its first GetMessage, PeekMessage or
// EnsureMessageQueue call until it ends; posting to a thread without one
// fails. WM_QUIT is always taken, whatever filter is given. A quit request
// of PostQuitMessage is delivered as WM_QUIT once no other message matches.
//
// Messages sent (SendWindowMessage) to a window of another thread wait in a
// list of their own: the receiving thread hands them to the dispatcher in
// its GetMessage and PeekMessage calls, before it looks at posted messages,
// whatever filter it gives; the sender waits meanwhile.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

struct ThreadMessage {
  void* window;  // null for a thread message
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time;  // TickCount() when posted
};

// Creates the calling thread's queue if it has none.
void EnsureMessageQueue();

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// A message for a window, queued on the thread that owns the window.
bool PostWindowMessage(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts unless a message for the same window with the same number and
// wParam is still queued, so that periodic messages (timer ticks) do not
// pile up behind a busy receiver. True when such a message is queued.
bool PostWindowMessageOnce(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes queued messages for the window with that number (and that wParam
// unless anyWParam) off the thread's queue; with removed, they are added
// to it in queue order (so the caller can release what they carry).
void RemoveWindowMessages(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, bool anyWParam,
                          std::vector<ThreadMessage>* removed = nullptr);

// Hands a window message to the dispatcher on the thread that owns the
// window and returns once it has been handled, with the dispatcher's result
// in *result. On the calling thread itself the dispatcher runs at once.
// While it waits, the sender handles messages sent to itself, so two
// threads that send to each other do not lock up. False when the thread
// has no queue, when it ends before handling the message, or after
// timeoutMs (kInfinite from waitable.h: no limit); the message is then
// withdrawn if it has not been taken yet.
bool SendWindowMessage(uint32_t threadId, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                       uint32_t timeoutMs, intptr_t* result);

// Asks the calling thread's message loop to end with the exit code.
void PostQuitMessage(int exitCode);

// Filter: a null window takes messages for every window and thread
// messages; first == last == 0 takes every message number, else those in
// [first, last].
//
// Blocks until a matching message arrives; 1 for a message, 0 for WM_QUIT
// (its wParam is the exit code).
int GetMessage(ThreadMessage* message, void* window, uint32_t first, uint32_t last);
// Looks without blocking; with remove, takes the message off the queue.
bool PeekMessage(ThreadMessage* message, void* window, uint32_t first, uint32_t last, bool remove);

// Delivery of window messages: the window layer installs the routine that
// translates and dispatches a message to its window. Thread messages are not
// dispatched.
struct MessageDispatcher {
  void (*translate)(const ThreadMessage& message);  // may be null
  intptr_t (*dispatch)(const ThreadMessage& message);
  // May be null: told of every window message that GetMessage or
  // PeekMessage (with remove) hands out, on the receiving thread, before
  // the caller sees it (the window layer keeps the thread's key state).
  void (*retrieved)(const ThreadMessage& message) = nullptr;
};
void SetMessageDispatcher(const MessageDispatcher* dispatcher);
void TranslateMessage(const ThreadMessage& message);
intptr_t DispatchMessage(const ThreadMessage& message);

}  // namespace platform
