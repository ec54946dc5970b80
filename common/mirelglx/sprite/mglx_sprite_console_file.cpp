// The console's file face: writes become output, reads wait for a typed
// line. The reference to the console clears when the console dies.
#include "common/mirelglx/sprite/mglx_sprite_console.h"

namespace MirelGL {

SFILE_IMPLEMENT_NAMED_CLASS(MGLSpriteConsole::FileInterface, "MirelGL::MGLSpriteConsole::FileInterface")

MGLSpriteConsole::FileInterface* MGLSpriteConsole::CreateFileInterface() { return new FileInterface(this); }

MGLSpriteConsole::FileInterface::FileInterface(MGLSpriteConsole* console) : m_refConsole(console) {}

MGLSpriteConsole::FileInterface::~FileInterface() { m_refConsole.ReleaseReference(); }

MSystem::SFileInterface* MGLSpriteConsole::FileInterface::Duplicate() { return new FileInterface(m_refConsole.Get()); }

uint32_t MGLSpriteConsole::FileInterface::Write(const void* data, uint32_t size) {
  MGLSpriteConsole* console = m_refConsole.Get();
  if (!console) return 0;
  SyncLock lock(console);
  console->WriteBytes(data, size, &m_tail);
  return size;
}

// Readers share one input request through the console's input depth. A
// reader woken with nothing left (another drained the line first) waits
// again; the caller's hold on the sprite lock is let go while it waits so
// that the UI thread can take the keys.
uint32_t MGLSpriteConsole::FileInterface::Read(void* buffer, uint32_t size) {
  MGLSpriteConsole* console = m_refConsole.Get();
  if (!console || !buffer || size == 0) return 0;
  console->EnterWait();
  uint32_t n = 0;
  if (!console->IsClosing() && console->WaitForInput(0) == 0) n = console->ReadInput(buffer, size);
  if (n == 0 && !console->IsClosing()) {
    const int32_t held = console->UnlockSyncAll();
    console->BeginInput();
    while (!console->IsClosing()) {
      if (console->WaitForInput(-1) != 0) break;
      if (console->IsClosing()) break;
      n = console->ReadInput(buffer, size);
      if (n) break;
    }
    if (console->IsClosing()) {
      console->m_inputDepth.fetch_sub(1);  // the dying console takes no lock
    } else {
      console->EndInput();
      if (held > 0) console->RelockSync(held);
    }
  }
  console->LeaveWait();
  return n;
}

}  // namespace MirelGL
