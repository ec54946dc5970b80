// The base of the model builders, and the merge of a bone's per-mesh
// weights into the one weight range the bone keeps over the model's shared
// vertex and normal arrays.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "system/s_array.h"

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

class S3DModelBuilder : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Merges the entries, in order, into range (which should start empty).
  // An entry whose primitive is not one of the model's (or has no place in
  // the shared arrays) is skipped, its weights are clamped to the mesh's
  // vertex count, the range grows at either end with zeros, and a later
  // entry overwrites an earlier one where they overlap. Null entries and a
  // null model contribute nothing.
  static void MergeBoneWeights(BoneWeightRange& range, const S3DModelBuffer* model,
                               const BoneWeightEntry* const* entries, uint32_t count);
};

}  // namespace MirelGL
