// S3DSceneComposer::CompositionInfo: the settings of one composition of a
// document (screen, projection, default camera, background, visible range,
// fog, border, timeline) and a copy of its "space" content element.
//
// Rules that hold throughout:
// - Reading keeps a member's current value when its attribute is missing,
//   except the three timeline numbers, which read as 0 when missing.
// - The two flags read true only for the exact text "true".
// - Colours are hexadecimal words as the scene takes them.
// - The content element is the definition's own deep copy.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_screen_projection.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DScene;

class S3DSceneComposer::CompositionInfo : public MSystem::SObject {
  ZSL_DECLARE_CLASS(CompositionInfo, MSystem::SObject)
 public:
  struct ScreenSize {
    int32_t width;
    int32_t height;
  };
  struct Fog {
    uint32_t color = 0;
    double nearDistance = 0.0;
    double farDistance = 10000.0;
  };
  struct Border {
    uint32_t color = 0;
    float thicknessA = 0.0f;
    float thicknessB = 0.0f;
  };

  // 640 / tan 30 degrees: a 60-degree horizontal view on 1280 pixels.
  static constexpr float kDefaultScreenZ = 1108.5125732421875f;

  CompositionInfo();
  CompositionInfo(const CompositionInfo& other);
  CompositionInfo& operator=(const CompositionInfo&) = delete;
  ~CompositionInfo() override;

  int32_t ReadElement(MSystem::SXMLDocument& element);
  int32_t WriteElement(MSystem::SXMLDocument& element) const;
  // New copies of the names of element's number attributes whose text does
  // not convert (reading keeps the member's value for them).
  static void FindMalformedAttributes(MSystem::SXMLDocument& element, MSystem::SObjectArray<MSystem::SString>& names);

  ScreenSize GetScreenSize() const { return m_screen; }
  void SetScreenSize(const ScreenSize& size) { m_screen = size; }
  const S3DScreenProjection& GetScreenProjection() const { return m_projection; }
  void SetScreenProjection(const S3DScreenProjection& projection) { m_projection = projection; }
  const char16_t* GetDefaultCamera() const { return m_strDefaultCamera.GetString(); }
  void SetDefaultCamera(const char16_t* path) { m_strDefaultCamera = path ? path : u""; }
  bool IsFillBackColor() const { return m_fFillBack; }
  uint32_t GetBackColor() const { return m_rgbBack; }
  void SetBackColor(uint32_t color, bool fill) {
    m_rgbBack = color;
    m_fFillBack = fill;
  }
  double GetVisibleNearDistance() const { return m_fpVisibleNear; }
  double GetVisibleFarDistance() const { return m_fpVisibleFar; }
  void SetVisibleDistance(double nearDistance, double farDistance) {
    m_fpVisibleNear = nearDistance;
    m_fpVisibleFar = farDistance;
  }
  bool IsFogEnabled() const { return m_fFog; }
  const Fog& GetFog() const { return m_fog; }
  void SetFog(const Fog& fog, bool enabled) {
    m_fog = fog;
    m_fFog = enabled;
  }
  const Border& GetBorder() const { return m_border; }
  void SetBorder(const Border& border) { m_border = border; }
  uint64_t GetTotalFrames() const { return m_nTotalFrames; }
  void SetTotalFrames(uint64_t frames) { m_nTotalFrames = frames; }
  uint32_t GetFramesPerSec() const { return m_nFramesPerSec; }
  uint32_t GetFrameScale() const { return m_nFrameScale; }
  void SetFrameRate(uint32_t framesPerSec, uint32_t frameScale) {
    m_nFramesPerSec = framesPerSec;
    m_nFrameScale = frameScale;
  }
  // 0.0 when the divisor is 0.
  double FrameToSeconds(double frames) const;
  double SecondsToFrames(double seconds) const;

  // The projection scaled to an actual screen: centre by the two factors,
  // zoom by the smaller one (single precision). A non-positive stored or
  // actual size scales nothing.
  S3DScreenProjection ScaledProjection(const ScreenSize& actual) const;
  void ApplyProjection(S3DScene& target, const ScreenSize& actual) const;
  // The projection, then background, visible range, fog and border.
  void ApplyToScene(S3DScene& scene, const ScreenSize& actual) const;

  MSystem::SXMLDocument& GetContentElement() { return m_content; }
  const MSystem::SXMLDocument& GetContentElement() const { return m_content; }

 private:
  ScreenSize m_screen{1280, 720};
  S3DScreenProjection m_projection;
  MSystem::SString m_strDefaultCamera;
  uint32_t m_rgbBack = 0;
  bool m_fFillBack = true;
  double m_fpVisibleNear = 100.0;
  double m_fpVisibleFar = 5000.0;
  bool m_fFog = false;
  Fog m_fog;
  Border m_border;
  uint64_t m_nTotalFrames = 0;
  uint32_t m_nFramesPerSec = 60;
  uint32_t m_nFrameScale = 1;
  MSystem::SXMLDocument m_content;
};

}  // namespace MirelGL
