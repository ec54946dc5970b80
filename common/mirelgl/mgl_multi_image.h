// MGLMultiImage: the image object of animations, stereo pairs, cube maps
// and 3D or layered textures: a list of frames, each an image buffer
// holding one reference (entries may be null), a sequence table and a
// total duration that map time to frames.
//
// The smart image's buffer is the selected frame (one more reference of
// it) or, for the non-zero side of a side-by-side frame, a view of that
// side; every buffer operation of the smart image thus works on the
// selected frame. Cube maps, 3D and layered textures keep their frames as
// views of one root, stacked downwards (all at 0, 0 on a device-only
// root). The frame array is not locked: one thread changes frames at a
// time.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_smart_image.h"

namespace MirelGL {

class MGLMultiImage : public MGLSmartImage {
  ZSL_DECLARE_CLASS(MGLMultiImage, MGLSmartImage)
 public:
  MGLMultiImage() = default;
  // Views of other's frames: of rect when given, of the side of
  // side-by-side frames when side is not -1, else the frames themselves;
  // then other's selected frame is selected with side.
  MGLMultiImage(MGLMultiImage* other, const MGLImageRect* rect, int32_t side);
  ~MGLMultiImage() override;

  uint32_t GetFrameCount() override;
  uint32_t GetSequenceLength() override;
  uint32_t GetSequenceTable(int32_t* table, uint32_t count) override;
  int64_t GetTotalTime() override;
  uint32_t FrameFromMilliSec(int64_t msec) override;
  int32_t SelectFrame(uint32_t iFrame, int32_t iSide) override;
  uint32_t GetSelectedFrame(int32_t* pSide) override;
  int32_t ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide) override;
  MGLImageObject* NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) override;
  int32_t NormalizeToTexture(uint64_t flags) override;
  int32_t NormalizeToMipmapTexture(uint64_t flags) override;
  int32_t NormalizeToRenderTarget(uint64_t flags) override;
  int32_t DenormalizeForTexture(uint64_t flags) override;
  // 0; 1 when a buffer could not be made (no frames are left then).
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) override;
  // The bytes CreateBuffer would take with these arguments (UINT64_MAX when
  // it would fail); frameInfo, when given, receives the information the
  // first frame would report.
  static uint64_t BufferBytes(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame,
                              MGLImageInfo* frameInfo = nullptr);
  void ReleaseBuffer() override;
  void SetSequenceTable(const int32_t* table, uint32_t count) override;
  void SetAnimationDuration(int64_t msec) override;
  int32_t NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width, int32_t height) override;
  MGLImageObject* NewAnimationReference(MGLImageRect* rects, uint32_t count) override;
  int32_t GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) override;
  MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) override;
  int32_t ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) override;

  // Frame i's buffer (no reference taken), or null.
  MGLImageBuffer* GetFrameBuffer(uint32_t iFrame) const;
  // Appends a frame, taking over one reference of the buffer.
  void AddFrame(MGLImageBuffer* buffer);

  // The atlas size that merging count frames of w x h estimates.
  static MGLSize EstimateMergeSize(int32_t w, int32_t h, uint32_t count);

 private:
  // The frame at i, or null out of range (i as given, signed).
  MGLImageBuffer* FrameAt(int64_t i) const;
  // Stacks count frames of frameInfo's size in one root into frames; false
  // (frames released) on failure.
  static bool MakeStack(const MGLImageInfo& frameInfo, uint64_t flags, uint32_t count, bool cube,
                        MSystem::SArray<MGLImageBuffer*>& frames);
  // Replaces the frames by the stack, copying pixels over. False when the
  // stack cannot be made.
  bool Restructure(uint32_t flags, uint32_t count, bool cube);
  void ReleaseFrames();
  void MergeIntoAtlases(uint32_t format, uint32_t depth, int32_t width, int32_t height);

  MSystem::SArray<MGLImageBuffer*> m_frames;
  MSystem::SArray<int32_t> m_sequence;
  int64_t m_msecTotal = 0;
  int32_t m_iSelectedFrame = -1;
  int32_t m_iSelectedSide = -1;
};

}  // namespace MirelGL
