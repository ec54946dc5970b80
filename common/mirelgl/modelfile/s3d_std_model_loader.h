// S3DStdModelLoader: the reader of the standard model file (textures,
// materials, meshes, groups, morph meshes, divisions, bones with weights
// and physics, markers, poses, meta and scene documents). It holds no
// state.
//
// Textures, materials, mesh groups, divisions, markers and poses go to the
// model's data source (its reference model) when it has one; meshes,
// morph meshes, bones, the physics palette and the two documents to the
// model itself. Every count of the file is checked against the bytes of
// its record before anything is allocated for it, every vertex index
// against its mesh's vertex count, and a bone is never linked below one of
// its own descendants.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"

namespace MSystem {
class SChunkFile;
}

namespace MirelGL {

class S3DStdModelLoader : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  bool IsSupportedExtension(const char16_t* extension) const override;
  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // 1 when the container cannot be opened (or for null); a file of the
  // older format's word is read by the older format's reader; else the
  // first non-zero section result (the model is then not flushed), or 0
  // after the model was flushed.
  int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) override;

  // Each reads the section chunk the file has descended into: 0, or
  // non-zero (1 also for a null model or file).
  virtual int32_t ReadTextures(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMaterials(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMeshes(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMeshGroups(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMorphMeshes(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMeshDivisions(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadBones(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMarkers(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadClothInfo(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadPoses(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadMetaInfo(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadScene(S3DModelBuffer* model, MSystem::SChunkFile* file);
  // Any other top-level chunk: 0, nothing read.
  virtual int32_t ReadOtherChunk(S3DModelBuffer* model, MSystem::SChunkFile* file);

  // Every top-level chunk in order, through the section readers.
  int32_t ReadChunkFile(S3DModelBuffer* model, MSystem::SChunkFile* file);
};

}  // namespace MirelGL
