// The console's file face: writes become output, reads wait for a typed
// line. The link to the console is cut when the console dies.
#include "common/mirelglx/sprite/mglx_sprite_console.h"

#include <utility>

#include "system/s_critical_section.h"

namespace MirelGL {

SFILE_IMPLEMENT_NAMED_CLASS(MGLSpriteConsole::FileInterface, "MirelGL::MGLSpriteConsole::FileInterface")

MGLSpriteConsole::FileInterface* MGLSpriteConsole::CreateFileInterface() { return new FileInterface(m_fileLink); }

MGLSpriteConsole::FileInterface::FileInterface(std::shared_ptr<FileLink> link) : m_link(std::move(link)) {}

MGLSpriteConsole::FileInterface::~FileInterface() = default;

MSystem::SFileInterface* MGLSpriteConsole::FileInterface::Duplicate() { return new FileInterface(m_link); }

MGLSpriteConsole* MGLSpriteConsole::FileInterface::GetConsole() const {
  if (!m_link) return nullptr;
  MSystem::SCriticalSection::AutoLock hold(&m_link->lock);
  return m_link->console;
}

// The console, counted in as a user (EnterWait), or null when it is gone or
// going. Its destructor cuts the link under the link's lock before it waits
// for its users, so a console found here stays whole until LeaveWait.
MGLSpriteConsole* MGLSpriteConsole::FileInterface::EnterConsole() {
  if (!m_link) return nullptr;
  MSystem::SCriticalSection::AutoLock hold(&m_link->lock);
  MGLSpriteConsole* console = m_link->console;
  if (console) console->EnterWait();
  return console;
}

// Takes the console's sprite lock in steps until it has it or the console
// is closing (false): a thread deleting the console may hold that lock (it
// is shared between sprites) while it waits for this caller. *locked tells
// whether the lock is held: a sprite without a working lock goes on
// unlocked, as SyncLock does.
bool MGLSpriteConsole::FileInterface::LockUnlessClosing(MGLSpriteConsole* console, bool* locked) {
  *locked = false;
  while (!console->IsClosing()) {
    const int32_t waited = console->LockSync(kLockStepMs);
    if (waited != 4) {  // 4: the step timed out
      *locked = waited == 0;
      return true;
    }
  }
  return false;
}

uint32_t MGLSpriteConsole::FileInterface::Write(const void* data, uint32_t size) {
  MGLSpriteConsole* console = EnterConsole();
  if (!console) return 0;
  bool locked = false;
  const bool written = LockUnlessClosing(console, &locked) && !console->IsClosing();
  if (written) console->WriteBytes(data, size, &m_tail);
  if (locked) console->UnlockSync();
  console->LeaveWait();
  return written ? size : 0;
}

// Readers share one input request through the console's input depth. A
// reader woken with nothing left (another drained the line first) waits
// again; the caller's hold on the sprite lock is let go while it waits so
// that the UI thread can take the keys, and taken back only after the
// reader has left the console (which may be deleted by then).
uint32_t MGLSpriteConsole::FileInterface::Read(void* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  MGLSpriteConsole* console = EnterConsole();
  if (!console) return 0;
  bool locked = false;
  auto readQueued = [&]() -> uint32_t {
    if (!LockUnlessClosing(console, &locked)) return 0;
    const uint32_t got = console->ReadInput(buffer, size);
    if (locked) console->UnlockSync();
    return got;
  };
  uint32_t n = console->WaitForInput(0) == 0 ? readQueued() : 0;
  MSystem::SSharableMutex* mutex = nullptr;
  int32_t held = 0;
  if (n == 0 && !console->IsClosing()) {
    mutex = console->GetSyncLock();
    held = console->UnlockSyncAll();
    bool requested = false;
    if (LockUnlessClosing(console, &locked)) {
      console->BeginInput();
      if (locked) console->UnlockSync();
      requested = true;
    }
    while (requested && !console->IsClosing()) {
      if (console->WaitForInput(-1) != 0 || console->IsClosing()) break;
      n = readQueued();
      if (n) break;
    }
    if (requested) {
      if (LockUnlessClosing(console, &locked)) {
        console->EndInput();
        if (locked) console->UnlockSync();
      } else {
        console->m_inputDepth.fetch_sub(1);  // the dying console takes no lock
      }
    }
  }
  console->LeaveWait();
  if (held > 0 && mutex) mutex->Relock(held);
  return n;
}

}  // namespace MirelGL
