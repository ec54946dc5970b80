// S3DScene::Light and its shadow-map buffer.
//
// ShadowMapBuffer: the 18 shadow parameters (72 bytes, saved as they lie),
// eight cascade projection records (the render context's shadow-map
// record; zeroed), three images and the count of cascades the last shadow
// pass completed. The cascade count is kept to 0..7 wherever it is set or
// read (the cascades used are count + 1, at most 8), and the image size to
// 1..the device's largest texture when the images are made.
//
// Saved form of the light (264 bytes): the item part (128), the light
// entry (the render context's 64-byte record: its 56 bytes of fields,
// then 8 bytes written 0 and ignored on reading), the parameters (72).
// Reading takes the whole record first: a short record or a draw layer
// outside 0..21 gives 1 with nothing changed.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

class S3DScene::ShadowMapBuffer {
 public:
  static constexpr uint32_t shadowExplicitDistance = 0x1;
  static constexpr uint32_t shadowAdaptToCamera = 0x2;
  static constexpr int32_t kMaxCascades = 8;

  struct Parameters {
    uint32_t flags = 0;
    int32_t width = 1024;
    int32_t height = 1024;
    float pixelDensity = 0.01f;
    float pixelScale = 1.0f;
    float distance = 10.0f;
    float cameraReferenceDistance = 10.0f;
    float zNear = -100.0f;
    float zFar = 300.0f;
    float errorPrecision = -12.0f;
    float errorSubPrecision = -12.0f;
    float gauss = 2.0f;
    int32_t cascadeCount = 0;
    float cascadeRatio = 3.0f;
    float cascadeLength = 2.0f;
    float cascadeLengthOffset = 20.0f;
    float cascadeDepth = 1.0f;
    float cascadeDistance = 0.0f;
  };
  static_assert(sizeof(Parameters) == 72, "18 four-byte values");

  ShadowMapBuffer() = default;
  ShadowMapBuffer(const ShadowMapBuffer&) = delete;
  ShadowMapBuffer& operator=(const ShadowMapBuffer&) = delete;

  const Parameters& GetShadowParameters() const { return m_shadow; }
  // Takes every value, the cascade count kept to 0..7.
  void SetShadowParameters(const Parameters& parameters);
  int32_t GetCascadeCount() const { return ClampCascadeCount(m_shadow.cascadeCount); }
  void SetCascadeCount(int32_t count) { m_shadow.cascadeCount = ClampCascadeCount(count); }
  // Cascades drawn: count + 1.
  int32_t GetUsedCascades() const { return GetCascadeCount() + 1; }
  static int32_t ClampCascadeCount(int32_t count) {
    return count < 0 ? 0 : count > kMaxCascades - 1 ? kMaxCascades - 1 : count;
  }
  // Width and height kept to 1..largestTexture (at least 1).
  MGLSize GetShadowImageSize(int32_t largestTexture) const;
  S3DRenderContextInterface::ShadowMapInfo& GetCascadeRecord(int32_t index) {
    return m_cascades[index < 0 ? 0 : index >= kMaxCascades ? kMaxCascades - 1 : index];
  }
  MGLImage& GetColorImage() { return m_colorImage; }
  MGLImage& GetDepthImage() { return m_depthImage; }
  MGLImage& GetFilterImage() { return m_filterImage; }
  int32_t GetCascadesRendered() const { return m_nCascadesRendered; }
  void SetCascadesRendered(int32_t count) { m_nCascadesRendered = count; }

 protected:
  Parameters m_shadow;
  S3DRenderContextInterface::ShadowMapInfo m_cascades[kMaxCascades];
  MGLImage m_colorImage;
  MGLImage m_depthImage;
  MGLImage m_filterImage;
  int32_t m_nCascadesRendered = 0;
};

class S3DScene::Light : public S3DScene::Item, public S3DScene::ShadowMapBuffer {
  ZSL_DECLARE_CLASS(Light, Item)
 public:
  using Item::operator new;
  using Item::operator delete;
  static constexpr uint32_t kEntryBytes = 64;
  static constexpr uint32_t kEntryFieldBytes = 56;
  static constexpr uint32_t kSavedBytes = Item::kSavedBytes + kEntryBytes + sizeof(Parameters);

  Light();
  ~Light() override;

  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  const S3DLightEntry& GetLightEntry() const { return m_entry; }
  S3DLightEntry& GetLightEntryForWrite() { return m_entry; }
  void SetLightEntry(const S3DLightEntry& entry) { m_entry = entry; }
  uint32_t GetLightKind() const { return m_entry.typeLight & lightTypeMask; }
  bool IsShadowMapping() const { return (m_entry.typeLight & lightShadowMapping) != 0; }

 protected:
  S3DLightEntry m_entry;
};

}  // namespace MirelGL
