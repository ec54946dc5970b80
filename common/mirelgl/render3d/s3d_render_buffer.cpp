#include "common/mirelgl/render3d/s3d_render_buffer.h"

#include "zsl/zsl_heap.h"

namespace MirelGL {

ZSLRuntimeClass S3DRenderBuffer::m_RuntimeClass = {"MirelGL::S3DRenderBuffer", &S3DVertexBufferInterface::m_RuntimeClass,
                                                   nullptr};

const ZSLRuntimeClass* S3DRenderBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DRenderBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DRenderBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DVertexBufferInterface::IsKindOf(rc);
}

ZSLObject* S3DRenderBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this));
  return S3DVertexBufferInterface::DynamicCast(rc);
}

void* S3DRenderBuffer::RenderEntry::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DRenderBuffer::RenderEntry::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

S3DRenderBuffer::~S3DRenderBuffer() {
  DeleteRenderEntries();
  delete m_pDeviceHead;
  m_pDeviceHead = nullptr;
}

void S3DRenderBuffer::DeleteRenderEntries() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) delete m_entries[i];
  m_entries.SetLength(0);
}

uint32_t S3DRenderBuffer::GetMeshCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return m_entries.GetLength();
}

S3DRenderBuffer::RenderEntry* S3DRenderBuffer::GetRenderEntry(uint32_t iMesh) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return iMesh < m_entries.GetLength() ? m_entries[iMesh] : nullptr;
}

uint32_t S3DRenderBuffer::AppendRenderEntry(RenderEntry* entry) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  const uint32_t index = m_entries.GetLength();
  m_entries.SetLength(index + 1);
  m_entries[index] = entry;
  return index;
}

int32_t S3DRenderBuffer::PrepareVertexAttributes(uint32_t iMesh, uint64_t shadingFlags) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  RenderEntry* entry = iMesh < m_entries.GetLength() ? m_entries[iMesh] : nullptr;
  if (!entry) return 1;
  if (!entry->pColor && entry->countVertex > 0) {
    entry->defaultColors.SetLength(entry->countVertex);
    for (uint32_t i = 0; i < entry->countVertex; ++i) entry->defaultColors[i] = S3DColor{0xFFFFFFFFu, 0};
    entry->pColor = entry->defaultColors.GetData();
  }
  entry->flagsPrepared |= shadingFlags;
  return 0;
}

S3DVertexDeviceBufferInterface* S3DRenderBuffer::FindDeviceBuffer(uint32_t key) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  for (S3DVertexDeviceBufferInterface* node = m_pDeviceHead; node; node = node->GetNext())
    if (node->GetKey() == key) return node;
  return nullptr;
}

S3DVertexDeviceBufferInterface* S3DRenderBuffer::FindDeviceBufferOf(const ZSLRuntimeClass* rc) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  for (S3DVertexDeviceBufferInterface* node = m_pDeviceHead; node; node = node->GetNext())
    if (node->IsKindOf(rc)) return node;
  return nullptr;
}

void S3DRenderBuffer::AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) {
  if (!node) return;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  if (node->SetNext(m_pDeviceHead)) m_pDeviceHead = node;
}

}  // namespace MirelGL
