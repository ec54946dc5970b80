#include "system/mgl_abstract_window.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAbstractWindow, "MirelGL::MGLAbstractWindow")

MGLAbstractWindow* MGLAbstractWindow::s_pFirstWindow = nullptr;

MGLAbstractWindow::~MGLAbstractWindow() { RemoveFromWindowList(); }

bool MGLAbstractWindow::IsInWindowList() const {
  for (MGLAbstractWindow* w = s_pFirstWindow; w; w = w->m_pNextWindow)
    if (w == this) return true;
  return false;
}

void MGLAbstractWindow::AddToWindowList() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (IsInWindowList()) return;
  m_pNextWindow = nullptr;
  MGLAbstractWindow** link = &s_pFirstWindow;
  while (*link) link = &(*link)->m_pNextWindow;
  *link = this;
}

void MGLAbstractWindow::RemoveFromWindowList() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (MGLAbstractWindow** link = &s_pFirstWindow; *link; link = &(*link)->m_pNextWindow) {
    if (*link == this) {
      *link = m_pNextWindow;
      m_pNextWindow = nullptr;
      return;
    }
  }
}

MGLAbstractWindow* MGLAbstractWindow::GetFirstWindow() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return s_pFirstWindow;
}

}  // namespace MirelGL
