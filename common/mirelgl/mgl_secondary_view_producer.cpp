/*
 * Holds a pair of view matrices and registers one producer per thread as the current one, through
 * a named thread-local entry. SetCurrent, ClearCurrent and the destructor touch the calling
 * thread's entry alone, so a producer has to be cleared or destroyed on the thread where it is
 * current.
 */
#include "common/mirelgl/mgl_secondary_view_producer.h"

#include <cstring>

#include "system/s_thread.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSecondaryViewProducer, "MirelGL::MGLSecondaryViewProducer")

const char16_t MGLSecondaryViewProducer::kCurrentName[] = u"MGLSecondaryViewProducer::Current";

MGLSecondaryViewProducer::MGLSecondaryViewProducer() {
  for (auto& matrix : m_matViews) {
    // In 16 consecutive floats the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
    for (int32_t i = 0; i < kMatrixElements; ++i) matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
}

MGLSecondaryViewProducer::~MGLSecondaryViewProducer() {
  // A producer dying while current on this thread must not stay reachable
  // (compared by address: the entry is not asked for its class here).
  if (MSystem::SThread::GetLocalStorageAs(kCurrentName) == static_cast<ZSLObject*>(this)) ClearCurrent();
}

void MGLSecondaryViewProducer::SetViewMatrix(int32_t index, const float* matrix) {
  if (!matrix) return;
  const size_t bytes = sizeof(float) * kMatrixElements;
  if (index != 1) std::memcpy(m_matViews[0], matrix, bytes);
  if (index != 0) std::memcpy(m_matViews[1], matrix, bytes);
}

MGLSecondaryViewProducer* MGLSecondaryViewProducer::GetCurrent() {
  return zsl_cast<MGLSecondaryViewProducer>(MSystem::SThread::GetLocalStorageAs(kCurrentName));
}

void MGLSecondaryViewProducer::SetCurrent() { MSystem::SThread::SetLocalStorageAs(kCurrentName, this); }

void MGLSecondaryViewProducer::ClearCurrent() {
  // Removes whichever object is stored, and writes nothing when the entry is already empty.
  if (MSystem::SThread::GetLocalStorageAs(kCurrentName)) MSystem::SThread::SetLocalStorageAs(kCurrentName, nullptr);
}

}  // namespace MirelGL
