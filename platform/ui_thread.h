// The platform UI thread: the one thread that makes SDL video calls.
//
// Windows, their events, keyboard, mouse and text input all belong to this
// thread. Other threads hand it work with RunOnUiThread (which waits until
// the work has run) or PostToUiThread (which does not). The thread starts
// SDL video on the driver it is given and stops it again on StopUiThread or
// at process exit.
#pragma once
#include <functional>
#include <string>

namespace platform {

// Starts the thread and SDL video (driver null: SDL's own choice, else a
// driver name such as "x11" or "offscreen"). Returns whether the thread
// runs; false, with no thread left behind, when video cannot start. Does
// nothing when the thread already runs.
bool StartUiThread(const char* videoDriver);
// Closes the windows still open, stops SDL video and ends the thread; work
// still queued is dropped and its waiters are released. Must not be called
// on the UI thread itself.
void StopUiThread();

bool IsUiThreadRunning();
bool IsUiThread();
// The video driver in use ("x11", "wayland", "offscreen", ...); empty when
// the thread does not run.
std::string UiVideoDriver();

// Runs work on the UI thread and returns when it has run (at once when
// called on the UI thread). False, with work not run, when the thread does
// not run or stops first.
bool RunOnUiThread(const std::function<void()>& work);
// Queues work for the UI thread without waiting; false when the thread
// does not run.
bool PostToUiThread(std::function<void()> work);

// Waits until every event queued before the call (such as input sent by a
// test) has been delivered to its window. False when the thread does not
// run or when called on the UI thread.
bool FlushUiEvents();

}  // namespace platform
