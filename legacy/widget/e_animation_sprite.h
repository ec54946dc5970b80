// EAnimationSprite: shows a ZGLAnimation (not owned) and advances it on the
// window's timer ticks.
//
// Invariants: with an animation, the shown image is the frame of the
// current step (or none when that frame is past the frame list); the
// elapsed time of a running pass lies in [0, duration). A loop count of -1
// repeats without end from the loop start step, 0 rests; a finite count
// that runs out rests on the pass's last moment.
#pragma once
#include <cstdint>

#include "legacy/image/zgl_animation.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/zgl_widget_class.h"

class EAnimationSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EAnimationSprite, ESpriteInterface)
 public:
  EAnimationSprite();
  ~EAnimationSprite() override;

  int32_t SetAnimation(ZGLAnimation* animation);
  // step -1 keeps the current step; duration -1 takes the animation's (or
  // its share up to lastStep); lastStep -1 the whole sequence. 1 without
  // an animation.
  int32_t PlayAnimation(int32_t loops, int32_t step, int32_t duration, int32_t loopStart, int32_t lastStep);
  int32_t StopAnimation();

  // The timer tick.
  int32_t OnTimeElapsed(uint32_t milliseconds) override;
  void CopyParameters(const EImageSprite& source) override;
  // Timer ticks are always wanted.
  void SetInterfaceFlags(uint32_t flags) override;
  void DeleteImage() override;

  ZGLAnimation* GetAnimation() const { return m_pAnimation; }
  uint32_t GetFrame() const { return m_nFrame; }
  uint32_t GetStep() const { return m_nStep; }
  int32_t GetLoopCount() const { return m_nLoops; }
  uint32_t GetElapsed() const { return m_nElapsed; }
  uint32_t GetDuration() const { return m_nDuration; }

 private:
  uint32_t StepCount() const { return m_pAnimation ? m_pAnimation->GetStepCount() : 0; }
  // Steps of one pass: last step + 1, or the sequence.
  uint64_t PassSteps() const;
  void ShowFrame(uint32_t frame);

  uint32_t m_nFrame = 0;
  uint32_t m_nStep = 0;
  int32_t m_nLoops = -1;
  uint32_t m_nLoopStart = 0;
  int32_t m_nLastStep = 0;
  uint32_t m_nDuration = 0;
  uint32_t m_nElapsed = 0;
  ZGLAnimation* m_pAnimation = nullptr;
};
