#include "common/mirelglx/sprite/mgl_sprite.h"

#include <algorithm>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSprite, "MirelGL::MGLSprite")

MGLSprite::MGLSprite() = default;

MGLSprite::~MGLSprite() {
  for (MGLSpriteTimer* timer : m_timers) delete timer;
}

void MGLSprite::UpdateFrame(uint32_t msecElapsed) {
  // Timers run outside the lock (they may add or remove timers); a timer
  // is called only while it is still listed, and one removed while it runs
  // is deleted once it has returned.
  std::vector<MGLSpriteTimer*> timers;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    timers = m_timers;
  }
  for (MGLSpriteTimer* timer : timers) {
    {
      MSystem::SCriticalSection::AutoLock lock(&m_cs);
      if (std::find(m_timers.begin(), m_timers.end(), timer) == m_timers.end()) continue;
      m_pRunningTimer = timer;
      m_bRunningRemoved = false;
    }
    bool done = timer->OnTimer(this, msecElapsed);
    bool remove;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_cs);
      m_pRunningTimer = nullptr;
      remove = m_bRunningRemoved;
      if (!remove && done) {
        auto it = std::find(m_timers.begin(), m_timers.end(), timer);
        if (it != m_timers.end()) {
          m_timers.erase(it);
          remove = true;
        }
      }
    }
    if (remove) delete timer;
  }
}

void MGLSprite::SetPosition(double x, double y) {
  m_x = x;
  m_y = y;
}

void MGLSprite::SetVisible(bool visible) { m_bVisible = visible; }

void MGLSprite::AttachImage(MGLImageObject* image, MGLImageObject* second) {
  m_pImage = image;
  m_pSecondImage = second;
}

void MGLSprite::GlobalToLocal(double* x, double* y) const {
  for (const MGLSprite* s = this; s; s = s->m_pParent) {
    *x -= s->m_x;
    *y -= s->m_y;
  }
}

bool MGLSprite::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if (MGLSpriteKeyListener* listener = m_refKeyListener.Get())
    if (listener->OnKeyDown(this, vkey, flags)) return true;
  return m_pParent ? m_pParent->OnKeyDown(vkey, flags) : false;
}

bool MGLSprite::OnKeyUp(uint64_t vkey, uint64_t flags) {
  if (MGLSpriteKeyListener* listener = m_refKeyListener.Get())
    if (listener->OnKeyUp(this, vkey, flags)) return true;
  return m_pParent ? m_pParent->OnKeyUp(vkey, flags) : false;
}

bool MGLSprite::OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                          bool overwritable) {
  if (MGLSpriteKeyListener* listener = m_refKeyListener.Get())
    if (listener->OnCommand(this, command, param, code, priority, overwritable)) return true;
  if (m_pParent) return m_pParent->OnCommand(command, param, code, priority, overwritable);
  return QueueCommand(command, param, code, priority, overwritable);
}

bool MGLSprite::QueueCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                             bool overwritable) {
  const char16_t* name = command ? command : u"";
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  if (overwritable) {
    for (Command& queued : m_commands) {
      if (queued.strCommand.Compare(name) == 0) {
        queued.param = param;
        queued.code = code;
        return true;
      }
    }
  }
  // After every command of the same or a higher priority.
  auto at = std::find_if(m_commands.begin(), m_commands.end(),
                         [priority](const Command& c) { return c.priority < priority; });
  Command entry;
  entry.strCommand = MSystem::SString(name);
  entry.param = param;
  entry.code = code;
  entry.priority = priority;
  m_commands.insert(at, std::move(entry));
  return true;
}

bool MGLSprite::GetNextCommand(Command* command) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  if (m_commands.empty()) return false;
  if (command) *command = m_commands.front();
  m_commands.erase(m_commands.begin());
  return true;
}

uint32_t MGLSprite::GetCommandCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return static_cast<uint32_t>(m_commands.size());
}

bool MGLSprite::AddTimer(MGLSpriteTimer* timer) {
  if (!timer) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  if (std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end()) return false;
  m_timers.push_back(timer);
  return true;
}

bool MGLSprite::RemoveTimer(MGLSpriteTimer* timer) {
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    auto it = std::find(m_timers.begin(), m_timers.end(), timer);
    if (it == m_timers.end()) return false;
    m_timers.erase(it);
    if (timer == m_pRunningTimer) {
      m_bRunningRemoved = true;  // UpdateFrame deletes it when OnTimer returns
      return true;
    }
  }
  delete timer;
  return true;
}

bool MGLSprite::HasTimer(MGLSpriteTimer* timer) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end();
}

uint32_t MGLSprite::GetTimerCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return static_cast<uint32_t>(m_timers.size());
}

}  // namespace MirelGL
