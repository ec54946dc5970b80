/*
 * Shows a modal dialog built from a list of named controls and keeps their values after it closes.
 * SetControls copies the descriptions; DoModal has Run executed on this thread or a worker, and
 * Run shows a Form, which passes the user's actions to OnCommand and OnHScroll. The getters and
 * setters work on the stored entries and, while m_hDialog is set, on the live controls as well.
 * They hold m_lock, which is recursive because the locked methods call one another.
 */
#include "system/s_custom_dialog.h"

#include <algorithm>

#include "platform/dialog.h"
#include "platform/font.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SCustomDialog, "MSystem::SCustomDialog")
ZSL_IMPLEMENT_NAMED_CLASS(SCustomDialog::Listener, "MSystem::SCustomDialog::Listener")

namespace {

// The controls' font: "MS UI Gothic" 14 pixels.
constexpr const char* kControlFace = "MS UI Gothic";
constexpr int kControlPixels = 14;

// Types whose content is text: GetInteger parses it and SetInteger writes digits into it. The
// others keep a number in value, and the text of a check box or radio button is only its label.
bool HasText(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 6; }

platform::ControlKind KindOf(int32_t type) {
  switch (type) {
    case SCustomDialog::typeStatic: return platform::ControlKind::StaticText;
    case SCustomDialog::typeEdit: return platform::ControlKind::EditField;
    case SCustomDialog::typeButton: return platform::ControlKind::PushButton;
    case SCustomDialog::typeCheckBox: return platform::ControlKind::CheckBox;
    case SCustomDialog::typeRadioButton: return platform::ControlKind::RadioButton;
    case SCustomDialog::typeGroupBox: return platform::ControlKind::GroupBox;
    case SCustomDialog::typeProgressBar: return platform::ControlKind::ProgressBar;
    case SCustomDialog::typeScrollBar: return platform::ControlKind::ScrollBar;
    default: return platform::ControlKind::DropDownList;
  }
}

// A drop-down list's items: the text split at line feeds; a final line
// feed adds no empty item.
std::vector<std::u16string> ListItems(const SString& text) {
  std::vector<std::u16string> items;
  std::u16string_view rest(text.GetString(), static_cast<size_t>(text.GetLength()));
  // With / for a line feed, a/b/ gives a and b, a//b gives a, an empty item and b, and an empty
  // text gives no items.
  while (!rest.empty()) {
    size_t end = rest.find(u'\n');
    items.emplace_back(rest.substr(0, end));
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace

// The platform dialog that shows the controls and turns the user's actions
// into the dialog's command and scroll handling.
class SCustomDialog::Form : public platform::Dialog {
 public:
  Form(SCustomDialog* owner, platform::DialogTemplate t) : platform::Dialog(std::move(t)), m_owner(owner) {}
  bool OnInitDialog() override {
    SetCaption(m_owner->m_caption.GetString());
    for (uint32_t i = 0; i < m_owner->m_controls.GetLength(); ++i) {
      ControlEntry* e = m_owner->m_controls.GetAt(i);
      if (!e || !e->hasWindow) continue;
      switch (e->type) {
        case typeCheckBox:
        case typeRadioButton:
          SetItemText(e->controlId, e->textString.GetString());
          SetItemValue(e->controlId, e->value != 0);
          break;
        // The whole 32-bit range: the bar is not limited to 16-bit values.
        case typeProgressBar:
          SetProgressRange(e->controlId, e->minimum, e->maximum);
          SetProgressPosition(e->controlId, e->value);
          break;
        case typeScrollBar:
          SetScrollRange(e->controlId, e->minimum, e->maximum);
          SetScrollPosition(e->controlId, e->value);
          break;
        case typeDropDownList:
          SetItemList(e->controlId, ListItems(e->textString));
          SetItemValue(e->controlId, e->value);
          break;
        default: SetItemText(e->controlId, e->textString.GetString()); break;
      }
    }
    {
      // The dialog is published only after the controls are filled. Before that a getter would
      // read an unfilled control through UpdateValue and overwrite the stored value with it.
      std::lock_guard<std::recursive_mutex> lock(m_owner->m_lock);
      m_owner->m_hDialog = this;
    }
    // Called with m_lock released and m_hDialog set, so the listener can already use methods that
    // need a live dialog, such as EnableControl.
    if (m_owner->m_pListener) m_owner->m_pListener->OnInitDialog(m_owner);
    return true;
  }
  void OnOK() override {}  // no control has the OK id
  void OnCancel() override {
    // A listener returning true keeps the dialog open. Otherwise it ends with 1, the value DoModal
    // also returns when no worker can be started.
    if (!m_owner->OnCloseRequest()) m_owner->CloseDialog(1);
  }
  void OnControl(int id, platform::ControlEvent event) override {
    // The notification codes of the original controls.
    int32_t code = 0;
    switch (event) {
      case platform::ControlEvent::KillFocus: code = 0x200; break;  // EN_KILLFOCUS
      case platform::ControlEvent::Changed: code = 1; break;        // CBN_SELCHANGE, BN_CLICKED-like
      default: code = 0; break;
    }
    m_owner->OnCommand(id, code);
  }
  void OnScroll(int id, int code, int32_t thumb) override { m_owner->OnHScroll(code, thumb, id); }

 private:
  SCustomDialog* m_owner;
};

SCustomDialog::~SCustomDialog() {
  // A worker inside Run uses this object's members, so they must outlive it.
  if (m_thread.IsRunning()) m_thread.Wait(-1);
  m_thread.Close();
}

void SCustomDialog::SetControls(const Control* controls, int32_t count) {
  m_controls.RemoveAll();
  for (int32_t i = 0; controls && i < count; ++i) {
    auto* e = new ControlEntry;
    // This copies the caller's name and text pointers too; they are redirected below to the
    // entry's own strings, so the caller's strings need not outlive the call.
    static_cast<Control&>(*e) = controls[i];
    e->nameString = controls[i].name ? controls[i].name : u"";
    e->textString = controls[i].text ? controls[i].text : u"";
    e->name = e->nameString.GetString();
    e->text = e->textString.GetString();
    m_controls.Add(e);
  }
}

int32_t SCustomDialog::SetCaption(const char16_t* text) {
  m_caption = text ? text : u"";
  return 0;
}

SCustomDialog::ControlEntry* SCustomDialog::FindControl(const char16_t* name) {
  // A null name finds the first control without a name, as SetControls stores null names as empty.
  // With duplicate names the first entry wins.
  std::u16string_view wanted = name ? name : u"";
  for (uint32_t i = 0; i < m_controls.GetLength(); ++i) {
    ControlEntry* e = m_controls.GetAt(i);
    if (e && std::u16string_view(e->nameString.GetString(), static_cast<size_t>(e->nameString.GetLength())) == wanted)
      return e;
  }
  return nullptr;
}

SCustomDialog::ControlEntry* SCustomDialog::FindById(int32_t id) {
  for (uint32_t i = 0; i < m_controls.GetLength(); ++i) {
    ControlEntry* e = m_controls.GetAt(i);
    if (e && e->hasWindow && e->controlId == id) return e;
  }
  return nullptr;
}

bool SCustomDialog::Running() { return m_hDialog != nullptr; }

platform::Dialog* SCustomDialog::GetDialogHandle() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_hDialog;
}

void SCustomDialog::SetEntryText(ControlEntry* entry, const char16_t* text) {
  entry->textString = text ? text : u"";
  // Assigning may move the string's storage, so the public pointer is taken again each time.
  entry->text = entry->textString.GetString();
}

void SCustomDialog::UpdateValue(ControlEntry* entry) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!entry || !entry->hasWindow || !m_hDialog) return;
  // Static texts, buttons, group boxes and progress bars are not read back, as the user does not
  // edit them. A scroll bar is left out because OnHScroll already stores its position.
  switch (entry->type) {
    case typeEdit: SetEntryText(entry, m_hDialog->GetItemTextWide(entry->controlId).c_str()); break;
    case typeCheckBox:
    case typeRadioButton: entry->value = m_hDialog->GetItemValue(entry->controlId) ? 1 : 0; break;
    case typeDropDownList: entry->value = m_hDialog->GetItemValue(entry->controlId); break;
    default: break;
  }
}

void SCustomDialog::UpdateValues() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (uint32_t i = 0; i < m_controls.GetLength(); ++i) UpdateValue(m_controls.GetAt(i));
}

int32_t SCustomDialog::GetInteger(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ControlEntry* e = FindControl(name);
  if (!e) return 0;
  if (Running()) UpdateValue(e);
  if (HasText(e->type)) {
    e->value = static_cast<int32_t>(e->textString.AsInteger(10));
    return e->value;
  }
  if (e->type >= typeCheckBox && e->type <= typeDropDownList) return e->value;
  return 0;
}

const char16_t* SCustomDialog::GetText(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ControlEntry* e = FindControl(name);
  if (!e) return nullptr;
  if (Running()) UpdateValue(e);
  // The pointer is into the entry's string and may go stale at the next change of that text,
  // including the refresh that a later GetText or GetInteger makes for an edit field.
  return HasText(e->type) ? e->textString.GetString() : nullptr;
}

void SCustomDialog::SetInteger(const char16_t* name, int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ControlEntry* e = FindControl(name);
  if (!e || e->type < typeStatic || e->type > typeDropDownList) return;
  if (HasText(e->type)) {
    SString digits;
    digits.SetInteger(value, 0, 10);
    SetEntryText(e, digits.GetString());
    if (Running() && e->hasWindow) m_hDialog->SetItemText(e->controlId, e->textString.GetString());
    return;
  }
  // Stored even without a window, so that OnInitDialog can show it later. A check box set to 5 is
  // shown as checked, and GetInteger gives 5 before the dialog runs but 1 once the control is read
  // back.
  e->value = value;
  if (!Running() || !e->hasWindow) return;
  switch (e->type) {
    case typeCheckBox:
    case typeRadioButton: m_hDialog->SetItemValue(e->controlId, value != 0); break;
    case typeProgressBar: m_hDialog->SetProgressPosition(e->controlId, value); break;
    case typeScrollBar: m_hDialog->SetScrollPosition(e->controlId, value); break;
    case typeDropDownList: m_hDialog->SetItemValue(e->controlId, value); break;
    default: break;
  }
}

void SCustomDialog::SetText(const char16_t* name, const char16_t* text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ControlEntry* e = FindControl(name);
  // Check boxes and radio buttons pass, so their labels can change although GetText gives null for
  // them. A drop-down list is refused, which leaves its items as SetControls gave them.
  if (!e || e->type < typeStatic || e->type > typeGroupBox) return;
  SetEntryText(e, text);
  if (Running() && e->hasWindow) m_hDialog->SetItemText(e->controlId, e->textString.GetString());
}

void SCustomDialog::EnableControl(const char16_t* name, bool enable) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ControlEntry* e = FindControl(name);
  // The state is not kept in the entry, so a call while no dialog is up has no effect; the
  // listener's OnInitDialog is the first place for it.
  if (e && Running() && e->hasWindow) m_hDialog->EnableItem(e->controlId, enable);
}

int32_t SCustomDialog::ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) {
  return ShowMessageBox(text, caption, type, GetDialogHandle());
}

void SCustomDialog::CloseDialog(int32_t result) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The values must be read while the controls exist; afterwards the getters have only the entries
  // to go by.
  UpdateValues();
  if (m_hDialog) m_hDialog->EndDialog(result);
}

bool SCustomDialog::OnCloseRequest() { return m_pListener && m_pListener->OnClose(this); }

void SCustomDialog::OnCommand(int32_t id, int32_t notification) {
  ControlEntry* e = FindById(id);
  if (!e) return;
  int32_t event;
  switch (e->type) {
    case typeEdit:
      // Focus loss is the only event an edit field reports, so the callback does not run for every
      // keystroke.
      if (notification != 0x200) return;
      event = kEventChanged;
      break;
    case typeCheckBox:
    case typeRadioButton: event = kEventChanged; break;
    case typeButton: event = kEventPushed; break;
    case typeDropDownList:
      if (notification != 1) return;
      event = kEventChanged;
      break;
    default: return;
  }
  if (e->callback) {
    // Refreshed first so that the callback sees the new value. A true result from it also stops a
    // button from closing the dialog.
    UpdateValue(e);
    if (e->callback(this, e, event, e->userData)) return;
  }
  if (e->type != typeButton) return;
  // The masked bits are compared as one number, so 0x300 is a case of its own and not 0x100 and
  // 0x200 together. A button with none of the three leaves the dialog open.
  switch (e->flags & kEndMask) {
    case 0x100: CloseDialog(0); break;
    case 0x200: CloseDialog(1); break;
    case 0x300: CloseDialog(7); break;
    default: break;
  }
}

void SCustomDialog::OnHScroll(int32_t code, int32_t position, int32_t id) {
  ControlEntry* e = FindById(id);
  if (!e) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A page is a sixteenth of the range (arithmetic shift); 64-bit sums so
    // no step overflows.
    const int64_t page = (int64_t{e->maximum} - e->minimum) >> 4;
    // For a range of 0 to 100 a page is 100 >> 4 = 6, so a page right from 97 gives 103, which the
    // clamp below brings to 100.
    int64_t value = e->value;
    switch (code) {
      case platform::kScrollLineLeft: value -= 1; break;
      case platform::kScrollLineRight: value += 1; break;
      case platform::kScrollPageLeft: value -= page; break;
      case platform::kScrollPageRight: value += page; break;
      case platform::kScrollThumbPosition: value = position; break;  // the whole position, not 16 bits
      case platform::kScrollLeft: value = e->minimum; break;
      case platform::kScrollRight: value = e->maximum; break;
      default: break;
    }
    if (value < e->minimum)
      value = e->minimum;
    else if (value > e->maximum)
      value = e->maximum;
    e->value = static_cast<int32_t>(value);
    if (m_hDialog) m_hDialog->SetScrollPosition(e->controlId, e->value);
  }
  // Called outside the lock, so a callback that waits for another thread using the dialog does not
  // block that thread.
  if (e->callback) e->callback(this, e, kEventChanged, e->userData);
}

int32_t SCustomDialog::DoModal(MirelGL::MGLAbstractWindow* window) {
  m_hOwner = window ? window->GetWindowHandle() : nullptr;
  auto owner = static_cast<platform::WindowHandle>(m_hOwner);
  // Run stays on this thread only when the thread owns the window. With no window, or one of
  // another thread, a worker runs the dialog while this call waits.
  const bool sameThread = owner && platform::GetWindowThread(owner) == platform::CurrentThreadId32();
  m_result = 1;
  if (sameThread) {
    m_bRunning = true;
    Run();
    m_bRunning = false;
  } else {
    m_thread.Close();
    if (m_thread.BeginThread(this) != 0) return 1;
    m_bRunning = true;
    m_thread.Wait(-1);
    m_bRunning = false;
    m_thread.Close();
  }
  return m_result;
}

int32_t SCustomDialog::Run() {
  platform::EnsureMessageQueue();
  void* ownerHandle = m_hOwner;
  if (!ownerHandle) {
    EnterGlobalCriticalSection();
    MirelGL::MGLAbstractWindow* first = MirelGL::MGLAbstractWindow::GetFirstWindowUnlocked();
    ownerHandle = first ? first->GetWindowHandle() : nullptr;
    LeaveGlobalCriticalSection();
  }
  auto owner = static_cast<platform::WindowHandle>(ownerHandle);
  const platform::Font* font = platform::Font::GetPixels(kControlFace, kControlPixels);
  int32_t width, height;
  if (!font || !Layout(font, &width, &height)) {
    m_result = -1;  // the dialog cannot be made
    return 0;
  }
  platform::DialogTemplate t;
  t.fontFace = kControlFace;
  t.fontPixels = kControlPixels;
  t.pixelUnits = true;
  t.width = width;
  t.height = height;
  for (uint32_t i = 0; i < m_controls.GetLength(); ++i) {
    ControlEntry* e = m_controls.GetAt(i);
    if (!e || !e->hasWindow) continue;
    platform::DialogControl c{e->controlId, KindOf(e->type), "", e->rect.x, e->rect.y, e->rect.width, e->rect.height};
    if (e->type == typeEdit)
      c.style = (e->editFlags & kEditMultiLine ? platform::kEditMultiLine : 0) |
                (e->editFlags & kEditDigitsOnly ? platform::kEditDigitsOnly : 0) |
                (e->editFlags & kEditPassword ? platform::kEditPassword : 0);
    if (e->type == typeRadioButton && e->opensGroup) c.style |= platform::kControlGroup;
    t.controls.push_back(std::move(c));
  }
  // The owner takes no input until the dialog is gone, also when it belongs to another thread.
  if (owner) platform::EnableWindow(owner, false);
  {
    Form form(this, std::move(t));
    m_result = form.DoModal();
    // Taken only after DoModal returns, since holding it throughout would block other threads'
    // getters and setters. It is declared after form and so released first; by then m_hDialog is
    // null and those methods no longer reach the form being destroyed.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_hDialog = nullptr;
    for (uint32_t i = 0; i < m_controls.GetLength(); ++i)
      if (ControlEntry* e = m_controls.GetAt(i)) e->hasWindow = false;
  }
  if (owner) platform::EnableWindow(owner, true);
  return 0;
}

}  // namespace MSystem
