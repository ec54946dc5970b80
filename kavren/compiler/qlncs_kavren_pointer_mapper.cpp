#include "kavren/compiler/qlncs_kavren_pointer_mapper.h"

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "kavren/ks_array_buffer.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSPointerMapper, "Kavren::KSPointerMapper")

namespace {
std::atomic<int32_t> g_liveMappers{0};

// A mapped buffer's storage moves only while no context runs bytecode:
// the contexts flush their address caches when they go on. Code of the
// interpreter loop itself cannot wait for its own context to leave.
void LockWorldForMove(bool enter) {
  if (ZCSMirel2Processor::Context::IsInInterpreterLoop()) return;
  if (enter)
    ZCSMirel2Processor::LockAllContexts();
  else
    ZCSMirel2Processor::UnlockAllContexts();
}

struct MoveGuardRegistration {
  MoveGuardRegistration() { SetStorageMoveGuard(LockWorldForMove); }
} g_moveGuardRegistration;
}  // namespace

KSPointerMapper::KSPointerMapper(KSArrayBuffer* buffer, uint32_t offset, uint32_t length)
    : m_pBuffer(buffer), m_nOffset(offset), m_nLength(length) {
  if (m_pBuffer) m_pBuffer->AddMapping();
  g_liveMappers.fetch_add(1, std::memory_order_relaxed);
}

KSPointerMapper::~KSPointerMapper() {
  if (m_pBuffer) m_pBuffer->ReleaseMapping();
  KSObject::ReleaseWithoutContext(m_pBuffer);
  m_pBuffer = nullptr;
  g_liveMappers.fetch_sub(1, std::memory_order_relaxed);
}

int32_t KSPointerMapper::GetLiveCount() { return g_liveMappers.load(std::memory_order_relaxed); }

ZCSMirel2::BufferInfo* KSPointerMapper::GetBufferInfo(ZCSMirel2::BufferInfo* info) {
  if (!m_pBuffer || !info) return nullptr;
  uint8_t* memory = m_pBuffer->GetMemory();
  const uint32_t size = m_pBuffer->GetSize();
  // What the buffer still holds from the offset: it may have shrunk or
  // moved since the mapping was made.
  const uint32_t held = memory && m_nOffset <= size ? size - m_nOffset : 0;
  info->base = 0;
  info->length = m_nLength < held ? m_nLength : held;
  info->reserved = 0;
  info->host = memory && m_nOffset <= size ? memory + m_nOffset : nullptr;
  return info;
}

const char16_t* KSPointerMapper::GetTypeName() { return u"PointerMapper"; }

}  // namespace Kavren
