// The screen-space illumination item ("ssgi_effect"): ambient occlusion
// and one-bounce diffuse light added to the frame. A sampling pass through
// the device's "DEFAULT_SSGI_SAMPPLER" filter writes the work image (the
// scene's first multi-target image), at a reduced size with a sampling
// scale above 1; a composition pass through "DEFAULT_SSGI_COMPOSER" lays
// it over the frame. Optionally, on the "prerender_frame" event, a
// panorama of three 120-degree views (3N x N) is rendered around the
// camera for samples off the screen.
//
// Rules that hold throughout:
// - Active when the AO or GI blend is above 0.004; the frame images it
//   reads (mask 0x3F) are asked for while either is above 0.
// - Sizes from properties are held before use: a panorama size of 0 or
//   less makes no panorama, 3N is held to the image limit; a sampling
//   scale below 1 counts as 1 and a pass is at least 1 x 1.
// - Sampling counts reach the sampler held to 0..200; the GI count is 0
//   while the GI blend is 0 or less.
// - The cached context belongs to the item and is made again for another
//   device; the frame context gets its multi-target images and custom
//   shader back after the pass.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

class S3DRenderDevice;

class S3DSSGlobalIlluminationSerializer : public S3DCommonEffectorItemSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kIlluminationProperties[23];
  static const PROPERTY_DESCRIPTOR_LIST kIlluminationChain;
  static constexpr uint32_t kDefaultPanoramaMask = 0x3FFC0;
  static constexpr uint32_t kFrameImageMask = 0x3F;
  static constexpr double kActiveBlend = 0.004;
  static constexpr uint64_t kPanoramaFlags = 0x148;  // on the device, a render target, any size

  S3DSSGlobalIlluminationSerializer();
  ~S3DSSGlobalIlluminationSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;

  bool IsActive() const { return m_fpAOBlend > kActiveBlend || m_fpGIBlend > kActiveBlend; }
  uint32_t GetFrameImageMask() const { return m_fpAOBlend > 0.0 || m_fpGIBlend > 0.0 ? kFrameImageMask : 0; }
  // The panorama views (event 4 with "make_panorama").
  void RenderPanorama(S3DScene* scene);
  // The two passes (the embedded effector's DrawLayer).
  int32_t Draw(S3DScene* scene, MGLPaintContextInterface* paint, MGLImageObject* const* images, uint32_t count);
  // The pass size of a work image side at a sampling scale (at least 1).
  static int32_t PassSide(int32_t side, int32_t scale);
  // The panorama's N after holding 3N to the image limit (0: none).
  static int32_t PanoramaSide(int32_t size);

  MGLImage& GetPanoramaImage(int32_t index) { return m_panorama[index ? 1 : 0]; }
  MGLImage& GetPanoramaDepthImage() { return m_panoramaDepth; }
  S3DRenderContextInterface* GetCachedContext() const { return m_pContext; }
  const S4DFloatMatrix& GetPanoramaPerspective() const { return m_panoramaPerspective; }
  S3DScene::Camera& GetPanoramaCamera() { return m_camera; }

 private:
  class Effector : public S3DScene::Effector {
   public:
    explicit Effector(S3DSSGlobalIlluminationSerializer& owner) : m_owner(owner) {}
    uint32_t GetDrawLayerMask() override { return m_owner.GetFrameImageMask(); }
    int32_t DrawLayer(intptr_t scene, MGLPaintContextInterface* paint, MGLImageObject* const* images, uint32_t count,
                      int32_t last) override;

   private:
    S3DSSGlobalIlluminationSerializer& m_owner;
  };
  static uint32_t PanoramaBitOf(uint32_t index);

  Effector m_effector{*this};
  double m_fpAOReach = 200.0;
  int32_t m_nAOCount = 32;
  int32_t m_nGICount = 16;
  int32_t m_nSamplingScale = 1;
  double m_fpGILuminousness = 0.1;
  double m_fpAOBlend = 0.5;
  double m_fpGIBlend = 0.5;
  uint32_t m_rgbShade = 0;
  bool m_fWriteEmission = false;
  bool m_fMakePanorama = false;
  bool m_fPanoramaMade = false;  // the last RenderPanorama drew all three views
  uint32_t m_nPanoramaMask = kDefaultPanoramaMask;
  S4DFloatMatrix m_panoramaPerspective{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t m_nPanoramaSize = 256;
  MGLImage m_panorama[2];
  MGLImage m_panoramaDepth;
  S3DScene::Camera m_camera;
  // The device that made the cached context; cleared when it dies, so a
  // device made where it was gets a context of its own.
  MSystem::SSyncReference m_device;
  S3DRenderContextInterface* m_pContext = nullptr;
};

}  // namespace MirelGL
