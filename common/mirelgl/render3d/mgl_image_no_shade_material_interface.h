// MGLImageNoShadeMaterialInterface: fifteen unlit materials that show an
// image's pixels, attached to the image's pixel buffer as a store of key
// mglStoreKeyNoShadeMaterial, so they live and die with that buffer and
// repeated drawing of the image finds them again.
//
// The store holds no pixels: change notifications, flush, reload and
// invalidation do nothing and give 0, and a relayout keeps it. Material i
// has texture mapping, no shadow and no reflection besides row i of its
// flag table, the default record otherwise, and the image (as its image
// object) in front slot 0. The materials are owned; the image is not. The
// store is released with the image and with the image object the slots
// hold, so no material outlives what it shows.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer_interface.h"

namespace MirelGL {

class S3DMaterial;

class MGLImageNoShadeMaterialInterface : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLImageNoShadeMaterialInterface, MGLImageBufferInterface)
 public:
  static constexpr int32_t kMaterialCount = 15;

  // The interface with all fifteen materials, or null (nothing left
  // behind) when memory runs out.
  static MGLImageNoShadeMaterialInterface* Create(MGLImageObject* image);
  ~MGLImageNoShadeMaterialInterface() override;

  int32_t InvalidateAll(MGLImageBuffer*, uintptr_t) override { return 0; }
  int32_t InvalidateRect(MGLImageBuffer*, const MGLImageRect*) override { return 0; }
  int32_t Flush(MGLImageBuffer*) override { return 0; }
  int32_t Reload(MGLImageBuffer*, const MGLImageRect*) override { return 0; }
  int32_t Invalidate() override { return 0; }
  bool IsReleasedOnRelayout(MGLImageBuffer*) override { return false; }
  // The image it was made for, and the image object its materials show (a
  // wrapper's inner image, which goes first when a copy shares the buffer).
  bool IsReleasedWithImage(MGLImageObject* image) override {
    return image && (image == m_pImage || image == m_pShown);
  }

  S3DMaterial* GetMaterial(int32_t i) const { return i >= 0 && i < kMaterialCount ? m_pMaterials[i] : nullptr; }
  MGLImageObject* GetImage() const { return m_pImage; }

  // The image's interface, made and attached on first request; null for a
  // null image, one without a buffer to attach to, or when memory runs out.
  // params (16 bytes, the store's rectangle) is passed through untouched.
  static MGLImageNoShadeMaterialInterface* GetNoShadeMaterialInterface(MGLImageObject* image,
                                                                       MGLImageRect* params = nullptr);
  // The material for drawing the image with these shading flags.
  static S3DMaterial* GetNoShadeMaterial(MGLImageObject* image, MGLImageRect* params, uint64_t flags);
  static int32_t NoShadeMaterialIndex(uint64_t flags);
  static S3DMaterial* GetSmoothMaterial(MGLImageObject* image, MGLImageRect* params = nullptr);
  static S3DMaterial* GetSmoothNoZBufferMaterial(MGLImageObject* image, MGLImageRect* params = nullptr);
  static S3DMaterial* GetSmoothNoZWriteMaterial(MGLImageObject* image, MGLImageRect* params = nullptr);

 private:
  explicit MGLImageNoShadeMaterialInterface(MGLImageObject* image);

  S3DMaterial* m_pMaterials[kMaterialCount] = {};
  MGLImageObject* m_pImage;
  MGLImageObject* m_pShown;  // in front slot 0 of every material
};

}  // namespace MirelGL
