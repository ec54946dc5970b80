// What the software render context hands the old layer's polygon renderer
// in place of new-layer objects:
// - MGLImageE3DTexture: an image store holding an old-layer image buffer
//   record of an image buffer (a view over its pixels, or a record of its
//   format and size for a buffer without pixels), for textures and depth
//   maps;
// - S3DMaterialE3DSurfaceAttribute: a material's front and back surfaces as
//   old-layer surface attributes, re-derived when the material changed.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "simd/e3d_records.h"
#include "zsl/zgl_image_info.h"

namespace MirelGL {

class MGLImageObject;

// The store key of MGLImageE3DTexture.
constexpr uint32_t mglStoreKeyE3DTexture = 1;

class MGLImageE3DTexture : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLImageE3DTexture, MGLImageBufferInterface)
 public:
  MGLImageE3DTexture() : MGLImageBufferInterface(mglStoreKeyE3DTexture) {}
  ~MGLImageE3DTexture() override;

  int32_t InvalidateRect(MGLImageBuffer*, const MGLImageRect*) override {
    m_bDirty = true;
    return 0;
  }
  // Builds the record when there is none yet; clears the mark. 0.
  int32_t Flush(MGLImageBuffer* buffer) override;
  int32_t Reload(MGLImageBuffer*, const MGLImageRect*) override { return 0; }
  int32_t Invalidate() override { return 0; }
  bool IsReleasedWithImage(MGLImageObject*) override { return false; }

  const ZGL_IMAGE_INFO* GetRecord() const { return m_pRecord; }
  bool IsDirty() const { return m_bDirty; }

  // The old-layer record of the image: its store of key 1, attached when
  // missing. Null without an image, a buffer or a record.
  static const ZGL_IMAGE_INFO* GetTexture(MGLImageObject* image);
  // Records of stores destroyed so far: a change tells that a record
  // copied into a surface may be gone.
  static uint64_t CountReleasedRecords();
  // Whether the record belongs to a live store.
  static bool IsLiveRecord(const ZGL_IMAGE_INFO* record);

 private:
  ZGL_IMAGE_INFO* m_pRecord = nullptr;  // owned
  bool m_bDirty = false;
};

class S3DMaterialE3DSurfaceAttribute : public S3DMaterialBuffer {
  ZSL_DECLARE_CLASS(S3DMaterialE3DSurfaceAttribute, S3DMaterialBuffer)
 public:
  S3DMaterialE3DSurfaceAttribute() : S3DMaterialBuffer(kindConvertedAttribute) {}

  // Re-derives both records when the material changed since.
  void Refresh(S3DMaterial* material) override;

  bool IsTwoSided() const { return m_bTwoSided; }
  const E3D_SURFACE_ATTRIBUTE& Front() const { return m_front; }
  const E3D_SURFACE_ATTRIBUTE& Back() const { return m_back; }

  // The material's converted attribute, refreshed; made and attached when
  // missing. Null when it cannot be allocated.
  static S3DMaterialE3DSurfaceAttribute* Of(S3DMaterial* material);

  // One side: from the surface attribute and the side's textures.
  static void Convert(E3D_SURFACE_ATTRIBUTE& out, const S3DMaterial& material, bool back);

 private:
  bool m_bTwoSided = false;
  E3D_SURFACE_ATTRIBUTE m_front{};
  E3D_SURFACE_ATTRIBUTE m_back{};
};

}  // namespace MirelGL
