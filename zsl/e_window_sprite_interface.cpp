#include "zsl/e_window_sprite_interface.h"

#include "platform/window_messages.h"
#include "zsl/e_input_filter.h"

ZSL_IMPLEMENT_CLASS(EWindowSpriteInterface)

namespace {
// The parent chain is walked at most this far.
constexpr int kMaxDepth = 64;

bool IsPaintMessage(uint32_t message) {
  return message == platform::WM_PAINT || message == platform::WM_NCPAINT || message == platform::WM_ERASEBKGND;
}
}  // namespace

EWindowSpriteInterface::EWindowSpriteInterface(EWindowSpriteInterface* parent) : m_pParent(parent) {
  m_mutex.Create(0);
  m_eventCommand.CreateManualEvent(0);
}

EWindowSpriteInterface::~EWindowSpriteInterface() {
  // A filter that still serves this interface must not keep pointing at it.
  if (m_pFilter && m_pFilter->GetSpriteInterface() == this) m_pFilter->EndFilter();
}

EWindowSpriteInterface* EWindowSpriteInterface::Top() {
  EWindowSpriteInterface* top = this;
  for (int i = 0; i < kMaxDepth && top->m_pParent; ++i) top = top->m_pParent;
  return top;
}

ZSLResult EWindowSpriteInterface::Lock(uint32_t milliseconds) {
  EWindowSpriteInterface* top = Top();
  switch (platform::WaitForOne(top->m_mutex.GetHandle(), milliseconds)) {
    case platform::WAIT_SIGNALLED:
    case platform::WAIT_ABANDONED: return ZSL_SUCCESS;
    case platform::WAIT_TIMED_OUT: return ZSL_TIMEOUT;
    default: return ZSL_FAILURE;
  }
}

ZSLResult EWindowSpriteInterface::Unlock() { return Top()->m_mutex.Release() == ZSL_SUCCESS ? ZSL_SUCCESS : ZSL_FAILURE; }

void EWindowSpriteInterface::PostCommand(const char16_t* command, int32_t param1, int32_t param2, int32_t priority,
                                         bool signal) {
  EWindowSpriteInterface* top = Top();
  top->Lock(ZSL_INFINITE);
  auto& commands = top->m_arrCommands;
  EWideString text(command);
  if (signal)
    for (uint32_t i = 0; i < commands.GetCount(); ++i)
      if (commands[i]->m_wstrCommand == text.GetString()) {
        commands.RemoveAt(i);
        break;
      }
  auto* record = new EWndSpriteCmd;
  record->m_nPriority = priority;
  record->m_wstrCommand = text;
  int32_t cut = -1;
  for (uint32_t i = 0; i < text.GetLength(); ++i)
    if (text.GetAt(static_cast<int32_t>(i)) == u'\\' || text.GetAt(static_cast<int32_t>(i)) == u'/')
      cut = static_cast<int32_t>(i);
  record->m_wstrName = text.Middle(cut + 1);
  record->m_nParam1 = param1;
  record->m_nParam2 = param2;
  uint32_t at = 0;
  while (at < commands.GetCount() && commands[at]->m_nPriority >= priority) ++at;
  commands.InsertAt(at, record);
  top->m_eventCommand.Set();
  top->Unlock();
}

bool EWindowSpriteInterface::TakeCommand(EWndSpriteCmd* command) {
  EWindowSpriteInterface* top = Top();
  top->Lock(ZSL_INFINITE);
  auto& commands = top->m_arrCommands;
  bool taken = commands.GetCount() > 0;
  if (taken) {
    const EWndSpriteCmd* first = commands[0];
    command->m_nPriority = first->m_nPriority;
    command->m_wstrCommand = first->m_wstrCommand;
    command->m_wstrName = first->m_wstrName;
    command->m_nParam1 = first->m_nParam1;
    command->m_nParam2 = first->m_nParam2;
    commands.RemoveAt(0);
  }
  if (commands.GetCount() == 0) top->m_eventCommand.Reset();
  top->Unlock();
  return taken;
}

void EWindowSpriteInterface::SetFilter(EInputFilter* filter) { m_pFilter = filter; }

EWindow* EWindowSpriteInterface::GetWindow() {
  EWindowSpriteInterface* at = this;
  for (int i = 0; i < kMaxDepth && at; ++i, at = at->m_pParent)
    if (at->m_pWindow) return at->m_pWindow;
  return nullptr;
}

intptr_t EWindowSpriteInterface::WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!IsPaintMessage(message)) {
    Lock(ZSL_INFINITE);
    EInputFilter* filter = m_pFilter ? m_pFilter : (m_pParent ? m_pParent->m_pFilter : nullptr);
    if (filter) {
      EWINDOW_MESSAGE record{window->GetHandle(), message, wParam, lParam, 0, 0, 0};
      filter->FilterMessage(&record);  // the result is not used: the window handles it too
    }
    Unlock();
  }
  return window->DefaultWindowProc(message, wParam, lParam);
}
