// ZGLAnimation: an old-layer image with several frames.
//
// State: the total time (ms), the position (current step), the sequence
// (one frame index per step), the frames (buffer records this object owns
// and releases in DeleteAnimation, although the array owns nothing), the
// hot spot, the resolution times 100 and a reference file name (saved when
// not empty, never filled by a load). The inherited image is the shown
// frame, attached without ownership, or after SetFrameImage with frames
// present a view (code 1) that is not a frame.
//
// Loads go through ZGL_ZRIAnimation, whose frame decoders report progress
// to the caller; saves through ZRIAnimationWriter. Limits kept against
// damaged files: a sequence expands to at most kMaxSteps steps (else the
// load fails with 1); a "reference-file" is followed only for a plain
// relative name inside the animation's folder.
#pragma once
#include <cstdint>

#include "kolmo/image_encode_parameter.h"
#include "kolmo/zgl_image.h"
#include "kolmo/zri_animation.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"

class ZGLAnimation : public ZGLImage {
  ZSL_DECLARE_CLASS(ZGLAnimation, ZGLImage)
 public:
  static constexpr uint32_t kMaxSteps = 1u << 20;

  ZGLAnimation() = default;
  ~ZGLAnimation() override;

  // Replacements of the image slots.
  // With frames: exactly CreateImageView. Without: DeleteAnimation, then
  // the view becomes frame 0, step 0 and the shown image.
  virtual void SetFrameImage(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect);
  virtual ZGL_IMAGE_INFO* CreateFrame(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                      uint32_t creationFlags);
  virtual ZGL_IMAGE_INFO* DuplicateFrame(const ZGL_IMAGE_INFO* source, uint32_t creationFlags);
  // 0 when the first step's frame is shown, 1 when the file opened but no
  // frame can be shown, or the open message.
  virtual uintptr_t LoadAnimation(ZSLFileObject* file, LoadProgress progress, uintptr_t userValue);
  virtual void DeleteAnimation();

  // The image slots reach the animation's own: an animation used through
  // ZGLImage keeps its frame list consistent.
  void CreateImageView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect) override { SetFrameImage(source, rect); }
  ZGL_IMAGE_INFO* CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                              uint32_t creationFlags) override {
    return CreateFrame(formatType, width, height, bitsPerPixel, creationFlags);
  }
  ZGL_IMAGE_INFO* DuplicateImage(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) override {
    return DuplicateFrame(source, creationFlags);
  }
  uintptr_t LoadImage(ZSLFileObject* file, LoadProgress progress, uintptr_t userValue) override {
    return LoadAnimation(file, progress, userValue);
  }
  void DeleteImage() override { DeleteAnimation(); }

  uint32_t GetTotalTime() const { return m_nTotalTime; }
  void SetTotalTime(uint32_t ms) { m_nTotalTime = ms; }
  uint32_t GetPosition() const { return m_nPosition; }
  uint32_t GetFrameCount() const { return m_frames.GetCount(); }
  uint32_t GetStepCount() const { return m_sequence.GetCount(); }
  ZGL_IMAGE_INFO* GetFrameImage(uint32_t frame) const { return m_frames.GetAt(frame); }
  // The sequence entry of step modulo the step count; 0 without steps.
  uint32_t GetFrameOfStep(uint64_t step) const;
  // time x steps / total time in unsigned 64 bits; 0 when the total is 0.
  uint64_t GetStepAtTime(uint64_t ms) const;
  // step x total time / steps; 0 without steps.
  uint64_t GetTimeOfStep(uint64_t step) const;
  // Position 0, shows the frame of step 0; 1 when there is none.
  int32_t Rewind();
  void AddFrame(ZGL_IMAGE_INFO* frame) { m_frames.Add(frame); }
  // At max(position, 0); a position past the end goes before the last
  // frame (index 0 on an empty list).
  void InsertFrame(int32_t position, ZGL_IMAGE_INFO* frame);
  void RemoveFrame(uint32_t frame);
  void AddStep(uint32_t frame) { m_sequence.Add(frame); }
  // 0 always.
  int32_t ConvertFrames(uint32_t formatType, uint32_t bitsPerPixel);
  // mode 0/1/other picks the version and architecture; option bit 0 keeps
  // the frames' line order (stored height negative). 0, 1, or the first
  // failing writer result.
  uintptr_t SaveAnimation(ZSLFileObject* file, uint32_t mode, uint32_t options,
                          const KOLMO_ENCODE_SETTINGS* parameter);

  int32_t GetHotSpotX() const { return m_nHotSpotX; }
  int32_t GetHotSpotY() const { return m_nHotSpotY; }
  void SetHotSpot(int32_t x, int32_t y) {
    m_nHotSpotX = x;
    m_nHotSpotY = y;
  }
  int32_t GetResolution() const { return m_nResolution; }
  void SetResolution(int32_t dpiTimes100) { m_nResolution = dpiTimes100; }
  const EWideString& GetReferenceFile() const { return m_strReferenceFile; }
  void SetReferenceFile(const char16_t* name) { m_strReferenceFile = name; }

  // Whether a reference name stays inside the animation's folder: not
  // empty, relative, no scheme or drive, no ".." part.
  static bool IsSafeReferenceName(const char16_t* name);
  // The shortest decimal text that reads back as value (72 -> "72",
  // 72.5 -> "72.5").
  static void FormatReal(double value, EWideString& out);

 private:
  void ShowStep0();
  void ApplyReference(ZSLFileObject* file, const char16_t* name);

  uint32_t m_nTotalTime = 0;
  uint32_t m_nPosition = 0;
  ENumArray<uint32_t> m_sequence;
  EPtrObjArray<ZGL_IMAGE_INFO> m_frames;
  int32_t m_nHotSpotX = 0;
  int32_t m_nHotSpotY = 0;
  int32_t m_nResolution = 0;
  EWideString m_strReferenceFile;
};

// The reader whose frame decoders report to an animation's caller.
class ZGL_ZRIAnimation : public ZRIAnimation {
 public:
  ZGL_ZRIAnimation(ZGLImage* owner, ZGLImage::LoadProgress progress, uintptr_t userValue)
      : m_pOwner(owner), m_pfnProgress(progress), m_nUserValue(userValue) {}
  KolmoDecoder* CreateImageDecoder() override;

 private:
  ZGLImage* m_pOwner;
  ZGLImage::LoadProgress m_pfnProgress;
  uintptr_t m_nUserValue;
};
