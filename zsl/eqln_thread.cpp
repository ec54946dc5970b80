#include "zsl/eqln_thread.h"

#include "platform/clock.h"
#include "zsl/qln_library.h"

ZSL_IMPLEMENT_CLASS(EQLNThread)

EQLNThread::~EQLNThread() {
  // The thread calls OnEndThread of this class: it must be over before this
  // part of the object goes.
  WaitUntilThreadEnds();
}

void EQLNThread::OnBeginThread() {
  qlnInitializeTask();
  m_dwStartTime = platform::TickCount();
}

void EQLNThread::OnEndThread() { qlnCloseTask(); }

uint32_t EQLNThread::GetElapsedTime() const { return platform::TickCount() - m_dwStartTime; }

void EQLNThread::SetTimedValue(int32_t duration, int32_t target) {
  m_dwReferenceOffset = GetElapsedTime();
  m_nDuration = duration;
  m_nTargetValue = target;
}

int32_t EQLNThread::GetTimedValue() const {
  if (m_nDuration <= 0) return 0;
  int32_t t = static_cast<int32_t>(platform::TickCount() - (m_dwStartTime + m_dwReferenceOffset));
  if (t < 0) return 0;
  if (t > m_nDuration) t = m_nDuration;
  return static_cast<int32_t>(static_cast<int64_t>(t) * m_nTargetValue / m_nDuration);
}
