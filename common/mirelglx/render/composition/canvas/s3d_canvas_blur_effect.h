// S3DCanvasBlurEffectController ("canvas_blur_effector"): a canvas image
// effect that shifts, blurs and tints the whole painted canvas. The blur
// runs on the render device's filter programs (a 9-tap Gaussian along a
// direction, done twice for "biaxial", or along rays from a centre for
// "radial"); the shift is a sub-pixel draw, the tint a colour-multiplied
// draw and an in-place premultiplied fill that adds the colour.
//
// Invariants:
// - Two ZSLObject roots (the Controller and the ImageEffector): the cast
//   hands out the effector part for the interface's class only.
// - A pass never draws an image into itself: its target is the work image
//   lent by the canvas, or the controller's own when that is the source;
//   without a lent image the effect is passed over (the source returned).
// - The filter's values are set in one order under its parameter lock;
//   without a device or a filter the blur is skipped, the shift and tint
//   still run.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"

namespace MirelGL {

class S3DCanvasBlurEffectController : public S3DSceneComposer::Controller, public S3DCanvasSerializer::ImageEffector {
 public:
  using ZSLBaseClass = S3DSceneComposer::Controller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;

  static constexpr uint32_t kPropertyCount = 10;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const MSystem::KEYWORD_ENTRY kBlurTypes[];  // "no" 0, "biaxial" 1, "vector" 2, "radial" 3
  enum : uint32_t {
    propBlurType = 0,
    propCenter,
    propDirection,
    propOffset,
    propGauss,
    propUnit,
    propPower,
    propBrightness,
    propColorMul,
    propColorAdd
  };
  enum BlurType : int32_t { blurNo = 0, blurBiaxial = 1, blurVector = 2, blurRadial = 3 };
  // Offsets of this length or less shift nothing.
  static constexpr double kMinOffset = 0.01;

  S3DCanvasBlurEffectController();
  ~S3DCanvasBlurEffectController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;

  bool IsEffective() override;
  MGLImageObject* ApplyEffect(MGLPaintContextInterface* context, MGLImageObject* work,
                              MGLImageObject* source) override;

  int32_t GetBlurType() const { return m_nType; }
  // The step of the directional blur: the direction scaled to the unit
  // (the direction as it is when its length is 0).
  void GetSamplingStep(double& x, double& y) const;
  MGLImage& GetOwnWorkImage() { return m_work; }

 private:
  // The work image when it is not the image x, else the own one sized to x.
  MGLImageObject* GetTarget(MGLImageObject* work, MGLImageObject* x);
  bool HasOffset() const;

  int32_t m_nType = blurBiaxial;
  S3DVector m_center{0.0, 0.0, 0.0};
  double m_direction[2] = {1.0, 0.0};
  double m_offset[2] = {0.0, 0.0};
  double m_fpGauss = 4.0;
  double m_fpUnit = 1.0;
  double m_fpPower = 0.25;
  double m_fpBrightness = 1.0;
  uint32_t m_rgbMul = 0x00FFFFFF;
  uint32_t m_rgbAdd = 0;
  MGLImage m_work;
};

}  // namespace MirelGL
