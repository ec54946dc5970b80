// The graphics layer's abstract window, as far as the system layer needs
// it: the process-wide window list and the window's system handle. The
// windows themselves derive from it in the graphics layer.
//
// The list is singly linked through m_pNextWindow from s_pFirstWindow, in
// registration order; it is changed and read (for a default owner) under
// MSystem::g_csmutexGlobal. A window is in the list at most once.
#pragma once
#include "system/s_object.h"

namespace MSystem {
class SProcedure;
}

namespace MirelGL {

class MGLAbstractWindow : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAbstractWindow, MSystem::SObject)
 public:
  MGLAbstractWindow() = default;
  MGLAbstractWindow(const MGLAbstractWindow&) = delete;
  MGLAbstractWindow& operator=(const MGLAbstractWindow&) = delete;
  // Leaves the list when still in it.
  ~MGLAbstractWindow() override;

  // The window's system handle (an owner for boxes and dialogs).
  virtual void* GetWindowHandle() = 0;

  // Runs the procedure (BeginProcedure, Run, EndProcedure) on the window's
  // UI thread: at once when the caller is that thread, else posted to it.
  // A window that is not open runs it at once on the caller while it is
  // active. 0 when run or posted; 1 for a null procedure, a closed inactive
  // window, or a window whose thread cannot take the post (the caller may
  // then run the procedure itself rather than wait for ever).
  virtual int32_t PostUIThread(MSystem::SProcedure* procedure);
  // Set while the window is active (activation within its own thread).
  void SetActiveFlag(bool active) { m_bActive = active; }
  bool IsActiveFlag() const { return m_bActive; }

  // Appends the window at the end of the list unless it is linked already.
  void AddToWindowList();
  void RemoveFromWindowList();

  // The first window, read under the global lock / without it.
  static MGLAbstractWindow* GetFirstWindow();
  static MGLAbstractWindow* GetFirstWindowUnlocked() { return s_pFirstWindow; }
  MGLAbstractWindow* GetNextWindow() const { return m_pNextWindow; }

 private:
  bool IsInWindowList() const;

  static MGLAbstractWindow* s_pFirstWindow;
  MGLAbstractWindow* m_pNextWindow = nullptr;
  bool m_bActive = false;
};

}  // namespace MirelGL
