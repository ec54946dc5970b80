// MGLSpriteAnimator: the imager that plays a multi-frame image on a sprite.
//
// Steps: the sequence table's entries when it has at least two, else the
// image's frames; step i shows frame table[i] (the step itself past the
// table). Time accumulates in m_msecRemainder and turns into whole steps at
// steps / duration per millisecond, in unsigned 32-bit arithmetic, the
// fraction of a step carried over. The loop range is [m_iLoopStart, end)
// with end = m_iLoopEnd, or the number of steps when that is 0; m_nLoop
// counts the passes left (negative endless, 0 stopped).
//
// Stream form: the path as a stream string (empty for attached images,
// which are not saved), then m_nLoop, m_iLoopStart, m_iLoopEnd,
// m_msecDuration, m_msecRemainder, m_iCurrent as 32-bit little-endian.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSpriteAnimator : public MGLSprite::Imager {
  ZSL_DECLARE_CLASS(MGLSpriteAnimator, MGLSprite::Imager)
 public:
  // NewReference's frame index for all frames.
  static constexpr uint32_t kAllFrames = 0xFFFFFFFFu;
  static constexpr uint32_t kCounterBytes = 24;

  MGLSpriteAnimator() = default;
  ~MGLSpriteAnimator() override;
  MGLSpriteAnimator(const MGLSpriteAnimator&) = delete;
  MGLSpriteAnimator& operator=(const MGLSpriteAnimator&) = delete;

  void ApplyToSprite(MGLSprite* sprite) override;
  void UpdateFrame(MGLSprite* sprite, uint32_t msecPast) override;
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  // The image loader's error (animator unchanged), or 0.
  int32_t LoadImage(const char16_t* path);
  void AttachAnimation(MGLImageObject* image, const MGLImageRect* rect);
  void BeginAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd, int32_t animeStart, int32_t msecDuration);
  void SetLoopAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd);
  void SelectFrame(int32_t step);

  MGLImageObject* GetImage() const { return m_pImage; }
  MGLImageObject* GetSecondImage() const { return m_pSecondImage; }
  const MSystem::SString& GetImageFile() const { return m_strImageFile; }
  uint32_t GetStepCount();

  int32_t m_nLoop = -1;
  int32_t m_iLoopStart = 0;
  int32_t m_iLoopEnd = -1;
  int32_t m_msecDuration = 0;
  uint32_t m_msecRemainder = 0;
  int32_t m_iCurrent = 0;

 private:
  // Deletes the owned images and takes the new ones (owned).
  void SetImages(MGLImageObject* image, MGLImageObject* second);
  void CopySequence(MGLImageObject* image);
  void ResetCounters();

  MSystem::SString m_strImageFile;
  MGLImageObject* m_pImage = nullptr;
  bool m_bOwnImage = false;
  MGLImageObject* m_pSecondImage = nullptr;
  bool m_bOwnSecondImage = false;
  MSystem::SArray<int32_t> m_sequence;
};

}  // namespace MirelGL
