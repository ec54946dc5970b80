// MGLImage: the image object that applications, sprites and scripts make.
// It owns or borrows an inner multi-frame image and forwards every
// operation to it; without one, each operation gives its empty result
// (0, null, false, -1 for the selection, 1 for the rest). The inner image
// is made the first time pixels are created or loaded.
//
// Atlas building packs the frames of several images into one new image
// with an area allocator and turns every packed frame into a view of it.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_multi_image.h"
#include "system/s_file_interface.h"

namespace MirelGL {

class MGLImage : public MGLImageObject {
  ZSL_DECLARE_CLASS(MGLImage, MGLImageObject)
 public:
  // Every atlas size the allocator chooses is a power of two.
  static constexpr int32_t atlasFlagExpandPOT = 1;

  // The parameters of BuildAtlas, in the order scripts see them.
  struct BuildAtlasParam {
    int32_t nFlags = 0;
    int32_t nMargin = 0;        // free pixels around every entry
    MGLSize sizeAtlasMin;       // the allocator's smallest first area
    MGLSize sizeAtlasMax = MGLSize(INT32_MAX, INT32_MAX);
  };

  MGLImage() = default;
  // A new reference of other's inner image over its current frames.
  MGLImage(const MGLImage& other);
  MGLImage& operator=(const MGLImage&) = delete;
  ~MGLImage() override;

  // Borrows the multi-frame image (an owned one is deleted first).
  void Attach(MGLMultiImage* image);
  // Drops the inner image and, with an image, takes a new reference of it
  // over all its frames. 0.
  int32_t Assign(MGLImageObject* image);
  MGLMultiImage* GetInnerImage() const { return m_pImage; }

  uint32_t GetFrameCount() override;
  uint32_t GetSequenceLength() override;
  uint32_t GetSequenceTable(int32_t* table, uint32_t count) override;
  int64_t GetTotalTime() override;
  uint32_t FrameFromMilliSec(int64_t msec) override;
  int32_t SelectFrame(uint32_t iFrame, int32_t iSide) override;
  uint32_t GetSelectedFrame(int32_t* pSide) override;
  int32_t GetImageInfo(MGLImageInfo* info) override;
  uint32_t GetPaletteTable(uint32_t* table, uint32_t count) override;
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) override;
  int32_t FlushBuffer(int32_t mode) override;
  int32_t UnlockBuffer(int32_t mode) override;
  int32_t ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide) override;
  MGLImageObject* NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) override;
  int32_t NormalizeToTexture(uint64_t flags) override;
  int32_t NormalizeToMipmapTexture(uint64_t flags) override;
  int32_t NormalizeToRenderTarget(uint64_t flags) override;
  int32_t DenormalizeForTexture(uint64_t flags) override;
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) override;
  void ReleaseBuffer() override;
  uint64_t GetBufferFlags() override;
  uint32_t SetPaletteTable(const uint32_t* table, uint32_t count) override;
  void SetSequenceTable(const int32_t* table, uint32_t count) override;
  void SetImageOrigin(int32_t x, int32_t y) override;
  void SetAnimationDuration(int64_t msec) override;
  int32_t NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width, int32_t height) override;
  MGLImageObject* NewAnimationReference(MGLImageRect* rects, uint32_t count) override;
  int32_t GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) override;
  MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) override;
  int32_t ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) override;
  MGLImageBufferInterface* FindBufferInterface(uint32_t key, MGLImageRect* rect, bool ownLevelOnly) override;
  bool AttachBufferInterface(MGLImageBufferInterface* store, bool toRoot) override;
  bool DetachBufferInterface(MGLImageBufferInterface* store) override;
  int32_t InvalidateBufferInterfaces(const MGLImageRect* rect) override;
  void FlushBufferInterfaces() override;
  int32_t ReloadFromBufferInterface(uint32_t key) override;
  int32_t RemoveBufferInterface(uint32_t key) override;
  int32_t RemoveAllBufferInterfaces() override;
  int32_t NotifyBufferInterfaces(uintptr_t value) override;
  // The inner image itself (null without one).
  MGLImageObject* GetImageObject() override;
  MGLImageBuffer* GetBuffer() override;

  // File operations through the codec registries on the inner image, made
  // first for loading (decode limit 0: every frame). These hide the image
  // object's fuller forms, still reachable as MGLImageObject::LoadImage.
  int32_t LoadImage(const char16_t* path);
  int32_t ReadImage(MSystem::SFileInterface* file, const char16_t* mimeType);
  int32_t WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType, const MGLImageEncodeParam* param);

  // A new image holding the packed frames of count images (null entries
  // skipped); every packed frame becomes a view of it. *placed receives the
  // number packed, indexes the entries packed in placement order (entries
  // are the frames of the images in order). Null only when no image can be
  // allocated.
  static MGLImage* BuildAtlas(MGLImageObject* const* images, uint32_t count, const BuildAtlasParam& param,
                              uint32_t* placed, uint32_t* indexes);
  // The size an atlas of the images' frames would have (powers of two when
  // asked, at most sizeLimit x sizeLimit when sizeLimit > 0); the number of
  // frames that fit.
  static uint32_t EstimateAtlasSize(MGLSize* size, MGLImageObject* const* images, uint32_t count, bool powerOf2,
                                    int32_t margin, int32_t sizeLimit, uint32_t* indexes);

 private:
  // The inner image, made when missing; null when it cannot be.
  MGLMultiImage* Inner();
  void SetInner(MGLMultiImage* image, bool owned);

  MGLMultiImage* m_pImage = nullptr;
  bool m_bOwned = false;
};

}  // namespace MirelGL
