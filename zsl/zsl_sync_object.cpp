#include "zsl/zsl_sync_object.h"

ZSL_IMPLEMENT_CLASS(ZSLSyncObject)
ZSL_IMPLEMENT_CLASS(ZSLEventObject)
ZSL_IMPLEMENT_CLASS(ZSLMutexObject)
ZSL_IMPLEMENT_CLASS(ZSLCriticalSection)

namespace {
bool LowByte(int value) { return (value & 0xFF) != 0; }
}  // namespace

ZSLSyncObject::~ZSLSyncObject() {
  if (m_hHandle) platform::CloseHandle(m_hHandle);
}

void ZSLSyncObject::Close() {
  if (m_hHandle) {
    platform::CloseHandle(m_hHandle);
    m_hHandle = platform::kNoHandle;
  }
}

void ZSLSyncObject::Attach(platform::Handle handle) {
  ZSLSyncObject::Close();
  m_hHandle = handle;
}

ZSLResult ZSLSyncObject::Wait(uint32_t milliseconds) {
  if (!m_hHandle) return ZSL_FAILURE;
  switch (platform::WaitForOne(m_hHandle, milliseconds)) {
    case platform::WAIT_SIGNALLED: return ZSL_SUCCESS;
    case platform::WAIT_TIMED_OUT: return ZSL_TIMEOUT;
    default: return ZSL_FAILURE;
  }
}

ZSLResult ZSLEventObject::CreateManualEvent(int initialState, const char*, void*) {
  ZSLSyncObject::Close();
  m_hHandle = platform::CreateEvent(true, LowByte(initialState));
  return m_hHandle ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZSLEventObject::Create(int initialState, const char* name, void*) {
  ZSLSyncObject::Close();
  m_hHandle = platform::CreateNamedEvent(name, false, LowByte(initialState), nullptr);
  return m_hHandle ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZSLEventObject::Set() { return m_hHandle && platform::SetEvent(m_hHandle) ? ZSL_SUCCESS : ZSL_FAILURE; }

ZSLResult ZSLEventObject::Reset() {
  return m_hHandle && platform::ResetEvent(m_hHandle) ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZSLMutexObject::Create(int initialOwner, const char* name, void*) {
  ZSLSyncObject::Close();
  bool existed = false;
  m_hHandle = platform::CreateNamedMutex(name, LowByte(initialOwner), &existed);
  if (!m_hHandle) return ZSL_FAILURE;
  return existed ? ZSL_PENDING : ZSL_SUCCESS;
}

ZSLResult ZSLMutexObject::Release() {
  return m_hHandle && platform::ReleaseMutex(m_hHandle) ? ZSL_SUCCESS : ZSL_FAILURE;
}
