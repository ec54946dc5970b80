#include "common/mirelgl/s3d_render_device.h"

#include <cstring>

#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice, "MirelGL::S3DRenderDevice")

S3DRenderDevice::Notify::~Notify() { RemoveNotify(this); }

void S3DRenderDevice::Notify::OnDeviceReady(S3DRenderDevice*) {}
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

bool S3DRenderDevice::IsOnRenderThread() { return false; }
int32_t S3DRenderDevice::Procedure(MSystem::SProcedure*, int32_t) { return 1; }
int32_t S3DRenderDevice::WaitUntilAsyncAllProcedures(int64_t) { return 0; }
S3DRenderContext* S3DRenderDevice::NewRenderer() { return nullptr; }
int32_t S3DRenderDevice::CommitImage(MGLImageObject*, int64_t) { return 1; }
int32_t S3DRenderDevice::CommitVertexBuffer(S3DRenderBuffer*, int64_t) { return 1; }
int32_t S3DRenderDevice::ReleaseImage(MGLImageObject*, int64_t) { return 0; }
int32_t S3DRenderDevice::ReleaseVertexBuffer(S3DRenderBuffer*, int64_t) { return 0; }

int32_t S3DRenderDevice::GetDeviceFeatures(DeviceFeatures* features) {
  if (features) std::memset(features, 0, sizeof *features);
  return 0;
}

S3DCustomShader* S3DRenderDevice::CreateCustomShader(int32_t) { return nullptr; }
void S3DRenderDevice::SetBuildListener(S3DShaderBuildListener* listener) { m_pBuildListener = listener; }
S3DCustomShader* S3DRenderDevice::GetStandardShader(const char16_t*) { return nullptr; }
int32_t S3DRenderDevice::CompileCustomShader(S3DCustomShader*, const ProgramDescription*, S3DShaderBuildListener*) {
  return 1;
}
int32_t S3DRenderDevice::LoadCustomShader(S3DCustomShader*, S3DShaderBinary*, S3DShaderBuildListener*) { return 1; }
int32_t S3DRenderDevice::StoreCustomShaderBinary(S3DShaderBinary*, S3DCustomShader*) { return 1; }
int32_t S3DRenderDevice::BeginFrame() { return 0; }
int32_t S3DRenderDevice::EndFrame() { return 0; }
void S3DRenderDevice::GetStatistics(void*) {}

void S3DRenderDevice::AddNotify(Notify* entry) {
  if (!entry) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  entry->Unlink();
  m_notifyHead.InsertNext(entry);
}

void S3DRenderDevice::RemoveNotify(Notify* entry) {
  if (!entry) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  entry->Unlink();
}

void S3DRenderDevice::Walk(void (Notify::*call)(S3DRenderDevice*)) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // A cursor entry stands right behind the entry being told: the entry may
  // unlink or delete itself, or other entries (its neighbour included),
  // and the walk goes on from whatever follows the cursor. Entries added
  // during the walk go behind the head and are not told.
  Head cursor;
  for (Notify* entry = m_notifyHead.GetNext(); entry;) {
    entry->InsertNext(&cursor);
    (entry->*call)(this);
    entry = cursor.GetNext();
    cursor.Unlink();
  }
}

void S3DRenderDevice::NotifyAll() { Walk(&Notify::OnNotify); }

void S3DRenderDevice::NotifyDeviceReady() { Walk(&Notify::OnDeviceReady); }

}  // namespace MirelGL
