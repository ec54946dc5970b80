// MGLGenericWindow's cursor message: the window's cursor over the client
// area, the sizing cursors over a sizable window's edges, else the arrow.
#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/window_cursor.h"

namespace MirelGL {

uint32_t MGLGenericWindow::CursorOfHitTest(uint32_t hitTest, bool variableSize) {
  if (!variableSize || hitTest < platform::HTLEFT || hitTest > platform::HTBOTTOMRIGHT) return platform::kCursorArrow;
  switch (hitTest) {
    case platform::HTTOP:
    case platform::HTBOTTOM: return platform::kCursorSizeNS;
    case platform::HTTOPLEFT:
    case platform::HTBOTTOMRIGHT: return platform::kCursorSizeNWSE;
    case platform::HTTOPRIGHT:
    case platform::HTBOTTOMLEFT: return platform::kCursorSizeNESW;
    default: return platform::kCursorSizeWE;
  }
}

void MGLGenericWindow::OnSetCursorMessage() { platform::SetStandardCursor(m_bShowCursor ? m_nCursorId : 0); }

intptr_t MGLGenericWindow::OnCursorMessage(intptr_t lParam) {
  const uint32_t hitTest = uint32_t(lParam) & 0xFFFF;
  if (hitTest == platform::HTCLIENT)
    OnSetCursorMessage();
  else
    platform::SetStandardCursor(CursorOfHitTest(hitTest, (m_nOptionalFlags & flagVariableWindowSize) != 0));
  return 0;
}

}  // namespace MirelGL
