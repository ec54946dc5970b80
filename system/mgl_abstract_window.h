// The graphics layer's abstract window, as far as the system layer needs
// it: the process-wide window list and the window's system handle. The
// windows themselves derive from it in the graphics layer.
//
// The list is singly linked through m_pNextWindow from s_pFirstWindow, in
// registration order; it is changed and read (for a default owner) under
// MSystem::g_csmutexGlobal. A window is in the list at most once.
#pragma once
#include "system/s_object.h"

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
};

}  // namespace MirelGL
