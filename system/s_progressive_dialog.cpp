/*
 * Runs a progress dialog on a thread of its own and lets other threads drive it. Opening starts
 * the thread and waits until the dialog has shown itself or ended; from then on m_hDialog, guarded
 * by m_lock, tells whether there is a dialog to talk to. Texts set while it is closed are stored
 * and put in when it opens. Pressing cancel does not end the dialog; Close does, and then waits
 * for the thread.
 */
#include "system/s_progressive_dialog.h"

#include "platform/dialog.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SProgressiveUserInterface, "MSystem::SProgressiveUserInterface")
ZSL_IMPLEMENT_NAMED_CLASS(SProgressiveDialog, "MSystem::SProgressiveDialog")

namespace {

// Sizes in dialog units, as the dialog has always had them.
platform::DialogTemplate ProgressTemplate() {
  platform::DialogTemplate t;
  t.fontFace = "ＭＳ Ｐゴシック";
  t.fontPoints = 9;
  t.width = 295;
  t.height = 83;
  t.terminalWatchesOnly = true;
  t.controls = {
      {SProgressiveDialog::kCancelButton, platform::ControlKind::PushButton, "キャンセル", 122, 62, 50, 14},
      {SProgressiveDialog::kMessageText, platform::ControlKind::StaticText, "", 15, 10, 265, 20},
      {SProgressiveDialog::kProgressBar, platform::ControlKind::ProgressBar, "Progress1", 10, 35, 275, 10},
  };
  return t;
}

}  // namespace

// The dialog on its thread: shows the stored texts when it opens and turns
// キャンセル and the close box into the cancelled flag.
class SProgressiveDialog::Form : public platform::Dialog {
 public:
  explicit Form(SProgressiveDialog* owner) : platform::Dialog(ProgressTemplate()), m_owner(owner) {}
  bool OnInitDialog() override {
    m_owner->OnShown(this);
    return true;
  }
  void OnOK() override {}
  void OnCancel() override { m_owner->OnCancelPressed(); }

 private:
  SProgressiveDialog* m_owner;
};

SProgressiveDialog::~SProgressiveDialog() { Close(); }

bool SProgressiveDialog::IsOpen() {
  SCriticalSection::AutoLock lock(&m_lock);
  return m_hDialog != nullptr;
}

void SProgressiveDialog::Create() { Open(m_pOwnerWindow); }

int32_t SProgressiveDialog::Create(MirelGL::MGLAbstractWindow* window) { return Open(window); }

int32_t SProgressiveDialog::Open(MirelGL::MGLAbstractWindow* window) {
  if (IsOpen()) return 1;
  m_hOwner = window ? window->GetWindowHandle() : nullptr;
  m_bCanceled.store(0, std::memory_order_relaxed);
  // A previous run may have left the event signalled, and the wait below would then return before
  // the new dialog is up.
  m_evShown.Close();
  m_evShown.Create(0);
  m_thread.Close();
  if (m_thread.BeginThread(this) != 0) return 1;
  // Returns when OnShown has run or when Run ends without it, so a result of 0 means that the
  // thread started, not that the dialog is visible.
  m_evShown.Wait(-1);
  return 0;
}

void SProgressiveDialog::OnShown(Form* form) {
  {
    SCriticalSection::AutoLock lock(&m_lock);
    m_hDialog = form;
  }
  // Read without the lock: once m_hDialog is set, the setters write to the dialog and leave the
  // stored texts alone.
  if (!m_caption.IsEmpty()) form->SetCaption(m_caption.GetString());
  if (!m_message.IsEmpty()) form->SetItemText(kMessageText, m_message.GetString());
  m_evShown.SetSignal();
}

int32_t SProgressiveDialog::Run() {
  // Without an owner of its own the dialog belongs to the first window.
  if (!m_hOwner) {
    EnterGlobalCriticalSection();
    MirelGL::MGLAbstractWindow* first = MirelGL::MGLAbstractWindow::GetFirstWindowUnlocked();
    m_hOwner = first ? first->GetWindowHandle() : nullptr;
    LeaveGlobalCriticalSection();
  }
  {
    Form form(this);
    form.DoModal();
    SCriticalSection::AutoLock lock(&m_lock);
    // Cleared while the form still exists; the guard and then the form are destroyed at the end of
    // this block, so m_hDialog does not point to a destroyed form.
    m_hDialog = nullptr;
  }
  // Releases a Create whose dialog never showed.
  m_evShown.SetSignal();
  return 0;
}

void SProgressiveDialog::Close() {
  {
    SCriticalSection::AutoLock lock(&m_lock);
    if (!m_hDialog) {
      // The dialog may have ended on its own (the UI stopped): collect its thread.
      if (m_thread.IsRunning()) m_thread.Wait(-1);
      m_thread.Close();
      return;
    }
    m_hDialog->EndDialog(1);
  }
  // Waits outside the lock, because Run needs it to clear m_hDialog; holding it here would block
  // both threads for ever. The dialog's own thread must not call Close, as it would wait for
  // itself.
  m_thread.Wait(-1);
  m_thread.Close();
  m_evShown.Close();
}

int32_t SProgressiveDialog::SetCaption(const char16_t* text) {
  SCriticalSection::AutoLock lock(&m_lock);
  if (m_hDialog) m_hDialog->SetCaption(text ? text : u"");
  else m_caption = text ? text : u"";
  return 0;
}

int32_t SProgressiveDialog::SetMessage(const char16_t* text) {
  SCriticalSection::AutoLock lock(&m_lock);
  if (m_hDialog) m_hDialog->SetItemText(kMessageText, text ? text : u"");
  else m_message = text ? text : u"";
  return 0;
}

int32_t SProgressiveDialog::SetStatus(uint32_t current, uint32_t total) {
  SCriticalSection::AutoLock lock(&m_lock);
  if (!m_hDialog) return 1;
  // The bar's range holds 16-bit values.
  while (total >= 0x8000) {
    // Both values are halved together to keep their ratio: 50000 of 100000 becomes 25000 of 50000,
    // then 12500 of 25000, which fits.
    total >>= 1;
    current >>= 1;
  }
  m_hDialog->SetProgressRange(kProgressBar, 0, static_cast<int32_t>(total));
  m_hDialog->SetProgressPosition(kProgressBar, static_cast<int32_t>(current));
  return 0;
}

int32_t SProgressiveDialog::ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) {
  platform::Dialog* owner;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    // Only the pointer is read under the lock. Holding it while the message box is open would make
    // SetStatus and Close wait until the user answers.
    owner = m_hDialog;
  }
  if (owner) return ShowMessageBox(text, caption, type, owner);
  return ShowWindowMessageBox(text, caption, type, nullptr);
}

}  // namespace MSystem
