// The composition bake: a loaded composition (its spaces, bone spaces,
// markers, bone physics materials and mesh items) turned into one model,
// with one pose of the composition's frames, a bone tree, markers and the
// physics parameter table. The procedure "comp_baker" reaches it through
// the bake hook set at start-up (RegisterMeshKeywords).
//
// Rules that hold throughout:
// - A scene point p lands at m_matRoot p + m_vOffset in the model.
// - The per-run lists (bones by serializer, mesh lists by name) live for
//   one run in the baker; the model owns what is stored in it.
// - The composition's length is held to kMaxCompositionFrames: a longer
//   one is refused (error 1, a log line) before any per-frame table is
//   made, and the pose's 16.16 rate is held to 32 bits.
// - The per-frame tables (frames x (animated objects + visibility tracks))
//   are counted against MeshBudget::kMaxTableBytes and reserved before the
//   model is touched: past the budget or on a failed reservation the bake
//   answers kBakeMissing with a log line, the model as given.
// - So are the points: the mesh-editor items' instances times their
//   subdivided points are counted against MeshBudget::kMaxPoints before
//   the model is touched; a modifier step or a subdivision found past it
//   during the walk also answers kBakeMissing (the meshes of the items
//   before it stay in the model).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

class MGLImageObject;
class S3DMaterial;
class S3DModelBoneSpace;
class S3DModelBuffer;
class S3DModelPose;
struct JointPose;
struct MeshSelector;
class S3DMarkerItemSerializer;
class S3DBonePhysMaterialSerializer;
class S3DMeshEditorSerializer;
class S3DMeshBufferItemSerializer;
class S3DIndirectMeshBuilderSerializer;

// True when the item has a composition and one of its bone weight layers
// names a path the composition resolves.
bool S3DHasResolvableBoneLayer(S3DMeshEditorSerializer& item);

struct BakeOptions {
  uint32_t m_flags = 0;
  const char16_t* m_pszName = nullptr;
  S3DMatrix m_matRoot;
  S3DVector m_vOffset;
};

// Option bits besides those the procedure sets (s3d_composition_baker_proc.h).
constexpr uint32_t bakeOwnTextures = 0x1;
constexpr uint32_t bakeOwnMaterials = 0x2;
constexpr uint32_t bakeStoreComposition = 0x100;
constexpr uint32_t bakeComposerMaterials = 0x2000;

// Results of a bake.
constexpr int32_t kBakeDone = 0;
constexpr int32_t kBakeMissing = 1;     // strict mode: a material or texture missing; or too long
constexpr int32_t kBakeNoComposer = 3;  // composer materials asked for, no composer

class S3DCompositionBaker {
 public:
  using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
  using ItemSerializer = S3DSceneComposer::ItemSerializer;

  // Result bits of BuildBones.
  static constexpr uint32_t kMadeBone = 1;
  static constexpr uint32_t kNeedsBone = 2;
  static constexpr uint32_t kAnimated = 4;

  S3DCompositionBaker(S3DModelBuffer& model, S3DSceneComposer::Composition& composition, const BakeOptions& options);
  S3DCompositionBaker(const S3DCompositionBaker&) = delete;
  S3DCompositionBaker& operator=(const S3DCompositionBaker&) = delete;
  ~S3DCompositionBaker();

  int32_t Run(SpaceSerializer& root);

  // --- steps
  // Every material of the composer's material libraries, by name.
  int32_t CopyComposerMaterials();
  // The composition's definition written as a composer document into the
  // model's scene element, its root marked mesh_editor="true".
  void StoreComposition();
  uint32_t BuildBones(S3DModelPose& pose, SpaceSerializer& space, bool nested);
  void LinkBones();
  int32_t BakeSpace(SpaceSerializer& space);
  int32_t BakeItem(ItemSerializer& item);
  // A mesh item by its class (s3d_composition_bake_meshes.cpp).
  int32_t BakeMeshItem(ItemSerializer& item);
  // A mesh-buffer item placed by one instance transform; for an indirect
  // item, only its generators into the target's slots, under its name.
  int32_t BakeMeshBufferInstance(S3DMeshBufferItemSerializer& item, S3DIndirectMeshBuilderSerializer* indirect,
                                 uint32_t index, const S4DFloatMatrix& instance, S3DScene::Item* placer = nullptr);
  // placer: the item whose global transform places the instance (a
  // multi-instance item's), else the item's own.
  int32_t BakeItemInstance(S3DMeshEditorSerializer& item, uint32_t index, const S4DFloatMatrix& instance,
                           S3DScene::Item* placer = nullptr);
  // rows: L (3 x 3, rows), move: T.
  int32_t BakeMeshEditorItem(S3DMeshEditorSerializer& item, uint32_t index, const float* rows, const float* move);
  // The patch written into target placed by (rows, move): a grid patch
  // through its render buffer alone, a patch of triangles through its
  // points; sources gets each vertex's source point. False when the patch
  // has nothing to write.
  bool WritePlacedPatch(S3DMeshEditor& editor, S3DMeshEditor::Patch& patch, S3DVertexBufferInterface* target,
                        S3DMaterial* material, S3DMeshEditor::PatchRenderBuffer& render,
                        const S3DMeshEditor::BuildOptions& options, const float* rows, const float* move,
                        MSystem::SArray<uint32_t>& sources);
  // The model's material of the name (made from source when missing;
  // source itself with option 0x2 when share); null when a texture is
  // missing in strict mode.
  S3DMaterial* CopyMaterialToModel(S3DMaterial* source, const char16_t* name, bool share = true);
  void CopyTextureToModel(MGLImageObject* image, const MSystem::SString& identity, const char16_t* material,
                          int32_t slot, MSystem::SString& name);
  void BakeMarker(S3DMarkerItemSerializer& marker);
  // Merges after the walk (s3d_composition_bake_merges.cpp).
  void MergeMaterialsById();
  void MergeMeshesById();
  void MergeMeshesByMaterial();
  void MergeMeshesOfEveryMaterial();
  // The listed meshes merged into the first, the mesh lists renumbered;
  // false when the model refused (nothing changed).
  bool MergeMeshList(std::vector<uint32_t> list);
  void BakePhysicsMaterial(S3DBonePhysMaterialSerializer& material);

  // --- lookups
  S3DModelBoneSpace* FindBone(const void* serializer) const;
  // The path of an object in the composition, or null.
  const char16_t* PathOf(ItemSerializer* object) const;
  // The nearest space at or above start that became a bone (the root
  // composition's answer null), with that space.
  S3DModelBoneSpace* FindEnclosingBone(S3DScene::Space* start, S3DScene::Space** found) const;

  // Frames, duration in milliseconds and 16.16 rate of the composition.
  static void PoseTiming(uint64_t frames, uint32_t n, uint32_t d, uint32_t& durationMs, uint32_t& rate);

  S3DModelBuffer& Model() { return m_model; }
  const BakeOptions& Options() const { return m_options; }
  S3DSceneComposer::Composition& GetComposition() { return m_composition; }
  // Mesh lists of the run: name -> model mesh indices.
  std::map<std::u16string, std::vector<uint32_t>>& MeshLists() { return m_meshLists; }

 private:
  struct BoneEntry {
    S3DModelBoneSpace* bone;
    SpaceSerializer* space;  // null for a bone made for an item
    S3DScene::Space* sceneSpace;
  };
  // A joint pose of the object's position, rotation and zoom sequences,
  // less the bone's own position; null when none of them exists.
  bool BuildJointPose(S3DModelPose& pose, ItemSerializer& object, const S3DVector& ownPosition, const char16_t* path,
                      bool bone);
  void AddVisibilityTrack(S3DModelPose& pose, ItemSerializer& object, const char16_t* path);
  // The joint poses and visibility tracks BuildBones will make, listed by
  // the same rules, counted against the table budget and reserved before
  // the model is touched. kBakeMissing (a log line) past the budget or when
  // a reservation fails.
  struct PlannedTable {
    ItemSerializer* object;
    bool joint;      // else a visibility track
    bool boneSpace;  // a joint with a blend weight per frame
  };
  void PlanTables(SpaceSerializer& space, bool nested, std::vector<PlannedTable>& out);
  int32_t ReserveTables(SpaceSerializer& root);
  // The points the walk will bake (s3d_composition_bake_meshes.cpp): every
  // mesh-editor item's instances times its subdivided points, counted
  // before the model is touched; kBakeMissing (a log line) past
  // MeshBudget::kMaxPoints.
  int32_t CountBakedPoints(SpaceSerializer& root);
  void CountSpacePoints(SpaceSerializer& space, MeshBudget::Tally& points);
  // A step of the walk (a modifier's output, a subdivision, the mesh
  // written) that would pass the model's budget: kBakeMissing, a log line.
  int32_t RefusePastBudget(const char16_t* what);
  S3DModelBoneSpace* MakeBone(const char16_t* path, const S3DVector& position, const void* key,
                              SpaceSerializer* space, S3DScene::Space* sceneSpace);

  S3DModelBuffer& m_model;
  S3DSceneComposer::Composition& m_composition;
  BakeOptions m_options;
  uint64_t m_frames = 0;
  std::map<const void*, BoneEntry> m_bones;
  std::vector<const void*> m_boneOrder;
  // Tables reserved by ReserveTables, by object, until BuildBones takes them.
  std::map<const void*, std::unique_ptr<JointPose>> m_reservedJoints;
  std::map<const void*, std::unique_ptr<MeshSelector>> m_reservedTracks;
  // The points baked into the model so far.
  MeshBudget::Tally m_bakedPoints{MeshBudget::kMaxPoints};
  std::map<std::u16string, std::vector<uint32_t>> m_meshLists;
  std::map<const MGLImageObject*, std::u16string> m_textures;
  std::unique_ptr<S3DMaterial> m_defaultMaterialSource;
  S3DMaterial* m_defaultMaterial = nullptr;
};

// The whole bake: 0, or kBakeMissing / kBakeNoComposer.
int32_t BakeComposition(S3DModelBuffer& model, S3DSceneComposer::Composition& composition,
                        S3DSceneComposer::SpaceSerializer& root, const BakeOptions& options);

// The procedure's entry (the bake hook): the parameters as options.
int32_t S3DBakeCompositionForProcedure(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                                       S3DSceneComposer::Composition* composition,
                                       const S3DCompositionBakeParam& param);

}  // namespace MirelGL
