/*
 * Turns elapsed milliseconds into a step of the animation and shows that step's frame.
 * SetAnimation resets the position and takes the animation's length, PlayAnimation sets loops,
 * range and duration, and each tick derives step and frame from the time within the pass. The
 * animation is held by pointer, so it has to stay alive until it is replaced or DeleteImage drops
 * it.
 */
#include "legacy/widget/e_animation_sprite.h"

ZGL_IMPLEMENT_WIDGET(EAnimationSprite, ESpriteInterface)

EAnimationSprite::EAnimationSprite() { m_nInterfaceFlags |= ESPRITE_TIMER; }

EAnimationSprite::~EAnimationSprite() = default;

uint64_t EAnimationSprite::PassSteps() const {
  return m_nLastStep == -1 ? StepCount() : uint64_t(uint32_t(m_nLastStep)) + 1;
}

void EAnimationSprite::ShowFrame(uint32_t frame) {
  m_nFrame = frame;
  AttachImage(m_pAnimation && frame < m_pAnimation->GetFrameCount() ? m_pAnimation->GetFrameImage(frame) : nullptr);
}

int32_t EAnimationSprite::SetAnimation(ZGLAnimation* animation) {
  ESpriteInterface::DeleteImage();
  m_pAnimation = animation;
  m_nStep = 0;
  m_nLoopStart = 0;
  m_nElapsed = 0;
  if (!animation) {
    m_nFrame = 0;
    m_nLastStep = 0;
    m_nDuration = 0;
    return 0;
  }
  const uint32_t steps = animation->GetStepCount();
  // Without steps the frames are counted instead; with neither, this is -1, the whole sequence.
  // The loop count is kept, so after StopAnimation a new animation rests until PlayAnimation.
  m_nLastStep = int32_t((steps ? steps : animation->GetFrameCount()) - 1);
  m_nDuration = animation->GetTotalTime();
  ShowFrame(animation->GetFrameOfStep(0));
  ZGL_SPRITE_PARAM p;
  GetParameters(p);
  const int shift = (p.flags & ZGL_SPRITE_FIXED) ? 16 : 0;
  // Fixed-point parameters take 16 fraction bits (3 becomes 196608); the unsigned cast keeps the
  // shift defined for negative values.
  p.hotX = int32_t(uint32_t(animation->GetHotSpotX()) << shift);
  p.hotY = int32_t(uint32_t(animation->GetHotSpotY()) << shift);
  SetParameters(p);
  return 0;
}

int32_t EAnimationSprite::PlayAnimation(int32_t loops, int32_t step, int32_t duration, int32_t loopStart,
                                        int32_t lastStep) {
  if (!m_pAnimation) return 1;
  const uint64_t steps = StepCount();
  const uint64_t total = m_pAnimation->GetTotalTime();
  if (step != -1) {
    m_nStep = uint32_t(step);
    ShowFrame(m_pAnimation->GetFrameOfStep(m_nStep));
  }
  m_nLoops = loops;
  m_nLoopStart = uint32_t(loopStart);
  m_nLastStep = lastStep;
  if (duration == -1) {
    // The share of the total: lastStep 4 of 10 steps over 2000 ms gives 1000 ms.
    m_nDuration = lastStep == -1 ? uint32_t(total) : steps ? uint32_t((uint64_t(uint32_t(lastStep)) + 1) * total / steps) : 0;
  } else {
    m_nDuration = uint32_t(duration);
  }
  m_nElapsed = steps ? uint32_t(uint64_t(m_nStep) * total / steps) : 0;
  return 0;
}

int32_t EAnimationSprite::StopAnimation() {
  m_nLoops = 0;
  return 0;
}

int32_t EAnimationSprite::OnTimeElapsed(uint32_t milliseconds) {
  if (m_pAnimation && m_nLoops != 0) {
    const uint32_t d = m_nDuration;
    const uint64_t n = PassSteps();
    uint32_t t = m_nElapsed + milliseconds;
    if (t >= d) {
      const uint32_t s = n ? uint32_t(uint64_t(m_nLoopStart) * d / n) : 0;
      if (d == 0) {
        t = s;
      } else {
        if (m_nLoops > 0) --m_nLoops;
        if (m_nLoops != 0) {
          t -= d;
          // A late tick is folded into the looping part and counts as one pass. With d = 1000, 10
          // steps and loop start 4, s is 400: t = 1650 becomes 650, then 50, then 450, which is
          // step 4.
          if (d > s) t %= d - s;
          t += s;
        } else {
          // t = d would give step n, one past the last.
          t = d - 1;
        }
      }
    }
    m_nElapsed = t;
    m_nStep = d ? uint32_t(n * t / d) : 0;
    const uint32_t frame = d ? m_pAnimation->GetFrameOfStep(m_nStep) : 0;
    if (frame != m_nFrame) ShowFrame(frame);
  }
  ESpriteInterface::OnTimeElapsed(milliseconds);
  return 0;
}

void EAnimationSprite::CopyParameters(const EImageSprite& source) {
  ESpriteInterface::CopyParameters(source);
  const EAnimationSprite* other = From(const_cast<EImageSprite*>(&source));
  // The animation itself is not copied; the position is applied to the one this sprite already
  // has.
  if (!m_pAnimation || !other) return;
  m_nStep = other->m_nStep;
  m_nLoops = other->m_nLoops;
  m_nLoopStart = other->m_nLoopStart;
  m_nLastStep = other->m_nLastStep;
  m_nDuration = other->m_nDuration;
  m_nElapsed = other->m_nElapsed;
  if (other->m_nFrame != m_nFrame) ShowFrame(other->m_nFrame);
}

void EAnimationSprite::SetInterfaceFlags(uint32_t flags) { ESpriteInterface::SetInterfaceFlags(flags | ESPRITE_TIMER); }

void EAnimationSprite::DeleteImage() {
  ESpriteInterface::DeleteImage();
  // Otherwise a later tick could attach a frame again.
  m_pAnimation = nullptr;
}
