// S3DStdXMLModelLoader: the reader of the XML model file ("model" root,
// one element per section). It holds no state; every reader works on the
// model and the element it is given.
//
// Textures, materials, mesh groups, divisions, markers and poses go to
// the model's data source (its reference model) when it has one; meshes,
// morph meshes, bones, the palette and the meta and scene documents to the
// model itself. Every list is read only as far as its text goes: a count
// larger than the values present never sizes an array by itself (small
// meshes are zero-filled, see below), indices at or above a mesh's vertex
// count refuse the mesh, and parent links that would close a loop are
// dropped.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

struct S4DFloatMatrix;
class S3DModelBoneSpace;

class S3DStdXMLModelLoader : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // A vertex count above the values its list holds is zero-filled only up
  // to this many vertices; above it the mesh is refused (a morph mesh cut
  // to the vertices present). One section zero-fills at most
  // kZeroFillBudget vertices in all, so a small file cannot ask for huge
  // pools through many such elements.
  static constexpr uint32_t kZeroFillVertices = 65536;
  static constexpr uint64_t kZeroFillBudget = uint64_t{1} << 20;

  bool IsSupportedExtension(const char16_t* extension) const override;
  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // 1 for a null argument, an unreadable document or no "model" element,
  // else ReadModelElement's result.
  int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) override;

  // The sections in their fixed order; the first non-zero result returns.
  virtual int32_t ReadModelElement(S3DModelBuffer* model, MSystem::SXMLDocument* element,
                                   MSystem::SFileInterface* file);
  virtual int32_t ReadTextures(S3DModelBuffer* model, MSystem::SXMLDocument* element, MSystem::SFileInterface* file);
  virtual int32_t ReadMaterials(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadMeshes(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadMeshGroups(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadMorphMeshes(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadMeshDivisions(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadBones(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadBonePhysics(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadMarkers(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadClothEntries(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadPoses(S3DModelBuffer* model, MSystem::SXMLDocument* element);
  virtual int32_t ReadExtension(S3DModelBuffer* model, MSystem::SXMLDocument* element);

  // Flags, original matrix, IK, physics material and effective bones.
  static void ReadBoneProperties(S3DModelBoneSpace* bone, MSystem::SXMLDocument* element);
  // 16 reals, or the identity when fewer are present.
  static void ParseMatrixText(const char16_t* text, S4DFloatMatrix& matrix);

 private:
  // One mesh element; 0 or 1.
  int32_t ReadMesh(S3DModelBuffer* model, S3DModelBuffer* target, MSystem::SXMLDocument* element, int32_t kind,
                   uint64_t& zeroFilled);
  static void ReadPalette(S3DModelBuffer* model, MSystem::SXMLDocument* element);
};

}  // namespace MirelGL
