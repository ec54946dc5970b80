// The command queue of the window sprite: widgets post commands named by
// their path, the application takes them off from any thread.
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/waitable.h"

ZSL_IMPLEMENT_CLASS(EWndSpriteCmd)

namespace {
// Equal code units and length.
bool SamePath(const EWideString& a, const EWideString& b) {
  if (a.GetLength() != b.GetLength()) return false;
  for (int32_t i = 0; i < static_cast<int32_t>(a.GetLength()); ++i)
    if (a.GetAt(i) != b.GetAt(i)) return false;
  return true;
}
}  // namespace

EWndSpriteCmd& EWndSpriteCmd::operator=(const EWndSpriteCmd& other) {
  m_nPriority = other.m_nPriority;
  m_wstrName = other.m_wstrName;
  m_wstrPath = other.m_wstrPath;
  m_nParam1 = other.m_nParam1;
  m_nParam2 = other.m_nParam2;
  return *this;
}

void EWindowSpriteInterface::PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2,
                                         int32_t priority, bool replace) {
  if (!m_bCommandQueue) {
    if (ESpriteInterface* parent = ParentInterface()) parent->PostCommand(sender, param1, param2, priority, replace);
    return;
  }
  if (!sender) return;
  EWideString path = sender->GetName();
  for (ESprite* at = sender->GetParent(); at && at != static_cast<ESprite*>(this); at = at->GetParent()) {
    ESpriteInterface* level = ESpriteInterface::From(at);
    if (!level || level->GetName().GetLength() == 0) continue;  // unnamed levels add nothing
    EWideString joined = level->GetName();
    joined += u"\\";
    joined += path;
    path = joined;
  }
  PostCommandPath(path.GetString(), param1, param2, priority, replace);
}

void EWindowSpriteInterface::PostCommandPath(const char16_t* text, int32_t param1, int32_t param2,
                                             int32_t priority, bool replace) {
  auto* command = new EWndSpriteCmd;
  command->m_nPriority = priority;
  command->m_wstrPath = text ? text : u"";
  const EWideString& path = command->m_wstrPath;
  int32_t cut = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(path.GetLength()); ++i)
    if (path.GetAt(i) == u'\\' || path.GetAt(i) == u'/') cut = i;
  command->m_wstrName = path.Middle(cut + 1);
  command->m_nParam1 = param1;
  command->m_nParam2 = param2;
  GetTopOwner()->QueueCommand(command, replace);
}

void EWindowSpriteInterface::QueueCommand(EWndSpriteCmd* command, bool replace) {
  EWindowSpriteInterface* top = GetTopOwner();
  if (top != this) return top->QueueCommand(command, replace);
  if (!command) return;
  Lock(ZSL_INFINITE);
  if (replace)
    for (uint32_t i = 0; i < m_commands.GetCount(); ++i) {
      const EWndSpriteCmd* queued = m_commands[i];
      if (queued && SamePath(queued->m_wstrPath, command->m_wstrPath)) {
        m_commands.RemoveAt(i);
        break;
      }
    }
  // Before the first lower priority: a search, the queue being in
  // descending order, so a flood of equal priorities appends in log time.
  uint32_t at = 0, end = m_commands.GetCount();
  while (at < end) {
    const uint32_t mid = at + (end - at) / 2;
    const EWndSpriteCmd* queued = m_commands[mid];
    if (queued && queued->m_nPriority >= command->m_nPriority)
      at = mid + 1;
    else
      end = mid;
  }
  m_commands.InsertAt(at, command);
  m_eventCommand.Set();
  Unlock();
}

EWndSpriteCmd* EWindowSpriteInterface::LockFirstCommand(uint32_t milliseconds, ZSLResult* result) {
  const platform::WaitResult waited = platform::WaitForOne(m_eventCommand.GetHandle(), milliseconds);
  *result = waited == platform::WAIT_TIMED_OUT ? ZSL_TIMEOUT : ZSL_FAILURE;
  if (waited == platform::WAIT_TIMED_OUT || waited == platform::WAIT_FAILED) return nullptr;
  Lock(ZSL_INFINITE);
  EWndSpriteCmd* first = m_commands.GetCount() ? m_commands[0] : nullptr;
  if (!first) {
    // A null entry is dropped; the queue's event follows what is left.
    if (m_commands.GetCount()) m_commands.RemoveAt(0);
    if (!m_commands.GetCount()) m_eventCommand.Reset();
    Unlock();
  }
  return first;
}

ZSLResult EWindowSpriteInterface::GetCommandObject(EWndSpriteCmd** out, uint32_t milliseconds, bool remove) {
  if (out) *out = nullptr;
  // Commands of an owned sprite arrive at its top owner.
  EWindowSpriteInterface* top = GetTopOwner();
  ZSLResult result = ZSL_FAILURE;
  EWndSpriteCmd* first = top->LockFirstCommand(milliseconds, &result);
  if (!first) return result;
  if (remove) {
    top->m_commands.EPtrArray::RemoveAt(0);  // handed out, not deleted
    if (!top->m_commands.GetCount()) top->m_eventCommand.Reset();
  }
  if (out) *out = first;
  top->Unlock();
  if (!out && remove) delete first;
  return ZSL_SUCCESS;
}

ZSLResult EWindowSpriteInterface::GetCommand(EWndSpriteCmd* out, uint32_t milliseconds, bool remove) {
  EWindowSpriteInterface* top = GetTopOwner();
  ZSLResult result = ZSL_FAILURE;
  EWndSpriteCmd* first = top->LockFirstCommand(milliseconds, &result);
  if (!first) return result;
  if (out) *out = *first;
  if (remove) {
    top->m_commands.RemoveAt(0);
    if (!top->m_commands.GetCount()) top->m_eventCommand.Reset();
  }
  top->Unlock();
  return ZSL_SUCCESS;
}

bool EWindowSpriteInterface::HasCommand() {
  EWindowSpriteInterface* top = GetTopOwner();
  top->Lock(ZSL_INFINITE);
  const bool any = top->m_commands.GetCount() > 0;
  top->Unlock();
  return any;
}

void EWindowSpriteInterface::RemoveCommands(bool enabled, int32_t priorityBound) {
  EWindowSpriteInterface* top = GetTopOwner();
  top->Lock(ZSL_INFINITE);
  m_bCommandQueue = enabled ? 1 : 0;
  for (uint32_t i = top->m_commands.GetCount(); i > 0;) {
    --i;
    const EWndSpriteCmd* queued = top->m_commands[i];
    if (!queued || queued->m_nPriority <= priorityBound) top->m_commands.RemoveAt(i);
  }
  if (!top->m_commands.GetCount()) top->m_eventCommand.Reset();
  top->Unlock();
}
