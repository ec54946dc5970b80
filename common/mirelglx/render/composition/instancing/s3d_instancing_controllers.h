// Controllers of instancing items: the instance entry ("instance_entry"),
// which supplies one instance from its own placement and tint, and the
// instance rotator ("instance_rotator"), which spins every instance in place
// by rewriting the base rotation of the item's instance list, and the depth
// function controller ("depth_func"), which sets the depth function per
// render pass and, as a multi-renderer, draws translucent instances first.
//
// Rules that hold throughout:
// - An entry's instance matrix is rebuilt whenever its position, rotation
//   or zoom change; colour changes are read at the next GetInstances.
// - Transparency t maps to alpha = 255 - 255 t', t' = t clamped to 0..1,
//   rounded to nearest with ties to even (NaN is 0).
// - The rotator counts time on every timer step; it changes an item only
//   when the item is an instancing item with a member, and then only
//   through SetBaseRotation, under the member's lock.
// - The depth function controller never reorders the member's own lists:
//   it partitions copies and points the render record at them.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"

namespace MirelGL {

class S3DInstanceEntryController : public S3DSceneComposer::Controller, public S3DInstancingEntryInterface {
  ZSL_DECLARE_CLASS(S3DInstanceEntryController, S3DSceneComposer::Controller)
 public:
  enum : uint32_t { propPosition, propRotation, propZoom, propTransparency, propColorMul, propColorAdd };

  S3DInstanceEntryController();
  ~S3DInstanceEntryController() override;

  // --- properties
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;

  // --- the instance
  uint32_t GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) override;

  // --- accessors
  const S3DFloatVector& GetPosition() const { return m_vPosition; }
  void SetPosition(const S3DFloatVector& p);
  const S3DFloatMatrix& GetRotation() const { return m_matRotation; }
  void SetRotation(const S3DFloatMatrix& r);
  const S3DFloatVector& GetZoom() const { return m_vZoom; }
  void SetZoom(const S3DFloatVector& z);
  const S3DColor& GetColor() const { return m_color; }
  void SetColor(const S3DColor& c) { m_color = c; }
  void GetInstance(S4DFloatMatrix& matrix, S3DColor& color) const {
    matrix = m_matInstance;
    color = m_color;
  }
  // The alpha of a transparency.
  static uint32_t AlphaOfTransparency(double t);

 private:
  void RebuildInstance();

  S3DFloatVector m_vPosition{0.0f, 0.0f, 0.0f};
  S3DFloatMatrix m_matRotation;
  S3DFloatVector m_vZoom{1.0f, 1.0f, 1.0f};
  S4DFloatMatrix m_matInstance;
  S3DColor m_color{0xFFFFFFFFu, 0};
};

class S3DInstanceRotationController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DInstanceRotationController, S3DSceneComposer::Controller)
 public:
  enum : uint32_t { propRotation, propAxisType, propAxisVector, propAngle, propSpeed, propSpeedAmplitude, propSpeedCycle };
  enum : int32_t { axisX, axisY, axisZ, axisVector };
  static const MSystem::KEYWORD_ENTRY kAxisNames[];

  S3DInstanceRotationController();
  ~S3DInstanceRotationController() override;

  // --- properties
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;

  // --- events
  void OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer* serializer, double time, intptr_t mode) override;

  // --- state
  double GetAccumulatedAngle() const { return m_dAccumulated; }
  double GetElapsed() const { return m_dElapsed; }
  int32_t GetAxisType() const { return m_iAxisType; }
  void SetAxisType(int32_t type) { m_iAxisType = type; }
  // The turn of the current angle (accumulated + fixed) about the axis.
  S3DMatrix GetTurn() const;
  void ApplyRotation(S3DSceneComposer::ItemSerializer* serializer);

 private:
  S3DMatrix m_matBaseRotation;
  int32_t m_iAxisType = axisY;
  S3DVector m_vAxis{0.0, 0.0, 1.0};
  double m_dAngle = 0.0;
  double m_dAccumulated = 0.0;
  double m_dElapsed = 0.0;
  double m_dSpeed = 0.0;
  double m_dSpeedAmplitude = 0.0;
  double m_dSpeedCycle = 1.0;
};

class S3DShadowDepthFuncController : public S3DSceneComposer::Controller,
                                     public S3DItemInstancingSerializer::MultiRenderer {
  ZSL_DECLARE_CLASS(S3DShadowDepthFuncController, S3DSceneComposer::Controller)
 public:
  enum : uint32_t { rowMain, rowShadow, rowEnvironment, rowMultiPass, rowTransparent, kRowCount };
  // The depth function handed to a render buffer as its optional feature 4.
  static constexpr int32_t kDepthFunctionFeature = 4;
  static const MSystem::KEYWORD_ENTRY kDepthNames[];

  S3DShadowDepthFuncController();
  ~S3DShadowDepthFuncController() override;

  // --- properties
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;

  // --- events
  // The row of the scene's current stage (1 shadow, 2 environment, 3 multi
  // pass, else main) sets the context's depth function when not 0.
  void BeforeRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer* serializer,
                         S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  bool PrepareRender(S3DScene* scene, S3DRenderBufferInterface* pass, S3DItemInstancingSerializer* member,
                     intptr_t extra, S3DItemInstancingSerializer::RenderBatch* record) override;

  int32_t GetDepth(uint32_t row) const { return row < kRowCount ? m_nDepth[row] : 0; }
  void SetDepth(uint32_t row, int32_t value) {
    if (row < kRowCount) m_nDepth[row] = value;
  }
  // The row of a render pass kind.
  static uint32_t RowOfPass(int32_t kind);
  // The row of the pass kind, when not 0, as the buffer's depth function.
  void ApplyDepthFunction(int32_t passKind, S3DRenderBufferInterface* buffer);

 private:
  int32_t m_nDepth[kRowCount] = {0, 0, 0, 0, 0};
  MSystem::SArray<S4DFloatMatrix> m_arrayMatrix;
  MSystem::SArray<S3DColor> m_arrayColor;
};

}  // namespace MirelGL
