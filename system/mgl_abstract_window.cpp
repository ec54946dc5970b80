#include "system/mgl_abstract_window.h"

#include "platform/thread.h"
#include "platform/window.h"
#include "system/s_procedure.h"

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

namespace {

void RunProcedure(MSystem::SProcedure* procedure) {
  procedure->BeginProcedure();
  procedure->Run();
  procedure->EndProcedure();
}

void RunPosted(void* procedure) { RunProcedure(static_cast<MSystem::SProcedure*>(procedure)); }

}  // namespace

int32_t MGLAbstractWindow::PostUIThread(MSystem::SProcedure* procedure) {
  if (!procedure) return 1;
  auto handle = static_cast<platform::WindowHandle>(GetWindowHandle());
  if (handle && platform::IsWindow(handle)) {
    if (platform::GetWindowThread(handle) == platform::CurrentThreadId32()) {
      RunProcedure(procedure);
      return 0;
    }
    return platform::PostWindowCall(handle, &RunPosted, procedure) ? 0 : 1;
  }
  if (!m_bActive) return 1;
  RunProcedure(procedure);
  return 0;
}

MGLAbstractWindow* MGLAbstractWindow::GetFirstWindow() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return s_pFirstWindow;
}

}  // namespace MirelGL
