// EWindowSpriteInterface: the part of the previous generation's window
// sprite interface that the input filter works with. It is an
// EWindowInterface for the window it draws into; it holds the filter
// attached to it, a parent interface, a recursive lock with a time limit
// and a queue of command records for the game's side.
//
// Invariants:
// - Lock, Unlock and PostCommand of a child interface go to the top-most
//   interface of its parent chain; the chain has no cycles (a parent is
//   given at construction).
// - m_arrCommands is in descending priority, first come first in a
//   priority; m_eventCommand is set when a command was queued (and reset
//   when the queue is emptied by TakeCommand).
// - m_pFilter is written only under Lock.
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/e_window.h"
#include "zsl/zsl_sync_object.h"

class EInputFilter;

// A queued command.
struct EWndSpriteCmd {
  int32_t m_nPriority = 0;
  EWideString m_wstrCommand;  // the full text
  EWideString m_wstrName;     // the part after the last '\' or '/'
  int32_t m_nParam1 = 0;
  int32_t m_nParam2 = 0;

  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }
};

class EWindowSpriteInterface : public EWindowInterface {
  ZSL_DECLARE_CLASS(EWindowSpriteInterface, EWindowInterface)

 public:
  explicit EWindowSpriteInterface(EWindowSpriteInterface* parent = nullptr);
  ~EWindowSpriteInterface() override;

  // 0 when the lock is held, 4 after the time (ZSL_INFINITE: no limit).
  // Recursive for the thread that holds it.
  virtual ZSLResult Lock(uint32_t milliseconds);
  // 0, or 1 when the calling thread does not hold the lock.
  virtual ZSLResult Unlock();
  // Queues a command on the top-most interface; with signal, the first
  // queued command with the same text is dropped first.
  void PostCommand(const char16_t* command, int32_t param1, int32_t param2, int32_t priority, bool signal);
  // Takes the first queued command; false when there is none.
  bool TakeCommand(EWndSpriteCmd* command);
  platform::Handle GetCommandEvent() { return Top()->m_eventCommand.GetHandle(); }

  EInputFilter* GetFilter() const { return m_pFilter; }
  // Under Lock.
  void SetFilter(EInputFilter* filter);
  EWindowSpriteInterface* GetParent() const { return m_pParent; }
  // The window it draws into: its own, else its parent's.
  EWindow* GetWindow() override;

  // Hands every message but the paint messages to the filter attached to
  // it (or to its parent) under Lock, then lets the window handle it.
  intptr_t WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  EWindowSpriteInterface* Top();

  EInputFilter* m_pFilter = nullptr;
  EWindowSpriteInterface* m_pParent;
  ZSLMutexObject m_mutex;
  ZSLEventObject m_eventCommand;
  EObjArray<EWndSpriteCmd> m_arrCommands;
};
