// S3DSceneComposer::LightSerializer (keyword "light"): a scene light and its
// item-common serializer in one object (s3d_composer_scene_item_serializer.h).
//
// Rules that hold throughout:
// - The light type is an index into kLightTypes (0 "ambient" .. 5 "fog");
//   only 0..5 is ever stored. The light's kind code is that row's code,
//   with bit 31 while shadow mapping is on; it is recomputed whenever the
//   type or the shadow flag changes.
// - The effective colour of an "ambient" light is the colour scaled by the
//   brightness (trunc(clamp(b, 0, 1) x 256), then channel x e >> 8); every
//   other type shows the colour itself.
// - Cone cosine = cos(angle); fall-off width = cos(max(angle - gradation,
//   0)) - cos(angle) (degrees).
// - The shadow-map settings (properties 27 .. 43) are the light's own
//   fields; width and height are kept to 1..the device's largest texture
//   and the cascade count to 0..7 when the images are made, and the two
//   images are made again only when their size or layer count changes.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "common/mirelglx/render/s3d_scene_light.h"

namespace MirelGL {

class S3DRenderDevice;

class S3DSceneComposer::LightSerializer : public S3DSceneComposer::SceneItemSerializer<S3DScene::Light> {
  ZSL_DECLARE_CLASS(LightSerializer, S3DScene::Light)
 public:
  struct LightType {
    const char16_t* keyword;
    uint32_t kind;
  };
  static constexpr uint32_t kLightTypeCount = 6;
  static const LightType kLightTypes[kLightTypeCount];
  static constexpr uint32_t kPropertyCount = 25;  // 19 .. 43
  static const PROPERTY_DESCRIPTOR kLightProperties[kPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kLightChain;
  static constexpr int32_t kDefaultType = 2;  // "vector"
  // Used as the largest texture when no device tells its own.
  static constexpr int32_t kLargestTextureWithoutDevice = 16384;

  LightSerializer();
  ~LightSerializer() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetTypeName() override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  // The item's prepare event and the listener's: the serializer's dispatch,
  // then the shadow maps while shadow mapping is on. a is the frame's
  // render context (or 0).
  void OnPrepareToRender(intptr_t a, intptr_t b) override;

  // False (nothing changed) for an index outside 0..5.
  bool SetLightTypeIndex(int32_t index);
  int32_t GetLightTypeIndex() const { return m_nLightType; }
  void SetLightColor(uint32_t rgb);
  uint32_t GetLightColor() const { return m_rgbColor; }
  void SetLightBrightness(double brightness);
  void SetShadowMapping(bool on);
  bool GetShadowMapping() const { return m_fShadowMapping; }
  void SetSpotAngle(double degrees);
  void SetSpotGradation(double degrees);
  double GetSpotAngle() const { return m_fpSpotAngle; }
  double GetSpotGradation() const { return m_fpSpotGradation; }
  // Makes (or keeps) the two shadow images for the settings and hands them
  // to the device as render targets. device may be null: the images are
  // then sized against kLargestTextureWithoutDevice and not committed.
  void PrepareShadowMaps(S3DRenderDevice* device);

 private:
  void UpdateKindCode();
  void UpdateEffectiveColor();
  void UpdateSpotCone();
  // The single-precision shadow setting of a scalar property, or null.
  float* ShadowScalar(uint32_t index);

  int32_t m_nLightType = kDefaultType;
  uint32_t m_rgbColor = 0xFFFFFF;
  bool m_fShadowMapping = false;
  double m_fpSpotAngle = 30.0;
  double m_fpSpotGradation = 30.0;
  // What the shadow images were last made for (0: not made).
  int32_t m_nMadeWidth = 0;
  int32_t m_nMadeHeight = 0;
  uint32_t m_nMadeLayers = 0;
};

}  // namespace MirelGL
