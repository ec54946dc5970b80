// The image effectors of a scene's layers: depth of field, emissive glow
// and the curtain (a glow with a colour fill over it).
//
// Each keeps a render context made by the device it last drew with (owned,
// made again when the device changes) and two work images that only grow.
// An effector that lacks a filter, a device, an image or a context feature
// draws nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

class S3DRenderDevice;

class S3DScene::ImageEffector : public S3DScene::Effector {
  ZSL_DECLARE_CLASS(ImageEffector, Effector)
 public:
  ImageEffector() = default;
  ImageEffector(const ImageEffector&) = delete;
  ImageEffector& operator=(const ImageEffector&) = delete;
  ~ImageEffector() override;

  MGLImage& GetWorkImage(int32_t index) { return m_work[index ? 1 : 0]; }
  S3DRenderContextInterface* GetCachedContext() const { return m_pContext; }

 protected:
  // The context drawing with device (made when missing or when the
  // device changed); null when the device makes none.
  S3DRenderContextInterface* ContextFor(S3DRenderDevice* device);
  // Work image index grown to at least width x height (format 0, 32 bits,
  // flags 256); false when it cannot be made.
  bool GrowWorkImage(int32_t index, int32_t width, int32_t height);

  S3DRenderDevice* m_pDevice = nullptr;
  S3DRenderContextInterface* m_pContext = nullptr;
  MGLImage m_work[2];
};

class S3DScene::DepthOfFieldEffector : public S3DScene::ImageEffector {
  ZSL_DECLARE_CLASS(DepthOfFieldEffector, ImageEffector)
 public:
  void SetGauss(float gauss) { m_fpGauss = gauss; }
  float GetGauss() const { return m_fpGauss; }
  void SetFocusDistance(float distance) { m_fpFocus = distance; }
  float GetFocusDistance() const { return m_fpFocus; }
  void SetDepthRange(float nearDepth, float farDepth) {
    m_fpNear = nearDepth;
    m_fpFar = farDepth;
  }
  float GetNearDepth() const { return m_fpNear; }
  float GetFarDepth() const { return m_fpFar; }
  uint32_t GetDrawLayerMask() override { return 0; }
  // The depth image is the scene's current layer depth (GetEffectorDepthImage).
  int32_t DrawLayer(intptr_t scene, MGLPaintContextInterface* paint, MGLImageObject* const* targets, uint32_t count,
                    int32_t last) override;

 protected:
  float m_fpGauss = 4.0f;
  float m_fpFocus = 1000.0f;
  float m_fpNear = 1000.0f;
  float m_fpFar = 2000.0f;
};

class S3DScene::EmissiveGlowEffector : public S3DScene::ImageEffector {
  ZSL_DECLARE_CLASS(EmissiveGlowEffector, ImageEffector)
 public:
  // A source past the main target is an image the renderer writes as a
  // further draw buffer: the glow of one needs this feature bit.
  static constexpr uint32_t kCapacityGlowFlag = 0x200;
  static constexpr uint32_t kHighBitBlend = 0x80000000u;
  static constexpr uint32_t kPaintFlags = 16;
  // The sampling scale is used within this range (a scale of 0 or less
  // divided the size by nothing).
  static constexpr float kMinSamplingScale = 1.0f;
  static constexpr float kMaxSamplingScale = 4.0f;

  void SetSource(int32_t source) { m_nSource = source; }
  int32_t GetSource() const { return m_nSource; }
  void SetGauss(float gauss) { m_fpGauss = gauss; }
  void SetSamplingScale(float scale) { m_fpSamplingScale = scale; }
  float GetSamplingScale() const { return m_fpSamplingScale; }
  void SetBrightness(float brightness) { m_fpBrightness = brightness; }
  void SetEffectAlpha(float alpha) { m_fpEffectAlpha = alpha; }
  float GetEffectAlpha() const { return m_fpEffectAlpha; }
  void SetHighBitBlend(bool on) { m_fHighBitBlend = on; }
  // (1 << source) without bit 0 (0 for a source outside 0..31).
  uint32_t GetDrawLayerMask() override;
  int32_t DrawLayer(intptr_t scene, MGLPaintContextInterface* paint, MGLImageObject* const* targets, uint32_t count,
                    int32_t last) override;
  // round((1 - alpha) x 256) kept to 0..256.
  int32_t GetCompositeTransparency() const;

 protected:
  int32_t m_nSource = 1;
  float m_fpGauss = 12.0f;
  float m_fpSamplingScale = 2.0f;
  float m_fpBrightness = 1.0f;
  float m_fpEffectAlpha = 0.25f;
  bool m_fHighBitBlend = true;
};

class S3DScene::CurtainEffector : public S3DScene::EmissiveGlowEffector {
  ZSL_DECLARE_CLASS(CurtainEffector, EmissiveGlowEffector)
 public:
  CurtainEffector();
  void SetCurtainColor(const uint32_t& color) { m_rgbCurtain = color; }
  uint32_t GetCurtainColor() const { return m_rgbCurtain; }
  void SetCurtainStrength(int32_t strength) { m_nStrength = strength; }
  int32_t GetCurtainStrength() const { return m_nStrength; }
  void SetFlashColor(uint32_t color) { m_rgbFlash = color; }
  uint32_t GetFlashColor() const { return m_rgbFlash; }
  // The fill: the curtain colour's channels x strength / 256 (strength kept
  // to 0..256), blended with the flash colour by mglBlendColor.
  uint32_t GetFillColor() const;
  int32_t DrawLayer(intptr_t scene, MGLPaintContextInterface* paint, MGLImageObject* const* targets, uint32_t count,
                    int32_t last) override;

 protected:
  uint32_t m_rgbCurtain = 0x00FFFFFF;
  int32_t m_nStrength = 0;
  uint32_t m_rgbFlash = 0;
};

}  // namespace MirelGL
