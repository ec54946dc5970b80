// The deferred light item ("delay_light"): one point or spot light added
// to the rendered frame by a full-screen pass through the device's
// "DELAY_LIGHT" filter, faded out with the distance from the camera and
// skipped beyond a cut-off. It also adds its brightness to the scene's
// light total.
//
// Rules that hold throughout:
// - Kinds: 4 point, 6 spot. The spot cosines are derived from the angle
//   and the gradation whenever either is set (the angle difference held
//   at 0 or more).
// - Distance fade: 1 up to (cut-off - fade-out), then falling linearly to
//   0 at the cut-off; a fade-out of 0 or less is a hard step at the
//   cut-off (no division). At or beyond the cut-off the effector is not
//   handed to the scene.
// - The pass leaves the frame context as it found it: its multi-target
//   images and its custom shader are restored.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"

namespace MirelGL {

class S3DDelayLightSerializer : public S3DCommonEffectorItemSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kLightProperties[14];
  static const PROPERTY_DESCRIPTOR_LIST kLightChain;
  static const S3DNamedValue kKindNames[2];
  static constexpr uint32_t kFrameImageMask = 0x2C;  // frame images 2, 3 and 5
  static constexpr double kPi = 3.141592653589793;

  S3DDelayLightSerializer();

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;

  // Adds the light to the scene's light total while the item is drawn.
  void OnUpdateFrame(S3DScene* scene) override;
  using S3DCommonEffectorItemSerializer::OnUpdateFrame;
  // Sets the distance fade and hands the effector over unless it is 0.
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;

  // The fade at distance d for a cut-off and a fade-out band.
  static double DistanceFade(double d, double cutoff, double fadeout);
  // (1 - fade) x 256 truncated and held to 0..256.
  static int32_t FadeTransparency(double fade);

  const S3DLightEntry& GetLightEntry() const { return m_light; }
  double GetDistanceFade() const { return m_fpDistanceFade; }
  // The pass (the embedded effector's DrawLayer).
  int32_t Draw(S3DScene* scene, MGLPaintContextInterface* paint, MGLImageObject* const* images, uint32_t count);

 private:
  class Effector : public S3DScene::Effector {
   public:
    explicit Effector(S3DDelayLightSerializer& owner) : m_owner(owner) {}
    uint32_t GetDrawLayerMask() override { return kFrameImageMask; }
    int32_t DrawLayer(intptr_t scene, MGLPaintContextInterface* paint, MGLImageObject* const* images, uint32_t count,
                      int32_t last) override;

   private:
    S3DDelayLightSerializer& m_owner;
  };
  void UpdateSpotCosines();

  Effector m_effector{*this};
  double m_fpDiffuse = 1.0;
  double m_fpSpecular = 1.0;
  double m_fpScattering = 0.1;
  double m_fpUnitLength = 10.0;
  S3DLightEntry m_light;
  double m_fpSpotAngle = 30.0;
  double m_fpSpotGradation = 30.0;
  bool m_fWriteEmission = false;
  double m_fpCutoff = 10000.0;
  double m_fpFadeout = 100.0;
  double m_fpDistanceFade = 1.0;
};

}  // namespace MirelGL
