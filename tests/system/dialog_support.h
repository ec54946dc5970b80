// Shared by the tests of the system layer's dialogs: the windowed UI on
// SDL's offscreen driver, a waiting helper, and an engine window (owned by
// the test's thread) that stands for an application's window.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/dialog.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/windowed_ui.h"
#include "system/mgl_abstract_window.h"
#include "tests/support/eventually.h"
#include "tests/support/utf8.h"
#include "tests/support/window_pump.h"

namespace dialog_test {

constexpr uint32_t kTimeoutMs = test_support::kWaitTimeoutMs;
using test_support::Eventually;

// The first window with the title, waited for.
inline platform::UiWindowInfo WaitWindow(const std::string& titleUtf8) {
  platform::UiWindowInfo w;
  EXPECT_TRUE(platform::WaitForUiWindow(titleUtf8, kTimeoutMs, &w)) << "no window " << titleUtf8;
  return w;
}

// The window again, as it stands now.
inline platform::UiWindowInfo Current(uint32_t id) {
  for (const platform::UiWindowInfo& w : platform::UiWindows())
    if (w.id == id) return w;
  return {};
}

// Input waits while a handler answers: send the next once it takes input.
inline void Idle(uint32_t id) {
  platform::FlushUiEvents();
  EXPECT_TRUE(Eventually("the window to take input", [id] {
    for (const platform::UiWindowInfo& w : platform::UiWindows())
      if (w.id == id) return !w.busy;
    return true;
  }));
}

inline platform::Rect ButtonRect(const platform::UiWindowInfo& w, int id) {
  for (const auto& [bid, rect] : w.buttons)
    if (bid == id) return rect;
  ADD_FAILURE() << "no button " << id;
  return {};
}

inline void ClickAt(const platform::UiWindowInfo& w, const platform::Rect& r) {
  Idle(w.id);
  platform::SendUiClick(w.id, r.x + r.width / 2, r.y + r.height / 2);
}

// Runs work on a thread of its own; the result is read after Finish.
template <typename T>
class Background {
 public:
  explicit Background(std::function<T()> work)
      : m_thread([this, work] {
          m_result = work();
          m_done = true;
        }) {}
  ~Background() {
    if (!m_done) platform::StopWindowedUi();  // ends a dialog left open
    m_thread.join();
  }
  ::testing::AssertionResult Finish() {
    return Eventually("the dialog to return", [this] { return m_done.load(); });
  }
  bool Done() const { return m_done; }
  T Result() const { return m_result; }

 private:
  std::atomic<bool> m_done{false};
  T m_result{};
  std::thread m_thread;
};

// An engine window of the test's thread, listed as the process's window.
class OwnerWindow : public MirelGL::MGLAbstractWindow {
 public:
  OwnerWindow() {
    platform::WindowClass c;
    c.procedure = &platform::DefaultWindowProcedure;
    c.instance = &s_instance;
    c.className = "SystemDialogOwner";
    platform::RegisterWindowClass(c);  // once per process; later calls find it
    m_handle = platform::CreateWindow(0, "SystemDialogOwner", "owner", platform::WS_POPUP, 10, 10, 200, 100,
                                      nullptr, 0, &s_instance, nullptr);
  }
  ~OwnerWindow() override {
    RemoveFromWindowList();
    if (m_handle) platform::DestroyWindow(m_handle);
  }
  void* GetWindowHandle() override { return m_handle; }
  platform::WindowHandle Handle() const { return m_handle; }

 private:
  static inline int s_instance = 0;
  platform::WindowHandle m_handle = nullptr;
};

}  // namespace dialog_test
