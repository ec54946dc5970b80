// S3DResourceCompositionBakerProc ("comp_baker"): turns a composition of
// the owning composer into one static model resource (an S3DModelBuffer).
//
// A run finds the composition definition by name (imports too), makes an
// instance with no parent, and bakes it with every point p landing at
// M (p - centre), M = rotation x diag(zoom). A bake that is not ready
// answers 5 with the model and the instance deleted; the attempt counter
// then drops the strict flag 0x1000 from the next attempt on, so a texture
// or material that never loads is left out instead of blocking. Success
// resets the counter. Without composer, definition or instance: 1.
//
// The bake itself belongs to the mesh modifiers: mglBakeComposition is
// declared here; until that layer defines it, the definition of this
// library answers through the bake hook (S3DSetCompositionBakeHook), and
// with no hook set answers kBakeUnavailable, which the procedure takes as
// a failure (1, nothing left behind).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure.h"

namespace MirelGL {

class S3DModelBuffer;

// The bake parameters, in order: flag word, composition name (borrowed),
// transform matrix, translation.
struct S3DCompositionBakeParam {
  uint32_t flags = 0;
  const char16_t* name = nullptr;
  S3DMatrix matrix;
  S3DVector translation;
};

// Flag bits of the bake.
constexpr uint32_t bakeOptimizeBone = 0x4;
constexpr uint32_t bakeMergeMesh = 0x10;
constexpr uint32_t bakeMergeMaterial = 0x20;
constexpr uint32_t bakeMergeByMeshId = 0x40;
constexpr uint32_t bakeMergeByMaterialId = 0x80;
constexpr uint32_t bakeNoAnimation = 0x200;
constexpr uint32_t bakeWithoutBone = 0x400;
constexpr uint32_t bakeStrict = 0x1000;
constexpr uint32_t bakeAllItems = 0x10000;
constexpr uint32_t bakeAllSpaces = 0x20000;

// The answer of the bake when nothing in the program can bake.
constexpr int32_t kBakeUnavailable = -1;

// Builds a static model of the composition into model; 0 done, non-zero
// when something it needs is not ready yet.
int32_t mglBakeComposition(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                           S3DSceneComposer::Composition* composition, const S3DCompositionBakeParam& param);

using S3DCompositionBakeHook = int32_t (*)(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                                           S3DSceneComposer::Composition* composition,
                                           const S3DCompositionBakeParam& param);
// The bake this library's mglBakeComposition forwards to (null: none); set
// before compositions are loaded, not while procedures run.
void S3DSetCompositionBakeHook(S3DCompositionBakeHook hook);

class S3DResourceCompositionBakerProc : public S3DResourceProcedureFrame<S3DSceneComposer::ResourceProcedure> {
  ZSL_DECLARE_CLASS(S3DResourceCompositionBakerProc, S3DSceneComposer::ResourceProcedure)
 public:
  enum : uint32_t {
    propComposition,
    propRotation,
    propZoom,
    propCenter,
    propAllItems,
    propAllSpaces,
    propOptimizeBone,
    propWithoutBone,
    propMergeByMaterialId,
    propMergeMesh,
    propMergeByMeshId,
    propMergeMaterial,
    propAnimationTrack,
    propCount
  };

  S3DResourceCompositionBakerProc();

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  // Index 0: the composer's composition names (imports too), true.
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;

  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;

  // The parameters the next attempt passes.
  S3DCompositionBakeParam MakeBakeParam() const;
  int32_t GetAttemptCount() const { return m_attempts; }

 private:
  MSystem::SString m_composition;
  S3DMatrix m_rotation;
  S3DVector m_zoom = {1.0, 1.0, 1.0};
  S3DVector m_center;
  int32_t m_attempts = 0;
  bool m_flags[propAnimationTrack - propAllItems + 1] = {false, false, true, false, true, true, true, false, false};
};

}  // namespace MirelGL
