// S3DBulletRenderController ("beam_renderer"): a bullet controller that
// draws every bullet's track as a camera-facing band or a round tube into
// the dynamic vertex buffer of a mesh buffer item, with a thickness and
// opacity profile along the track, or as lightning lines grown along it.
//
// Rules that hold throughout:
// - Rows 0-27 are fixed; color_division n adds four rows per colour level
//   (28 + 4i .. 31 + 4i) whose keys and labels the controller owns. A new
//   n cuts the table back to 28 rows first and makes the levels again
//   (new levels zero).
// - Drawing runs in the prerender pass inside the store's lock and the
//   mesh buffer item's, and writes only into a buffer in mode 2 (dynamic).
// - Lightning lines of all beam controllers of one bullet item live in one
//   ThunderInstance attachment per bullet; each controller uses the lines
//   from its offset (the thunder counts of the beam controllers before it
//   among the listeners) on. A bullet without a free attachment slot gets
//   no lines and no holder.
// - The scratch arrays of a pass keep every beam drawn in it (points,
//   thicknesses, alphas), reused from pass to pass.
// - h_division and cap_division are held to SceneLimits::kMaxTubeDivisions
//   and kMaxTubeCapDivisions when set; the vertices one pass writes stay
//   within SceneLimits::kBeamVertexBudget, each beam's count checked before
//   its buffer is made (a beam past it is skipped and counted).
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper_thunder.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"
#include "common/mirelglx/render/composition/bullets/s3d_named_item_target.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/mcl_randomizer.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DMeshBufferItemSerializer;

class S3DBulletRenderController : public S3DBulletItemInterface::BulletController {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum ShapeType : int32_t { shapeBand = 0, shapeTube = 1 };
  static constexpr uint32_t kFixedRowCount = 28;

  // A bullet's lightning lines, shared by the beam controllers of its item.
  class ThunderInstance : public ZSLObject {
   public:
    static ZSLRuntimeClass m_RuntimeClass;
    const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
    const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
    bool IsKindOf(const ZSLRuntimeClass* rc) const override { return m_RuntimeClass.IsDerivedFrom(rc); }
    ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
      return m_RuntimeClass.IsDerivedFrom(rc) ? this : nullptr;
    }
    ~ThunderInstance() override;
    // Line i, made (empty) with every line before it as needed.
    S3DMeshShaper::ThunderContext* Line(uint32_t i);
    uint32_t GetLineCount() const { return m_lines.GetLength(); }
    S3DMeshShaper::ThunderContext* GetLine(uint32_t i) const { return m_lines.GetAt(i); }

   private:
    MSystem::SObjectArray<S3DMeshShaper::ThunderContext> m_lines;
  };

  // One beam of the last pass: its run in the scratch arrays.
  struct DrawnBeam {
    uint32_t first;
    uint32_t count;
  };

  S3DBulletRenderController();
  ~S3DBulletRenderController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void SetRenderTarget(S3DMeshBufferItemSerializer* item, const char16_t* name);
  S3DMeshBufferItemSerializer* GetRenderTarget();
  bool ResolveRenderTarget();
  void SetColorDivision(int32_t count);
  int32_t GetColorDivision() const { return static_cast<int32_t>(m_levelPositions.GetLength()); }
  int32_t GetThunderOffset() const { return m_nThunderOffset; }

  // Thickness factor and alpha at x track steps from the head for an
  // input alpha a.
  void Profile(double x, int32_t a, float& thickness, int32_t& alpha) const;

  void OnFireBullet(S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord*) override {}
  void OnHitBullet(S3DBulletItemInterface*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision*,
                   const S3DFloatVector&, const S3DFloatVector&, S3DBulletItemInterface::BulletRecord*,
                   int32_t) override {}
  void OnPreUpdateBullets(S3DBulletItemInterface* store, float dt, S3DBulletItemInterface::BulletRecord* const* bullets,
                          uint32_t count) override;
  void OnUpdateBullets(S3DBulletItemInterface* store, float dt, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  // context: the scene of the prerender pass (its camera), or null.
  void OnRenderBullets(void* context, S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;

  // The beams of the last pass.
  uint32_t GetDrawnBeamCount() const { return m_beams.GetLength(); }
  DrawnBeam GetDrawnBeam(uint32_t i) const { return m_beams.GetAt(i); }
  const S4DFloatVector* GetDrawnPoints() const { return m_points.GetData(); }
  const float* GetDrawnThicknesses() const { return m_thicknesses.GetData(); }
  const int32_t* GetDrawnAlphas() const { return m_alphas.GetData(); }
  // Vertices written in the last pass, and beams skipped for the budget.
  uint64_t GetPassVertexCount() const { return m_nPassVertices; }
  uint32_t GetSkippedBeamCount() const { return m_nSkippedBeams; }

  int32_t m_nShapeType = shapeBand;
  double m_fpUScale = 1.0, m_fpVScale = 1.0, m_fpVSpeed = 0.0, m_fpZBias = 0.0;
  double m_fpTopAlpha = 1.0, m_fpTailAlpha = 0.0;
  double m_fpTopThickness = 0.0, m_fpHeadThickness = 1.0, m_fpTailThickness = 0.8, m_fpEndThickness = 0.0;
  int32_t m_nHeadIndex = 1, m_nTailIndex = 4, m_nEndIndex = 10;
  int32_t m_nThunderCount = 0;
  double m_fpThunderJointAmp = 0.5, m_fpThunderJoint = 0.5, m_fpThunderWaveAmp = 1.0, m_fpThunderWaveLen = 5.0;
  bool m_fTopCap = true, m_fTailCap = true;
  int32_t m_nHDivision = 16, m_nCapDivision = 4;
  uint32_t m_rgbBaseMul = 0xFFFFFFFFu, m_rgbBaseAdd = 0x808080u;

 private:
  void BuildLevelRows();
  // Counts a beam's vertices into the pass; false (the beam skipped and
  // counted) past the budget.
  bool Budget(uint64_t vertices);
  // Appends one beam (count points already at the end of the scratch
  // arrays from first) and writes it into the buffer.
  void DrawBeam(S3DVertexBufferInterface* vb, uint32_t first, uint32_t count, double age, const S3DFloatVector& axis,
                const S3DFloatVector& eye);

  S3DNamedItemTarget<S3DMeshBufferItemSerializer> m_target;
  int32_t m_nThunderOffset = 0;
  MSystem::SArray<S3DColor> m_levelColors;
  MSystem::SArray<float> m_levelPositions;
  MSystem::SObjectArray<MSystem::SString> m_levelKeys;
  MSystem::SObjectArray<MSystem::SString> m_levelLabels;
  MirelCL::MCLRandomizer m_random;
  MSystem::SArray<S4DFloatVector> m_points;
  MSystem::SArray<float> m_thicknesses;
  MSystem::SArray<int32_t> m_alphas;
  MSystem::SArray<uint32_t> m_opacities;
  MSystem::SArray<DrawnBeam> m_beams;
  uint64_t m_nPassVertices = 0;
  uint32_t m_nSkippedBeams = 0;
};

}  // namespace MirelGL
