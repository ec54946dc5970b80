// MGLGenericWindow's handling of its window's messages: mouse, keys,
// characters, focus and close become calls of the listener interfaces, on
// the UI thread and under the window lock.
#include <cstring>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_style.h"
#include "platform/codepage_932.h"
#include "platform/virtual_keys.h"

namespace MirelGL {

namespace {

// The half word goes through int16_t to keep its sign: 0xFFFF becomes -1, not 65535. Points left
// of or above the client origin arrive that way, for example while the mouse is captured.
int32_t LowX(intptr_t lParam) { return int16_t(uint16_t(lParam & 0xFFFF)); }
int32_t HighY(intptr_t lParam) { return int16_t(uint16_t((lParam >> 16) & 0xFFFF)); }

}  // namespace

// The high word of wParam is a signed delta, so -120 gives -256. Multiplying before dividing keeps
// partial notches: a delta of 40 gives 85, cut toward zero.
int32_t MGLGenericWindow::WheelAmount(uintptr_t wParam) {
  // One notch (120) is 256.
  return int32_t(int16_t(uint16_t((wParam >> 16) & 0xFFFF))) * 256 / 120;
}

// Caps Lock counts by its toggle state, the other three only while held down. The context is
// therefore nonzero for as long as Caps Lock is on, which matters to code that compares it with 0.
uint64_t MGLGenericWindow::KeyContext() {
  uint64_t context = 0;
  if (platform::IsKeyToggled(platform::VK_CAPITAL)) context |= vkeyCapsLock;
  if (platform::IsKeyDown(platform::VK_SHIFT)) context |= vkeyShift;
  if (platform::IsKeyDown(platform::VK_CONTROL)) context |= vkeyControl;
  if (platform::IsKeyDown(platform::VK_MENU)) context |= vkeyAlt;
  return context;
}

// Expects the window lock to be held, as OnMouseMessage does. False means that the listener is
// null, that it declined the event, or that the message has no case here, such as
// WM_XBUTTONDBLCLK.
bool MGLGenericWindow::DispatchMouse(MGLMouseInterface* listener, uint32_t message, uintptr_t wParam, int32_t x,
                                     int32_t y) {
  if (!listener) return false;
  switch (message) {
    case platform::WM_MOUSEMOVE: return listener->OnMouseMove(this, x, y, 0);
    case platform::WM_LBUTTONDOWN: return listener->OnButtonDown(this, x, y, pointerLeft);
    case platform::WM_LBUTTONUP: return listener->OnButtonUp(this, x, y, pointerLeft);
    case platform::WM_LBUTTONDBLCLK: return listener->OnButtonDblClk(this, x, y, pointerLeft);
    case platform::WM_RBUTTONDOWN: return listener->OnButtonDown(this, x, y, pointerRight);
    case platform::WM_RBUTTONUP: return listener->OnButtonUp(this, x, y, pointerRight);
    case platform::WM_RBUTTONDBLCLK: return listener->OnButtonDblClk(this, x, y, pointerRight);
    case platform::WM_MBUTTONDOWN: return listener->OnButtonDown(this, x, y, pointerMiddle);
    case platform::WM_MBUTTONUP: return listener->OnButtonUp(this, x, y, pointerMiddle);
    case platform::WM_MBUTTONDBLCLK: return listener->OnButtonDblClk(this, x, y, pointerMiddle);
    case platform::WM_MOUSEWHEEL: return listener->OnMouseWheel(this, WheelAmount(wParam), x, y, 0);
    default: return false;
  }
}

bool MGLGenericWindow::OnMouseMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  platform::WindowPoint point{LowX(lParam), HighY(lParam)};
  // Wheel messages carry screen coordinates while the other mouse messages carry client ones, so
  // only the wheel's point needs converting.
  if (message == platform::WM_MOUSEWHEEL) platform::ScreenToClient(m_hWindow, &point);
  LockWindow(-1);
  // The direct listener takes client points first, the other display points.
  bool handled = DispatchMouse(GetDirectMouseInterface(), message, wParam, point.x, point.y);
  // The point is converted in place, so this step has to stay behind the direct listener's call,
  // which needs the client values. A direct listener that returns true keeps the event from the
  // second one.
  if (!handled) {
    ClientToDisplayPoint(&point.x, &point.y);
    handled = DispatchMouse(GetMouseInterface(), message, wParam, point.x, point.y);
  }
  UnlockWindow();
  return handled;
}

// Leaving is a notification rather than an offer: both listeners hear of it, whatever the first
// one does with it.
void MGLGenericWindow::OnMouseLeaveWindow() {
  LockWindow(-1);
  if (MGLMouseInterface* direct = GetDirectMouseInterface()) direct->OnMouseLeave(this, 0);
  if (MGLMouseInterface* mouse = GetMouseInterface()) mouse->OnMouseLeave(this, 0);
  UnlockWindow();
}

bool MGLGenericWindow::OnKeyDownMessage(uint64_t vkey, uint64_t context) {
  // With Shift held or Caps Lock on the context is not 0, and F12 goes to the key listener like
  // other keys. The release has no such test, so the listener gets OnKeyUp for an F12 whose press
  // it never saw.
  if (vkey == 123 && context == 0) {  // F12 alone switches the frame-rate trace
    m_bFrameRateTrace = !m_bFrameRateTrace;
    return true;
  }
  LockWindow(-1);
  MGLKeyInterface* keys = GetKeyInterface();
  const bool handled = keys && keys->OnKeyDown(this, vkey, context);
  UnlockWindow();
  return handled;
}

bool MGLGenericWindow::OnKeyUpMessage(uint64_t vkey, uint64_t context) {
  LockWindow(-1);
  MGLKeyInterface* keys = GetKeyInterface();
  const bool handled = keys && keys->OnKeyUp(this, vkey, context);
  UnlockWindow();
  return handled;
}

bool MGLGenericWindow::OnCharMessage(char16_t unit) {
  LockWindow(-1);
  MGLCharInputInterface* input = GetCharInputInterface();
  const bool handled = input && input->OnChar(this, unit);
  UnlockWindow();
  return handled;
}

// Shift-JIS bytes of WM_CHAR: a lead byte waits for its trail byte.
bool MGLGenericWindow::OnCharByte(uint8_t byte, bool* deferred) {
  *deferred = false;
  // The zero fill ends the text after one or two bytes, which the strlen below relies on.
  char text[3] = {};
  // A waiting lead byte is looked at before the new byte is classified, because a trail byte can
  // lie in the ASCII or the lead range. For example 0x83 followed by 0x41 is the single character
  // U+30A2, not a letter A.
  if (m_nPendingLeadByte) {
    text[0] = char(m_nPendingLeadByte);
    text[1] = char(byte);
    m_nPendingLeadByte = 0;
  } else if (platform::IsSjisLeadByte(byte)) {
    // Zero in this member means that nothing waits, so the byte itself serves as the flag. No
    // listener is called until the next byte comes.
    m_nPendingLeadByte = byte;
    *deferred = true;
    return false;
  } else if (byte < 0x80) {
    return OnCharMessage(char16_t(byte));
  } else {
    // A byte from 0x80 up that leads no pair is a character by itself: half-width katakana 0xB1
    // becomes U+FF71.
    text[0] = char(byte);
  }
  char16_t units[3] = {};
  platform::SjisToUtf16(text, ptrdiff_t(std::strlen(text)), units, 2);
  return OnCharMessage(units[0]);
}

void MGLGenericWindow::OnSetFocusMessage() {
  LockWindow(-1);
  if (MGLKeyInterface* keys = GetKeyInterface()) keys->OnSetFocus(this);
  UnlockWindow();
}

void MGLGenericWindow::OnKillFocusMessage() {
  LockWindow(-1);
  if (MGLKeyInterface* keys = GetKeyInterface()) keys->OnKillFocus(this);
  UnlockWindow();
}

// The program decides whether the window goes.
void MGLGenericWindow::OnCloseMessage() { SendCommand(u"ID_APP_EXIT", 0, 0); }

// The listener runs with the window lock held. Without a listener the command is dropped silently.
void MGLGenericWindow::SendCommand(const char16_t* command, int32_t p1, int32_t p2) {
  LockWindow(-1);
  if (MGLCommandInterface* commands = GetCommandInterface()) commands->OnCommand(this, command, p1, p2, 0, 0);
  UnlockWindow();
}

bool MGLGenericWindow::HandleInputMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
  *result = 0;
  // The mouse messages form one number range. Those in it that DispatchMouse has no case for come
  // back as false.
  if (message >= platform::WM_MOUSEMOVE && message <= platform::WM_XBUTTONDBLCLK)
    return OnMouseMessage(message, wParam, lParam);
  switch (message) {
    case platform::WM_MOUSELEAVE:
      OnMouseLeaveWindow();
      return true;
    case platform::WM_KEYDOWN: return OnKeyDownMessage(wParam, KeyContext());
    case platform::WM_KEYUP: return OnKeyUpMessage(wParam, KeyContext());
    case platform::WM_UTF16_CHAR: return OnCharMessage(char16_t(wParam));
    case platform::WM_CHAR: {
      bool deferred = false;
      return OnCharByte(uint8_t(wParam & 0xFF), &deferred);
    }
    case platform::WM_SETFOCUS:
      OnSetFocusMessage();
      return false;  // the default handling follows
    case platform::WM_KILLFOCUS:
      OnKillFocusMessage();
      return false;
    case platform::WM_SYSCOMMAND:
      // A refused command ends here with 0.
      return !mglIsSystemCommandAllowed(uint32_t(wParam), GetOptionalFlags(), GetCooperationLevel());
    // Returning true keeps the default handling, which would destroy the window, from running.
    // Without a command listener the window therefore stays open.
    case platform::WM_CLOSE:
      OnCloseMessage();
      return true;
    default: return HandleWindowMessage(message, wParam, lParam, result);
  }
}

}  // namespace MirelGL
