// MGLGenericWindow's touch, input-method composition, menu commands, size,
// minimum size and activation messages, and the mouse capture.
//
// Touch contacts: m_touchContacts maps a slot (the pointer identifier's low
// bits above pointerTouch) to a contact's identifier. Slot 0 belongs to the
// primary contact; a table whose entries are all one contact is emptied
// after each message, so a single finger always comes as slot 0.
//
// Coordinates: the direct mouse listener gets client points; the mouse
// listener and the composition records use display points (the producer's
// scaling; without a producer they are the client points).
#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_composition.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_menu.h"
#include "common/mirelgl/window/mgl_window_sizing.h"
#include "platform/codepage_932.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

namespace {

// Releases the capture on the UI thread. It holds nothing, so one object
// serves every post: a post dropped with its window leaves nothing behind.
class ReleaseMouseProcedure : public MSystem::SProcedure {
 public:
  int32_t Run() override {
    platform::ReleaseCaptureWindow();
    return 0;
  }
};
ReleaseMouseProcedure g_releaseMouse;

int32_t LowWord(intptr_t value) { return int32_t(uint32_t(value) & 0xFFFF); }
int32_t HighWord(intptr_t value) { return int32_t((uint32_t(value) >> 16) & 0xFFFF); }

}  // namespace

// ---- Capture ----

int32_t MGLGenericWindow::CaptureOnUIThread(void*) {
  if (!m_hWindow) return 1;
  platform::SetCaptureWindow(m_hWindow);
  return 0;
}

int32_t MGLGenericWindow::CaptureMouse(uint64_t) {
  if (!m_hWindow) return 1;
  return CallMethodOnUIThread(&MGLGenericWindow::CaptureOnUIThread, nullptr);
}

int32_t MGLGenericWindow::ReleaseMouse(uint64_t) {
  if (!m_hWindow) return 1;
  if (IsUIThread()) {
    platform::ReleaseCaptureWindow();
    return 0;
  }
  PostUIThread(&g_releaseMouse);
  return 0;
}

// ---- The platform's input options ----

void MGLGenericWindow::EnableWindowInput() {
  platform::RegisterTouchWindow(m_hWindow, true);
  platform::SetWindowCursorMessages(m_hWindow, true);
  platform::SetWindowComposition(m_hWindow, (m_nOptionalFlags & flagEnableIME) != 0);
  platform::UpdateWindowSizeLimits(m_hWindow);
}

bool MGLGenericWindow::GetAspectDisplaySize(MGLSize* size) {
  if (!IsScaledDisplay() || GetDisplaySize(size) != 0) return false;
  // The producer's display size when it keeps one of its own.
  MGLSize own;
  if (MGLWindowViewProducer* producer = GetViewProducer(); producer && producer->GetViewSize(&own)) *size = own;
  return size->w > 0 && size->h > 0;
}

// ---- Touch ----

void MGLGenericWindow::OnTouchMessage(uintptr_t, intptr_t lParam) {
  std::vector<platform::TouchRecord> records;
  LockWindow(-1);
  if (!platform::ReadTouchInput(lParam, &records)) {
    m_touchContacts.clear();
  } else {
    for (const platform::TouchRecord& record : records) {
      if (!(record.flags & platform::TOUCHEVENTF_PRIMARY)) continue;
      if (m_touchContacts.empty())
        m_touchContacts.push_back(record.contact);
      else
        m_touchContacts[0] = record.contact;
      break;
    }
    for (const platform::TouchRecord& record : records) OnTouchInput(record);
    bool oneContact = true;
    for (uint32_t contact : m_touchContacts) oneContact = oneContact && contact == m_touchContacts.front();
    if (oneContact) m_touchContacts.clear();
  }
  platform::CloseTouchInput(lParam);
  UnlockWindow();
}

void MGLGenericWindow::OnTouchInput(const platform::TouchRecord& record) {
  // Hundredths of a pixel, rounded to the nearest pixel.
  platform::WindowPoint point{int32_t((int64_t(record.x) + 50) / 100), int32_t((int64_t(record.y) + 50) / 100)};
  platform::ScreenToClient(m_hWindow, &point);
  size_t slot = 0;
  while (slot < m_touchContacts.size() && m_touchContacts[slot] != record.contact) ++slot;
  if (slot == m_touchContacts.size()) {
    slot = (record.flags & platform::TOUCHEVENTF_PRIMARY) ? 0 : std::max<size_t>(m_touchContacts.size(), 1);
    if (m_touchContacts.size() <= slot) m_touchContacts.resize(slot + 1, 0);
    m_touchContacts[slot] = record.contact;
  }
  const uint64_t pointer = pointerTouch + (slot & 0xFFFF);
  MGLMouseInterface* direct = GetDirectMouseInterface();
  MGLMouseInterface* mouse = GetMouseInterface();
  // The direct listener takes client points, the other display points.
  const int32_t x = point.x, y = point.y;
  int32_t dx = x, dy = y;
  ClientToDisplayPoint(&dx, &dy);
  if (record.flags & platform::TOUCHEVENTF_DOWN) {
    if (!(direct && direct->OnButtonDown(this, x, y, pointer)) && mouse) mouse->OnButtonDown(this, dx, dy, pointer);
  }
  if (record.flags & platform::TOUCHEVENTF_MOVE) {
    if (!(direct && direct->OnMouseMove(this, x, y, pointer)) && mouse) mouse->OnMouseMove(this, dx, dy, pointer);
  }
  if (record.flags & platform::TOUCHEVENTF_UP) {
    if (!(direct && direct->OnButtonUp(this, x, y, pointer)) && mouse) mouse->OnButtonUp(this, dx, dy, pointer);
    if (direct) direct->OnMouseLeave(this, pointer);
    if (mouse) mouse->OnMouseLeave(this, pointer);
    m_touchContacts[slot] = m_touchContacts[0];
  }
}

// ---- Composition ----

bool MGLGenericWindow::OnStartCompositionMessage(uintptr_t, intptr_t) {
  LockWindow(-1);
  MGLCompositionRequest request{};
  MGLCharInputInterface* input = GetCharInputInterface();
  if (input && input->OnStartComposition(this, &request)) {
    // The record is in display coordinates, the window system's in client ones.
    if (request.flags & MGLCompositionRequest::compositionCaret) {
      int32_t x = request.xCaret, y = request.yCaret;
      DisplayToClientPoint(&x, &y);
      platform::SetCompositionRect(m_hWindow, {x, y, x, y});
    }
    if (request.flags & MGLCompositionRequest::compositionRect) {
      int32_t left = request.xRect, top = request.yRect;
      int32_t right = int32_t(int64_t(request.xRect) + request.wRect);
      int32_t bottom = int32_t(int64_t(request.yRect) + request.hRect);
      DisplayToClientPoint(&left, &top);
      DisplayToClientPoint(&right, &bottom);
      platform::SetCompositionRect(m_hWindow, {left, top, right, bottom});
    }
    if (request.flags & MGLCompositionRequest::compositionFont) {
      const MGLFontStyle font{request.fontStyle, DisplayToClientSize(request.fontHeight), request.faceName};
      platform::LogFont logFont;
      ToLogFont(font, &logFont);
      platform::SetCompositionFont(m_hWindow, logFont);
    }
  }
  UnlockWindow();
  return false;  // the default handling still runs
}

bool MGLGenericWindow::OnEndCompositionMessage(uintptr_t, intptr_t) {
  LockWindow(-1);
  if (MGLCharInputInterface* input = GetCharInputInterface()) input->OnEndComposition(this);
  UnlockWindow();
  return false;
}

bool MGLGenericWindow::OnCompositionMessage(uintptr_t wParam, intptr_t lParam) {
  const bool result = (lParam & platform::GCS_RESULTSTR) != 0;
  std::u16string text;
  platform::ReadCompositionText(wParam, &text);
  LockWindow(-1);
  bool handled = false;
  if (MGLCharInputInterface* input = GetCharInputInterface()) {
    MGLCompositionString record{};
    record.flags = result ? uint32_t(MGLCompositionString::compositionResult) : 0u;
    record.text = text.c_str();
    record.length = uint32_t(text.size());
    handled = input->OnComposition(this, &record) && result;
  }
  UnlockWindow();
  return handled;
}

// ---- Menu commands, size and activation ----

void MGLGenericWindow::OnMenuCommand(uintptr_t wParam) {
  const uint32_t number = uint32_t(wParam & 0xFFFF);
  if (number < MGLWindowMenu::kFirstCommandID) return;
  std::u16string name;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (const char16_t* found = MGLWindowMenu::GetCommandName(number)) name = found;
  }
  if (!name.empty()) SendCommand(name.c_str(), 0, 0);
}

// The user's sizing gives no live hook here, so the aspect rule corrects
// the size after each change: the dimension that changed leads.
void MGLGenericWindow::OnSizeMessage(uintptr_t wParam, intptr_t lParam) {
  const int32_t width = LowWord(lParam), height = HighWord(lParam);
  const bool minimized = wParam == platform::SIZE_MINIMIZED;
  const bool variable = (m_nOptionalFlags & flagVariableWindowSize) != 0;
  MGLSize display;
  if (!minimized && wParam != platform::SIZE_MAXIMIZED && variable && !m_bAdjustingAspect && m_nSizedWidth >= 0 &&
      GetAspectDisplaySize(&display)) {
    const bool widthChanged = width != m_nSizedWidth, heightChanged = height != m_nSizedHeight;
    const uint32_t edge = widthChanged && heightChanged ? sizingBottomRight : widthChanged ? sizingRight : sizingBottom;
    platform::WindowRect outer{}, client{};
    if ((widthChanged || heightChanged) && platform::GetWindowRect(m_hWindow, &outer) &&
        platform::GetClientRect(m_hWindow, &client)) {
      platform::WindowRect fitted = outer;
      const int32_t frameWidth = (outer.right - outer.left) - client.right;
      const int32_t frameHeight = (outer.bottom - outer.top) - client.bottom;
      if (mglKeepAspectRatio(edge, &fitted, frameWidth, frameHeight, display.w, display.h) &&
          (fitted.right != outer.right || fitted.bottom != outer.bottom)) {
        // The corrected size comes back as a WM_SIZE of its own.
        m_bAdjustingAspect = true;
        platform::SetWindowPos(m_hWindow, 0, 0, 0, fitted.right - fitted.left, fitted.bottom - fitted.top,
                               platform::SWP_NOMOVE | platform::SWP_NOZORDER | platform::SWP_NOACTIVATE);
        m_bAdjustingAspect = false;
        return;
      }
    }
  }
  if (!minimized) {
    m_nSizedWidth = width;
    m_nSizedHeight = height;
  }
  RefreshSizes();
  if (variable || GetCooperationLevel() > 2)
    PostUpdate(nullptr);
  else if (!minimized)
    FitOuterSizeToDisplay();
  LayoutChildren();
  // Minimised, the size is the one the window had before.
  SendCommand(u"ID_WINDOW_SIZE_CHANGED", minimized ? std::max(m_nSizedWidth, 0) : width,
              minimized ? std::max(m_nSizedHeight, 0) : height);
}

void MGLGenericWindow::OnActivateMessage(uintptr_t wParam, intptr_t lParam) {
  if (m_bDestroying || !m_hWindow) return;
  if ((wParam & 0xFFFF) != platform::WA_INACTIVE) {
    if (IsActiveFlag()) return;
    SetActiveFlag(true);
    // An active window refuses the screen saver unless it grants it.
    platform::AllowScreenSaver((m_nOptionalFlags & flagGrantScreenSave) != 0);
    ReturnToFullScreen();
    SendCommand(u"ID_WINDOW_ACTIVE", 0, 0);
    return;
  }
  // The other window is null when the focus left this program's windows.
  if (lParam != 0 || !IsActiveFlag()) return;
  SetActiveFlag(false);
  platform::AllowScreenSaver(true);
  MinimizeFromFullScreen();
  SendCommand(u"ID_WINDOW_INACTIVE", 0, 0);
}

bool MGLGenericWindow::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
  *result = 0;
  switch (message) {
    case platform::WM_TOUCH: OnTouchMessage(wParam, lParam); return true;
    case platform::WM_IME_STARTCOMPOSITION: return OnStartCompositionMessage(wParam, lParam);
    case platform::WM_IME_ENDCOMPOSITION: return OnEndCompositionMessage(wParam, lParam);
    case platform::WM_IME_COMPOSITION:
      if (OnCompositionMessage(wParam, lParam)) return true;
      // By default a committed text that nobody took arrives as characters.
      if (lParam & platform::GCS_RESULTSTR) {
        std::u16string text;
        if (platform::ReadCompositionText(wParam, &text))
          for (char16_t unit : text) OnCharMessage(unit);
        return true;
      }
      return false;
    case platform::WM_IME_CHAR: {
      if (wParam < 0x80) return OnCharMessage(char16_t(wParam));
      char bytes[3] = {};
      if (wParam & 0xFF00) {
        bytes[0] = char((wParam >> 8) & 0xFF);
        bytes[1] = char(wParam & 0xFF);
      } else {
        bytes[0] = char(wParam & 0xFF);
      }
      char16_t units[3] = {};
      platform::SjisToUtf16(bytes, bytes[1] ? 2 : 1, units, 2);
      return OnCharMessage(units[0]);
    }
    case platform::WM_COMMAND: OnMenuCommand(wParam); return true;
    case platform::MM_JOY1MOVE:
    case platform::MM_JOY2MOVE:
    case platform::MM_JOY1BUTTONDOWN:
    case platform::MM_JOY2BUTTONDOWN:
    case platform::MM_JOY1BUTTONUP:
    case platform::MM_JOY2BUTTONUP: SendCommand(u"ID_WINDOW_POLL_JOY_STICK", 0, 0); return true;
    case platform::WM_SIZE: OnSizeMessage(wParam, lParam); return false;
    case platform::WM_ACTIVATE: OnActivateMessage(wParam, lParam); return false;
    case platform::WM_GETMINMAXINFO: {
      MGLSize display;
      auto* info = reinterpret_cast<platform::MinMaxInfo*>(lParam);
      if (!info || !GetAspectDisplaySize(&display)) return false;
      // A scaled display is never sized below half its size.
      info->minTrackSize = {display.w / 2, display.h / 2};
      return true;
    }
    default: return false;
  }
}

}  // namespace MirelGL
