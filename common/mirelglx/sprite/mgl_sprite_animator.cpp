/*
 * Turns elapsed milliseconds into the frame shown by two image references that are always selected
 * together. Loading or attaching an image replaces both references, copies the image's sequence
 * table and resets the counters, so loop settings must be given after that step. UpdateFrame then
 * advances the current step and wraps it in the loop range. The MGLSprite methods at the end build
 * a new animator, attach its images to the sprite and only then delete the old imager.
 */
#include "common/mirelglx/sprite/mgl_sprite_animator.h"

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_file_interface.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteAnimator, "MirelGL::MGLSpriteAnimator")

namespace {

// Works on an unsigned copy so the shifts are defined for negative values and the byte order does
// not depend on the host: -1 becomes four 0xFF bytes.
void PutWord(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetWord(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

MGLSpriteAnimator::~MGLSpriteAnimator() { SetImages(nullptr, nullptr); }

// Any non-null image is taken as owned, so callers must hand over a reference of their own. An
// image passed in again in the same position is kept, not deleted.
void MGLSpriteAnimator::SetImages(MGLImageObject* image, MGLImageObject* second) {
  if (m_bOwnImage && m_pImage != image) delete m_pImage;
  if (m_bOwnSecondImage && m_pSecondImage != second) delete m_pSecondImage;
  m_pImage = image;
  m_bOwnImage = image != nullptr;
  m_pSecondImage = second;
  m_bOwnSecondImage = second != nullptr;
}

void MGLSpriteAnimator::CopySequence(MGLImageObject* image) {
  // Freed first, so an image without a table leaves the sequence empty and GetStepCount falls back
  // to the frame count.
  m_sequence.FreeStorage();
  const uint32_t n = image ? image->GetSequenceLength() : 0;
  if (!n) return;
  m_sequence.SetLength(n);
  // If the array did not reach the wanted length, GetSequenceTable would write past it.
  if (m_sequence.GetLength() != n) {
    m_sequence.FreeStorage();
    return;
  }
  const uint32_t got = image->GetSequenceTable(m_sequence.GetData(), n);
  // Drops the entries the image did not fill.
  if (got < n) m_sequence.SetLength(got);
}

// These values mean endless play over all steps, timed by the image's own total time.
void MGLSpriteAnimator::ResetCounters() {
  m_nLoop = -1;
  m_iLoopStart = 0;
  m_iLoopEnd = 0;
  m_iCurrent = 0;
  m_msecDuration = 0;
  m_msecRemainder = 0;
}

uint32_t MGLSpriteAnimator::GetStepCount() {
  // A table with one entry does not set the step count, but SelectFrame still maps step 0 through
  // it.
  if (m_sequence.GetLength() >= 2) return m_sequence.GetLength();
  return m_pImage ? m_pImage->GetFrameCount() : 0;
}

void MGLSpriteAnimator::ApplyToSprite(MGLSprite* sprite) {
  if (sprite) sprite->AttachImage(m_pImage, m_pSecondImage);
}

void MGLSpriteAnimator::UpdateFrame(MGLSprite* sprite, uint32_t msecPast) {
  if (!m_pImage || m_nLoop == 0) return;
  const uint32_t duration =
      m_msecDuration ? static_cast<uint32_t>(m_msecDuration) : static_cast<uint32_t>(m_pImage->GetTotalTime());
  if (!duration) return;
  const uint32_t steps = GetStepCount();
  if (steps < 2) return;
  m_msecRemainder += msecPast;
  // Example: 250 ms with 10 steps in 1000 ms gives 2500 / 1000 = 2 steps; 2 * 1000 / 10 = 200 ms
  // are then taken off and 50 ms stay for the next call.
  const uint32_t advance = m_msecRemainder * steps / duration;  // wraps at 2^32 by design
  if (!advance) return;
  uint32_t current = static_cast<uint32_t>(m_iCurrent) + advance;
  m_msecRemainder -= advance * duration / steps;

  const uint32_t end = m_iLoopEnd ? static_cast<uint32_t>(m_iLoopEnd) : steps;
  // Example: range 2 to 8, current 21, m_nLoop 5. The overshoot is 13, one pass is counted off,
  // and 13 / 6 gives two more with 1 left over, so m_nLoop becomes 2 and the step 3.
  if (current >= end) {
    uint32_t over = current - end;
    if (m_nLoop > 0) --m_nLoop;
    const uint32_t loopStart = static_cast<uint32_t>(m_iLoopStart);
    if (loopStart < end) {
      const uint32_t length = end - loopStart;
      const uint32_t extra = over / length;
      over %= length;
      if (m_nLoop > 0) {
        const int64_t left = int64_t(m_nLoop) - int64_t(extra);
        if (left <= 0) {
          m_nLoop = 0;
          // When the passes run out, the last step of the range stays shown, and m_nLoop 0 makes
          // later calls return at once.
          current = end - 1;
        } else {
          m_nLoop = static_cast<int32_t>(left);
          current = loopStart + over;
        }
      } else if (m_nLoop < 0) {
        current = loopStart + over;
      } else {
        current = end - 1;
      }
    } else {
      // Here the range has no length to divide by, so the overshoot is added as it is.
      current = m_nLoop != 0 ? loopStart + over : end - 1;
    }
  }
  m_iCurrent = static_cast<int32_t>(current);
  SelectFrame(m_iCurrent);
  if (sprite) sprite->PostUpdateSelf();
}

void MGLSpriteAnimator::SelectFrame(int32_t step) {
  // A negative step becomes a very large index, which the length test keeps out of the table.
  const uint32_t s = static_cast<uint32_t>(step);
  const uint32_t frame = s < m_sequence.GetLength() ? static_cast<uint32_t>(m_sequence[s]) : s;
  if (m_pImage) m_pImage->SelectFrame(frame, 0);
  if (m_pSecondImage) m_pSecondImage->SelectFrame(frame, 0);
}

MGLObject* MGLSpriteAnimator::Duplicate() {
  auto* copy = new MGLSpriteAnimator;
  if (!copy) return nullptr;
  copy->m_strImageFile = m_strImageFile;
  // The copy gets new references of its own, because both animators delete their images.
  copy->SetImages(m_pImage ? m_pImage->NewReference(nullptr, kAllFrames, 0) : nullptr,
                  m_pSecondImage ? m_pSecondImage->NewReference(nullptr, kAllFrames, 1) : nullptr);
  const uint32_t n = m_sequence.GetLength();
  if (n) {
    copy->m_sequence.SetLength(n);
    if (copy->m_sequence.GetLength() == n)
      for (uint32_t i = 0; i < n; ++i) copy->m_sequence[i] = m_sequence[i];
    else
      copy->m_sequence.FreeStorage();
  }
  copy->m_nLoop = m_nLoop;
  copy->m_iLoopStart = m_iLoopStart;
  copy->m_iLoopEnd = m_iLoopEnd;
  copy->m_msecDuration = m_msecDuration;
  copy->m_msecRemainder = m_msecRemainder;
  copy->m_iCurrent = m_iCurrent;
  // Copying m_iCurrent selects nothing by itself; the new references must be set to its frame.
  copy->SelectFrame(m_iCurrent);
  return copy;
}

ZSLResult MGLSpriteAnimator::WriteData(MSystem::SFileInterface* file) {
  if (const int32_t err = file->WriteString(m_strImageFile)) return static_cast<ZSLResult>(err);
  uint8_t words[kCounterBytes];
  PutWord(words, m_nLoop);
  PutWord(words + 4, m_iLoopStart);
  PutWord(words + 8, m_iLoopEnd);
  PutWord(words + 12, m_msecDuration);
  PutWord(words + 16, static_cast<int32_t>(m_msecRemainder));
  PutWord(words + 20, m_iCurrent);
  return file->Write(words, kCounterBytes) < kCounterBytes ? 1 : 0;
}

ZSLResult MGLSpriteAnimator::ReadData(MSystem::SFileInterface* file) {
  MSystem::SString path;
  if (const int32_t err = file->ReadString(path)) return static_cast<ZSLResult>(err);
  // LoadImage resets the counters, so it has to run before they are read. A failed load is only
  // traced: the counter bytes still follow in the stream and must be consumed.
  if (!path.IsEmpty() && LoadImage(path.GetTerminatedCopy()) != 0) {
    MSystem::SArray<unsigned char> ansi;
    const unsigned char* text = path.ToMultiByte(ansi);
    zslDebugTraceHook("failed to load image '%s'\n", text ? reinterpret_cast<const char*>(text) : "");
  }
  uint8_t words[kCounterBytes];
  if (file->Read(words, kCounterBytes) < kCounterBytes) return 1;
  m_nLoop = GetWord(words);
  m_iLoopStart = GetWord(words + 4);
  m_iLoopEnd = GetWord(words + 8);
  m_msecDuration = GetWord(words + 12);
  m_msecRemainder = static_cast<uint32_t>(GetWord(words + 16));
  m_iCurrent = GetWord(words + 20);
  return 0;
}

int32_t MGLSpriteAnimator::LoadImage(const char16_t* path) {
  auto* image = new MGLImage;
  if (!image) return 1;
  if (const int32_t err = image->LoadImage(path)) {
    delete image;
    return err;
  }
  m_strImageFile = path;
  // Past the error return, so a failed load keeps the old images and path. The loaded image itself
  // becomes owned here.
  SetImages(image, image->NewReference(nullptr, kAllFrames, 1));
  CopySequence(image);
  ResetCounters();
  return 0;
}

void MGLSpriteAnimator::AttachAnimation(MGLImageObject* image, const MGLImageRect* rect) {
  m_strImageFile = u"";
  // A null image clears everything and stops the animation.
  if (!image) {
    m_sequence.FreeStorage();
    SetImages(nullptr, nullptr);
    m_nLoop = 0;
    return;
  }
  SetImages(image->NewReference(rect, kAllFrames, 0), image->NewReference(rect, kAllFrames, 1));
  CopySequence(image);
  ResetCounters();
}

// Sets counters only; the picture changes when UpdateFrame next advances by at least one step.
void MGLSpriteAnimator::BeginAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd, int32_t animeStart,
                                       int32_t msecDuration) {
  m_nLoop = loop;
  m_iLoopStart = loopStart;
  m_iLoopEnd = loopEnd;
  m_iCurrent = animeStart;
  m_msecDuration = msecDuration;
  m_msecRemainder = 0;
}

// Leaves the current step and the time remainder alone, so play goes on from where it stands.
void MGLSpriteAnimator::SetLoopAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd) {
  m_nLoop = loop;
  m_iLoopStart = loopStart;
  m_iLoopEnd = loopEnd;
}

// ---- The sprite's animation operations -------------------------------------

int32_t MGLSprite::LoadImage(const char16_t* path) {
  auto* animator = new MGLSpriteAnimator;
  if (!animator) return 1;
  SyncLock lock(this);
  if (const int32_t err = animator->LoadImage(path)) {
    delete animator;
    return err;
  }
  // Must come before the old imager is deleted, since its destructor deletes the images it gave
  // the sprite.
  AttachImage(animator->GetImage(), animator->GetSecondImage());
  if (m_pImager != animator) delete m_pImager;
  m_pImager = animator;
  return 0;
}

void MGLSprite::AttachAnimation(MGLImageObject* image, const MGLImageRect* rect) {
  auto* animator = new MGLSpriteAnimator;
  if (!animator) return;
  SyncLock lock(this);
  animator->AttachAnimation(image, rect);
  AttachImage(animator->GetImage(), animator->GetSecondImage());
  if (m_pImager != animator) delete m_pImager;
  m_pImager = animator;
}

void MGLSprite::BeginAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd, int32_t animeStart,
                               int32_t msecDuration) {
  SyncLock lock(this);
  // A null imager or one of another class gives null here, and the call does nothing.
  if (auto* animator = dynamic_cast<MGLSpriteAnimator*>(m_pImager))
    animator->BeginAnimation(loop, loopStart, loopEnd, animeStart, msecDuration);
}

void MGLSprite::SetLoopAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd) {
  SyncLock lock(this);
  if (auto* animator = dynamic_cast<MGLSpriteAnimator*>(m_pImager)) animator->SetLoopAnimation(loop, loopStart, loopEnd);
}

}  // namespace MirelGL
