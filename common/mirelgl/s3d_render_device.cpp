#include "common/mirelgl/s3d_render_device.h"

#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice, "MirelGL::S3DRenderDevice")

S3DRenderDevice::Notify::~Notify() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  Unlink();
}

void S3DRenderDevice::Notify::OnReleaseDevice(S3DRenderDevice*) {}

void S3DRenderDevice::Notify::InsertNext(Notify* entry) {
  entry->m_pPrevious = this;
  entry->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = entry;
  m_pNext = entry;
}

void S3DRenderDevice::Notify::Unlink() {
  if (m_pPrevious) m_pPrevious->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = m_pPrevious;
  m_pPrevious = nullptr;
  m_pNext = nullptr;
}

S3DRenderDevice::~S3DRenderDevice() {
  // Entries still listed are told and let go before the head dies.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  while (Notify* entry = m_notifyHead.GetNext()) {
    entry->Unlink();
    entry->OnReleaseDevice(this);
  }
}

int32_t S3DRenderDevice::BeginFrame() { return 0; }
int32_t S3DRenderDevice::EndFrame() { return 0; }
void S3DRenderDevice::GetStatistics(void*) {}

void S3DRenderDevice::AddNotify(Notify* entry) {
  if (!entry) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  entry->Unlink();
  m_notifyHead.InsertNext(entry);
}

void S3DRenderDevice::NotifyAll() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (Notify* entry = m_notifyHead.GetNext(); entry; entry = entry->GetNext()) entry->OnNotify(this);
}

}  // namespace MirelGL
