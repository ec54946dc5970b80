#include "system/s_message_edit_box_dialog.h"

#include "platform/dialog.h"
#include "platform/font.h"
#include "platform/form_layout.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SMessageEditBoxDialog, "MSystem::SMessageEditBoxDialog")

namespace {

constexpr char16_t kDefaultCaption[] = u"文字列入力";
constexpr const char* kFontFace = "MS Shell Dlg";
constexpr int kFontPoints = 8;

struct Item {
  int id;
  platform::ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
};
// The template, in dialog units.
constexpr int kDialogWidth = 293, kDialogHeight = 70;
const Item kItems[] = {
    {SMessageEditBoxDialog::kOkButton, platform::ControlKind::DefaultPushButton, "OK", 180, 48, 50, 14},
    {SMessageEditBoxDialog::kCancelButton, platform::ControlKind::PushButton, "キャンセル", 234, 48, 50, 14},
    {SMessageEditBoxDialog::kMessageText, platform::ControlKind::StaticTextNoPrefix, "Text", 12, 6, 270, 12},
    {SMessageEditBoxDialog::kEditField, platform::ControlKind::EditField, "", 12, 24, 270, 12},
};

void MoveBy(platform::DialogTemplate& t, std::initializer_list<int> ids, int dy) {
  for (platform::DialogControl& c : t.controls)
    for (int id : ids)
      if (c.id == id) c.y += dy;
}

platform::DialogControl* Find(platform::DialogTemplate& t, int id) {
  for (platform::DialogControl& c : t.controls)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

platform::DialogTemplate SMessageEditBoxDialog::BuildTemplate(bool hasMessage, uint32_t flags) {
  platform::DialogTemplate t;
  t.caption = "Caption";
  t.fontFace = kFontFace;
  t.fontPoints = kFontPoints;
  t.focusId = kEditField;
  // Laid out here in pixels, so the height changes are exact.
  const platform::Font* font = platform::Font::Get(kFontFace, kFontPoints);
  platform::DialogBaseUnits units = font ? platform::BaseUnitsOf(font->Metrics()) : platform::DialogBaseUnits{6, 13};
  t.pixelUnits = true;
  t.width = platform::DialogUnitsToPixels(kDialogWidth, units.x, 4);
  t.height = platform::DialogUnitsToPixels(kDialogHeight, units.y, 8);
  for (const Item& item : kItems) {
    platform::Rect r = platform::MapDialogRect(item.x, item.y, item.width, item.height, units);
    t.controls.push_back({item.id, item.kind, item.text, r.x, r.y, r.width, r.height});
  }
  platform::DialogControl* edit = Find(t, kEditField);
  int change = 0;
  if (flags & kMultiLine) {
    change = 4 * edit->height;
    MoveBy(t, {kOkButton, kCancelButton}, change);
    edit->height += change;
  }
  edit->style = (flags & kMultiLine ? platform::kEditMultiLine : 0) |
                (flags & kDigitsOnly ? platform::kEditDigitsOnly : 0) |
                (flags & kPassword ? platform::kEditPassword : 0);
  if (!hasMessage) {
    platform::DialogControl* text = Find(t, kMessageText);
    text->style |= platform::kControlHidden;
    MoveBy(t, {kEditField, kOkButton, kCancelButton}, -text->height);
    change -= text->height;
  }
  t.height += change;
  return t;
}

// The dialog on its thread: shows the texts when it opens; OK takes the
// whole text, キャンセル and the close box leave it.
class SMessageEditBoxDialog::Form : public platform::Dialog {
 public:
  Form(SMessageEditBoxDialog* owner)
      : platform::Dialog(BuildTemplate(!owner->m_message.IsEmpty(), owner->m_flags)), m_owner(owner) {}
  bool OnInitDialog() override {
    if (!m_owner->m_caption.IsEmpty()) SetCaption(m_owner->m_caption.GetString());
    if (!m_owner->m_message.IsEmpty()) SetItemText(kMessageText, m_owner->m_message.GetString());
    if (!m_owner->m_text.IsEmpty()) SetItemText(kEditField, m_owner->m_text.GetString());
    m_owner->OnShown(this);
    return true;
  }
  void OnOK() override {
    m_owner->m_text = GetItemTextWide(kEditField).c_str();
    m_owner->m_result = 0;
    EndDialog(1);
  }
  void OnCancel() override {
    m_owner->m_result = 1;
    EndDialog(2);
  }

 private:
  SMessageEditBoxDialog* m_owner;
};

SMessageEditBoxDialog::~SMessageEditBoxDialog() {
  bool open;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    open = m_hDialog != nullptr;
    if (open) m_hDialog->EndDialog(1);
  }
  if (open || m_thread.IsRunning()) m_thread.Wait(-1);
  m_thread.Close();
  m_evShown.Close();
}

int32_t SMessageEditBoxDialog::DoModal(const char16_t* initialText, const char16_t* message, const char16_t* caption,
                                       uint32_t flags, MirelGL::MGLAbstractWindow* window) {
  {
    SCriticalSection::AutoLock lock(&m_lock);
    if (m_hDialog) return 1;
  }
  if (window) {
    m_hOwner = window->GetWindowHandle();
  } else {
    EnterGlobalCriticalSection();
    MirelGL::MGLAbstractWindow* first = MirelGL::MGLAbstractWindow::GetFirstWindowUnlocked();
    m_hOwner = first ? first->GetWindowHandle() : nullptr;
    LeaveGlobalCriticalSection();
  }
  m_caption = caption ? caption : u"";
  if (m_caption.IsEmpty()) m_caption = kDefaultCaption;
  m_message = message ? message : u"";
  m_text = initialText ? initialText : u"";
  m_flags = flags;
  m_result = 1;
  m_evShown.Close();
  m_evShown.Create(0);
  m_thread.Close();
  if (m_thread.BeginThread(this) != 0) return 1;
  m_evShown.Wait(-1);
  m_thread.Wait(-1);
  m_thread.Close();
  return 0;
}

void SMessageEditBoxDialog::OnShown(platform::Dialog* dialog) {
  {
    SCriticalSection::AutoLock lock(&m_lock);
    m_hDialog = dialog;
  }
  m_evShown.SetSignal();
}

int32_t SMessageEditBoxDialog::Run() {
  platform::EnsureMessageQueue();
  auto owner = static_cast<platform::WindowHandle>(m_hOwner);
  // The owner takes no input while the dialog runs.
  if (owner) platform::EnableWindow(owner, false);
  {
    Form form(this);
    form.DoModal();
    SCriticalSection::AutoLock lock(&m_lock);
    m_hDialog = nullptr;
  }
  if (owner) platform::EnableWindow(owner, true);
  // Releases a DoModal whose dialog never showed.
  m_evShown.SetSignal();
  return 0;
}

int32_t MessageEditBox(SString& result, const char16_t* message, const char16_t* caption, uint32_t flags,
                       MirelGL::MGLAbstractWindow* window) {
  SMessageEditBoxDialog dialog;
  if (dialog.DoModal(result.GetString(), message, caption, flags, window) != 0) return 1;
  if (dialog.GetResult() != 0) return 1;
  result = dialog.GetText();
  return 0;
}

}  // namespace MSystem
