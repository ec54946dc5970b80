// EQLNThread: a ZSLThread for engine work. Its thread registers as a
// library task for its lifetime and keeps a millisecond clock from its
// start, with one timed value: a number that moves linearly from 0 to a
// target over a duration.
#pragma once
#include <cstdint>

#include "zsl/zsl_thread.h"

class EQLNThread : public ZSLThread {
  // Its class record names ZSLObject as the base.
  ZSL_DECLARE_CLASS(EQLNThread, ZSLObject)
 public:
  EQLNThread() = default;
  ~EQLNThread() override;

  // qlnInitializeTask, then the clock starts.
  void OnBeginThread() override;
  // qlnCloseTask.
  void OnEndThread() override;

  // Milliseconds since the thread started.
  uint32_t GetElapsedTime() const;
  // The value starts at 0 now and reaches target after duration ms.
  void SetTimedValue(int32_t duration, int32_t target);
  // 0 for a duration of 0 or less; else elapsed x target / duration with
  // the elapsed time limited to the duration.
  int32_t GetTimedValue() const;

 protected:
  uint32_t m_dwStartTime = 0;
  uint32_t m_dwReferenceOffset = 0;
  int32_t m_nTargetValue = 0;
  int32_t m_nDuration = 0;
};
