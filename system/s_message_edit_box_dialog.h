// MSystem::MessageEditBox and SMessageEditBoxDialog: a small modal dialog
// that asks for one line (or several lines) of text: a message, an edit
// field, OK and キャンセル. It runs on a thread of its own; the caller
// blocks until it closes.
//
// The template is in dialog units ("MS Shell Dlg" 8 pt, 293 x 70); the
// flags change it before it is shown: several lines make the field five
// times as tall and move the buttons down by the growth, an empty message
// hides the message line and moves the rest up by its height, and the
// dialog's height changes by the sum. Texts stay UTF-16 throughout, so
// characters outside Shift-JIS survive.
//
// m_hDialog is set from the dialog's initialisation until it ends, under
// m_lock; result is 1 until OK is pressed.
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"
#include "zsl/zsl_object.h"

namespace platform {
class Dialog;
struct DialogTemplate;
}
namespace MirelGL {
class MGLAbstractWindow;
}

namespace MSystem {

class SMessageEditBoxDialog : public ZSLObject, public SProcedure {
  ZSL_DECLARE_CLASS(SMessageEditBoxDialog, ZSLObject)
 public:
  // Flag bits.
  static constexpr uint32_t kMultiLine = 0x1;
  static constexpr uint32_t kDigitsOnly = 0x2;
  static constexpr uint32_t kPassword = 0x4;
  // Control ids of the template.
  static constexpr int kOkButton = 1;
  static constexpr int kCancelButton = 2;
  static constexpr int kMessageText = 1004;
  static constexpr int kEditField = 1005;

  SMessageEditBoxDialog() = default;
  ~SMessageEditBoxDialog() override;
  SMessageEditBoxDialog(const SMessageEditBoxDialog&) = delete;
  SMessageEditBoxDialog& operator=(const SMessageEditBoxDialog&) = delete;

  // 0 once the dialog has run and closed (outcome in GetResult, text in
  // GetText); 1 when it is open already or its thread cannot start.
  int32_t DoModal(const char16_t* initialText, const char16_t* message, const char16_t* caption, uint32_t flags,
                  MirelGL::MGLAbstractWindow* window);
  const SString& GetText() const { return m_text; }
  int32_t GetResult() const { return m_result; }

  // The dialog's thread.
  int32_t Run() override;

  // The template as shown for a message and flags (pixels, laid out).
  static platform::DialogTemplate BuildTemplate(bool hasMessage, uint32_t flags);

 private:
  class Form;
  friend class Form;
  void OnShown(platform::Dialog* dialog);

  platform::Dialog* m_hDialog = nullptr;  // under m_lock
  void* m_hOwner = nullptr;
  SThread m_thread;
  SSignalEvent m_evShown;
  SString m_caption;
  SString m_message;
  SString m_text;
  uint32_t m_flags = 0;
  int32_t m_result = 1;
  SCriticalSection m_lock;
};

// Asks for a text: 0 after OK with the entered text in result, 1 when the
// user cancelled or the dialog could not run (result keeps its text). The
// field starts with result's text. A null or empty caption shows
// "文字列入力".
int32_t MessageEditBox(SString& result, const char16_t* message, const char16_t* caption, uint32_t flags,
                       MirelGL::MGLAbstractWindow* window);

}  // namespace MSystem
