// MSystem::SProgressiveDialog: a message line, a progress bar and a
// キャンセル button shown on a thread of their own while work goes on in the
// caller's thread. The caller sets texts and progress and polls IsCanceled;
// pressing キャンセル (or closing the window) only sets that flag: the
// dialog goes away when the caller closes it.
//
// Texts set while closed are stored and shown at the next Create; texts set
// while open change the window only. The dialog itself is a platform dialog
// (windowed when the windowed UI runs, else the terminal form, which prints
// the changes). m_lock guards the open dialog against its thread ending it
// while the caller changes it.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_progressive_user_interface.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace platform {
class Dialog;
}
namespace MirelGL {
class MGLAbstractWindow;
}

namespace MSystem {

class SProgressiveDialog : public SProgressiveUserInterface, public SProcedure {
  ZSL_DECLARE_CLASS(SProgressiveDialog, SProgressiveUserInterface)
 public:
  // Control ids of the dialog.
  static constexpr int kCancelButton = 2;
  static constexpr int kMessageText = 1000;
  static constexpr int kProgressBar = 1001;

  SProgressiveDialog() = default;
  ~SProgressiveDialog() override;
  SProgressiveDialog(const SProgressiveDialog&) = delete;
  SProgressiveDialog& operator=(const SProgressiveDialog&) = delete;

  void Create() override;
  void Close() override;
  int32_t SetCaption(const char16_t* text) override;
  int32_t SetMessage(const char16_t* text) override;
  // 1 when closed. Both values are halved while the total is 0x8000 or more.
  int32_t SetStatus(uint32_t current, uint32_t total) override;
  bool IsCanceled() override { return m_bCanceled.load(std::memory_order_relaxed) != 0; }
  int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) override;

  // 0 once shown; 1 when already open or the thread cannot start. The
  // owner is the window's handle (null: none).
  int32_t Create(MirelGL::MGLAbstractWindow* window);
  int32_t CloseDialog() {
    Close();
    return 0;
  }
  // The window Create() takes its owner from.
  void SetOwnerWindow(MirelGL::MGLAbstractWindow* window) { m_pOwnerWindow = window; }
  bool IsOpen();

  // The dialog's thread.
  int32_t Run() override;

 private:
  class Form;
  friend class Form;
  int32_t Open(MirelGL::MGLAbstractWindow* window);
  void OnShown(Form* form);
  void OnCancelPressed() { m_bCanceled.store(1, std::memory_order_relaxed); }

  SThread m_thread;
  platform::Dialog* m_hDialog = nullptr;  // set while open, under m_lock
  void* m_hOwner = nullptr;
  std::atomic<uint8_t> m_bCanceled{0};
  SSignalEvent m_evShown;
  SString m_caption;
  SString m_message;
  MirelGL::MGLAbstractWindow* m_pOwnerWindow = nullptr;
  SCriticalSection m_lock;
};

}  // namespace MSystem
