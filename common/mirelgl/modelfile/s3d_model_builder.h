// The base of the model builders, and the merge of a bone's per-mesh
// weights into the one weight range the bone keeps over the model's shared
// vertex and normal arrays.
//
// A builder is a loader whose reading pass (ReadModelFile, given by the
// importer) fills it with primitives, textures, materials, groups, morph
// targets and bones; BuildModel then hands everything to the model in the
// order the model data needs. Building copies: the builder keeps its
// contents. Applications create builders; the loader registry never does.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_weight_map.h"
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MSystem {
class SParserErrorInterface;
}

namespace MirelGL {

// The weights of one bone for one mesh, with its two mesh matrices.
struct BoneWeightEntry {
  int32_t iPrimitive = -1;
  float inverseMatrix[16] = {};
  float relativeMatrix[16] = {};
  MSystem::SArray<float> weights;  // one per vertex of the mesh
};

// The merged weights: empty while weights holds nothing.
struct BoneWeightRange {
  int32_t iFirstVertex = 0;
  int32_t iFirstNormal = 0;
  MSystem::SArray<float> weights;
  bool IsEmpty() const { return weights.GetLength() == 0; }
};

class S3DMaterial;

class S3DModelBuilder : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // One primitive: kind 0 an indexed triangle list (three indices per
  // triangle), kind 1 a strip of primitiveCount + 2 vertices.
  struct Primitive : S3DModelRecord {
    int32_t kind = 0;
    S3DMaterial* material = nullptr;  // owned by the builder's library
    uint32_t primitiveCount = 0;
    uint32_t vertexCount = 0;
    MSystem::SArray<S4DFloatVector> positions;
    MSystem::SArray<S4DFloatVector> normals;  // empty when none
    MSystem::SArray<S2DFloatVector> uvs;      // empty when none
    MSystem::SArray<S3DColor> colors;         // empty when none
    MSystem::SArray<int32_t> indices;         // empty for a strip

    // Vertex normals with creases: corners at exactly equal positions
    // share their face normals when cos(angle) is at least cosThreshold;
    // corners whose normal differs from their vertex's get a vertex of
    // their own (equal new vertices shared), and a strip that gains
    // vertices becomes an indexed list. Corners are matched through a hash
    // of their positions, summing in the order of a comparison of every
    // pair of triangles, so the result is that comparison's bit for bit.
    // A triangle with an index not below the vertex count is left alone.
    void SmoothNormals(double cosThreshold);
  };
  struct MeshGroup : S3DModelRecord {
    int32_t iFirstPrimitive = 0;
    int32_t countPrimitive = 0;
    double centre[3] = {0.0, 0.0, 0.0};
  };
  struct MorphTarget : S3DModelRecord {
    uint32_t vertexCount = 0;
    MSystem::SArray<S4DFloatVector> positions;
    MSystem::SArray<S4DFloatVector> normals;
    MSystem::SArray<S2DFloatVector> uvs;
    MSystem::SArray<S3DColor> colors;
    MSystem::SArray<float> weights;
    MSystem::SString name;
    MSystem::SArray<int32_t> primitives;
  };
  struct BoneDescription : S3DModelRecord {
    MSystem::SString parentName;  // empty for a root bone
    double position[3] = {0.0, 0.0, 0.0};
    double handle[3] = {0.0, 0.0, 0.0};
    uint32_t flags = 0;
    // attenuation, shrinkable, elasticity, min_stretch, max_stretch,
    // hardness, effect, limited_angle, collision_radius,
    // frictional_resistance (a new bone's defaults)
    double physics[10] = {0.995, 0.9, 0.9, 0.95, 1.05, 0.1, 0.5, 120.0, 0.0, 0.001};
    uint32_t exFlags[2] = {0, 0};
    MSystem::SObjectArray<BoneWeightEntry> weightEntries;
  };
  struct BoneEntry : S3DModelRecord {
    MSystem::SString name;
    BoneDescription description;
  };

  S3DModelBuilder() = default;
  // Primitives, both libraries and the groups copied; no morph targets or
  // bones.
  S3DModelBuilder(const S3DModelBuilder& other);
  S3DModelBuilder& operator=(const S3DModelBuilder&) = delete;
  ~S3DModelBuilder() override;

  // ReadModelFile with a tracing error sink; its non-zero result is
  // returned unchanged (the model untouched), else BuildModel's.
  int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) override;
  virtual int32_t ReadModelFile(MSystem::SFileInterface* file, MSystem::SParserErrorInterface* errors) = 0;
  // Everything handed to the model (textures, materials, primitives then
  // Flush, groups, morph targets, bones in two passes, bone completion).
  // 0; 1 for a null model.
  virtual int32_t BuildModel(S3DModelBuffer* model);
  // Copies of the arrays given (normals, UVs and colours when not null);
  // the record appended, or null when positions or indices are missing.
  virtual Primitive* AddIndexedTriangleList(S3DMaterial* material, uint32_t flags, uint32_t primitiveCount,
                                            uint32_t vertexCount, const S4DFloatVector* positions,
                                            const S4DFloatVector* normals, const S2DFloatVector* uvs,
                                            const S3DColor* colors, const uint32_t* indices);
  virtual Primitive* AddTriangleStrip(S3DMaterial* material, uint32_t flags, uint32_t primitiveCount,
                                      const S4DFloatVector* positions, const S4DFloatVector* normals,
                                      const S2DFloatVector* uvs, const S3DColor* colors);

  MSystem::SObjectArray<Primitive>& GetPrimitives() { return m_primitives; }
  S3DTextureLibrary& GetTextureLibrary() { return m_textures; }
  S3DMaterialLibrary& GetMaterialLibrary() { return m_materials; }
  MSystem::SStrSortObjectArray<MeshGroup>& GetMeshGroups() { return m_meshGroups; }
  MSystem::SObjectArray<MorphTarget>& GetMorphTargets() { return m_morphTargets; }
  MSystem::SObjectArray<BoneEntry>& GetBones() { return m_bones; }

  // Merges the entries, in order, into range (which should start empty).
  // An entry whose primitive is not one of the model's (or has no place in
  // the shared arrays) is skipped, its weights are clamped to the mesh's
  // vertex count, the range grows at either end with zeros, and a later
  // entry overwrites an earlier one where they overlap. Null entries and a
  // null model contribute nothing.
  static void MergeBoneWeights(BoneWeightRange& range, const S3DModelBuffer* model,
                               const BoneWeightEntry* const* entries, uint32_t count);

 protected:
  MSystem::SObjectArray<Primitive> m_primitives;
  S3DTextureLibrary m_textures;
  S3DMaterialLibrary m_materials;
  MSystem::SStrSortObjectArray<MeshGroup> m_meshGroups;
  MSystem::SObjectArray<MorphTarget> m_morphTargets;
  MSystem::SObjectArray<BoneEntry> m_bones;
};

}  // namespace MirelGL
