// MGLGenericWindow's menu bar: the attached window menu's bar shown as the
// platform's menu strip above the client area.
#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/window_input.h"
#include "platform/window_menu_strip.h"
#include "system/s_critical_section.h"

namespace MirelGL {

int32_t MGLGenericWindow::AttachMenu(MGLWindowMenu* menu) {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    MGLWindowMenu* previous = m_refMenu.Get();
    if (previous && previous != menu) previous->SetWindow(nullptr);
    m_refMenu = menu;
    if (menu) menu->SetWindow(this);
  }
  if (m_hWindow && !m_pParent && !m_bExternal) CallMethodOnUIThread(&MGLGenericWindow::SetMenuOnUIThread, nullptr);
  return 0;
}

MGLWindowMenu* MGLGenericWindow::GetAttachedMenu() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_refMenu.Get();
}

int32_t MGLGenericWindow::SetMenuOnUIThread(void*) {
  if (!m_hWindow) return 1;
  platform::MenuHandle bar = nullptr;
  {
    // The menu's handle as it stands: a rebuilt menu has a new one.
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (MGLWindowMenu* menu = m_refMenu.Get()) bar = menu->GetMenuHandle();
  }
  if (bar == platform::GetWindowMenuBar(m_hWindow)) {
    platform::DrawMenuBar(m_hWindow);
    return 0;
  }
  const bool shown = platform::SetWindowMenuBar(m_hWindow, bar);
  // The strip counts as frame: the smallest client size changes with it.
  platform::UpdateWindowSizeLimits(m_hWindow);
  return shown || !bar ? 0 : 1;
}

}  // namespace MirelGL
