// S3DThunderMeshController ("thunder_mesh"): lightning bolts made at a rate
// on a shape (sphere arcs, vertical or horizontal circles, rings, rays from
// the origin, stretches of a path curve) in random orientations, kept for
// their life and turned into camera-facing zigzag ribbons whenever the
// mesh-buffer item asks for its meshes (s3d_thunder_ribbons.cpp).
//
// Rules that hold throughout:
// - The float properties (texture scales, depth bias, colour stops) hold a
//   value past float's range at its greatest, so it survives a reload.
// - Random numbers: s <- s x 251 + 9685387 (32-bit wrap), read as an angle
//   int32(s) pi / 2^31 or a fraction (s >> 8) / 2^24. The jumps of two,
//   three and four steps are the products given in kJump* and equal as
//   many single steps. The seed starts at 1 and is never reset.
// - The lock (recursive) guards the bolt list and the ribbon work data:
//   the clock, AddBolt, the reset (frame code 3) and the mesh operation
//   each hold it for their whole run, so ribbons are never built from a
//   list that changes under them; a new path curve (text or bytes) is
//   taken under it too, since the clock reads the curve's points.
// - Bounds on file data: a step creates at most maximum + minimum count
//   bolts (each taken as 0 when negative) and never more than SceneLimits::kMaxThunderBolts
//   live at once; a "curve" bolt has at most SceneLimits::kMaxThunderCurvePoints points (its
//   count worked out in 64 bits); one mesh operation builds ribbons of at
//   most SceneLimits::kMaxThunderRibbonPoints zigzag points (the bolts past them get none).
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper_thunder.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DVertexBufferInterface;

class S3DThunderMeshController : public S3DMeshController {
  ZSL_DECLARE_CLASS(S3DThunderMeshController, S3DMeshController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;

  static constexpr uint32_t kPropertyCount = 37;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum Shape : int32_t { shapeSphere = 0, shapeSphereV, shapeSphereH, shapeRing, shapeRadial, shapeCurve };
  static constexpr uint32_t kShapeCount = 6;
  static const char16_t* const kShapeNames[kShapeCount];
  static constexpr uint32_t kArcPoints = 16;

  // The random sequence.
  static constexpr uint32_t kStepFactor = 251u, kStepAddend = 9685387u;
  static constexpr uint32_t kJump2Factor = 63001u, kJump2Addend = static_cast<uint32_t>(-1854249772);
  static constexpr uint32_t kJump3Factor = 15813251u, kJump3Addend = static_cast<uint32_t>(-1550539417);
  static constexpr uint32_t kJump4Factor = static_cast<uint32_t>(-325841295), kJump4Addend = 1666315656u;
  static uint32_t Step(uint32_t s) { return s * kStepFactor + kStepAddend; }
  static uint32_t Jump2(uint32_t s) { return s * kJump2Factor + kJump2Addend; }
  static uint32_t Jump3(uint32_t s) { return s * kJump3Factor + kJump3Addend; }
  static uint32_t Jump4(uint32_t s) { return s * kJump4Factor + kJump4Addend; }
  static double AngleOf(uint32_t s);     // int32(s) pi / 2^31
  static double FractionOf(uint32_t s);  // (s >> 8) / 2^24

  // A living bolt, owned by the list (on the default ZSL heap).
  struct Bolt {
    MSystem::SArray<S3DVector> points;
    bool fNew = true;
    int32_t nRemainingLife = 0;  // milliseconds
    int32_t nAge = 0;            // milliseconds
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  S3DThunderMeshController();
  ~S3DThunderMeshController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  // The mesh operation: a ribbon per living bolt of 2 or more points
  // (within SceneLimits::kMaxThunderRibbonPoints zigzag points in all) into the first output mesh, facing the scene's camera (the identity camera
  // without a scene). Returns the ribbons built; nothing for no meshes or
  // a missing first one.
  uint32_t BuildMeshes(S3DScene* scene, S3DVertexBufferInterface* const* meshes, uint32_t count);
  // The mesh-buffer item's asks: generating is BuildMeshes; updating does
  // nothing.
  void GenerateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override;
  void UpdateMesh(S3DScene* context, ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override;

  // A bolt of a copy of the points, the remaining life in milliseconds, age
  // 0 and the new flag, appended under the lock (not past SceneLimits::kMaxThunderBolts).
  void AddBolt(const S3DVector* points, uint32_t count, int32_t lifeMs);
  // Makes one bolt of the current shape (none for a shape outside the
  // list or a curve of fewer than 2 points).
  void GenerateBolt();

  uint32_t GetSeed() const { return m_nSeed; }
  void SetSeed(uint32_t seed) { m_nSeed = seed; }
  uint32_t GetBoltCount();
  // Under the lock; only while the caller holds it (or no other thread runs).
  const Bolt* GetBolt(uint32_t index) const { return m_bolts.GetAt(index); }
  MSystem::SCriticalSection& GetLock() { return m_lock; }
  S3DPathCurve& GetCurve() { return m_curve; }

  // The ribbon data of one bolt (s3d_thunder_ribbons.cpp): zigzag points,
  // widths and alphas in the work arrays, the view direction given.
  // Under the lock. False for fewer than 2 points.
  bool PrepareRibbon(const Bolt& bolt);
  const S3DMeshShaper::ThunderContext& GetThunderContext() const { return m_thunder; }
  const MSystem::SArray<float>& GetRibbonWidths() const { return m_widths; }
  const MSystem::SArray<uint32_t>& GetRibbonAlphas() const { return m_alphas; }
  const S3DMeshShaper::RibbonParameter& GetRibbonStyle() const { return m_style; }

 private:
  uint32_t Draw() { return m_nSeed = Step(m_nSeed); }
  int32_t LifeMs() const;
  void AddArc(const S3DMatrix& m);

  MSystem::SCriticalSection m_lock;
  uint32_t m_nSeed = 1;
  MSystem::SObjectArray<Bolt> m_bolts;
  int32_t m_nShape = shapeSphere;
  S3DPathCurve m_curve;
  double m_fpRate = 1.0;
  int32_t m_nMinCount = 0;
  int32_t m_nMaxCount = 30;
  double m_fpRadius = 1.0;
  S3DMatrix m_orientation;
  double m_fpTipShrink = 1.0;
  double m_fpLife = 0.5;
  double m_fpFadeOut = 0.2;
  double m_fpLength = 1.0;
  double m_fpThickness = 0.2;
  double m_fpThicknessRandom = 0.3;
  double m_fpTipLength = 0.5;
  double m_fpTipThickness = 0.0;
  double m_fpTipAlpha = 1.0;
  S3DMeshShaper::ThunderParameter m_zigzag{0.2, 0.3, 0.5, 1.5};
  S3DMeshShaper::RibbonParameter m_style;
  S3DColor m_colors[4] = {{0xFFFFFFFF, 0x00FFFFFF}, {0xFFFFFFFF, 0x00FFFF00}, {0xFFFFFFFF, 0x00FF0000},
                          {0x00FFFFFF, 0x00000000}};
  float m_stops[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  // Ribbon work data.
  S3DMeshShaper::ThunderContext m_thunder;
  S3DMatrix m_camera;
  S3DFloatVector m_vView;
  MSystem::SArray<double> m_segmentLengths;
  MSystem::SArray<double> m_fromStart;
  MSystem::SArray<double> m_toEnd;
  MSystem::SArray<float> m_controlThickness;
  MSystem::SArray<float> m_widths;
  MSystem::SArray<uint32_t> m_alphas;
};

}  // namespace MirelGL
