// S3DStdModelSaver: the writer of the standard model file (the engine's
// own record container of textures, materials, meshes, groups, morph
// meshes, divisions, bones, markers, poses, meta and scene documents).
//
// Meshes are written only when the reader can take them back: a mesh
// whose material is not in the material library, or whose vertex range
// does not lie inside the shared position pool, is left out, and every
// mesh index written (group ranges, morph mesh lists, weight maps) is in
// the numbering of the meshes written; references to meshes left out are
// dropped, a group range is cut to the meshes written and a group so
// emptied is left out. A mesh whose normal range is outside the normal
// pool is written without "normal  ".
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {
class SChunkFile;
}

namespace MirelGL {

class S3DStdModelSaver : public S3DModelSaverInterface {
 public:
  using ZSLBaseClass = S3DModelSaverInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // Keeps the MIME type only (null empties it: the encoders' default). 0.
  int32_t SetImageFormat(const char16_t* mimeType, const char16_t* extension, const uint32_t* encoderWords) override;
  // 0; 1 for a null argument, a container that cannot be opened, or any
  // failed write (a chunk head, a record, an image no encoder takes).
  int32_t WriteModel(MSystem::SFileInterface* file, S3DModelBuffer* model) override;

  // Each writes into the section chunk the file has descended into: 0, or
  // 1 when a write failed.
  virtual int32_t WriteTextures(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMaterials(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMeshes(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMeshGroups(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMorphMeshes(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMeshDivisions(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteBones(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMarkers(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteClothInfo(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WritePoses(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteMetaInfo(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteScene(MSystem::SChunkFile* file, S3DModelBuffer* model);
  virtual int32_t WriteExtraChunks(MSystem::SChunkFile* file, S3DModelBuffer* model);

  // The written index of each of the model's meshes, -1 for one left out.
  static void MapWrittenMeshes(S3DModelBuffer* model, MSystem::SArray<int32_t>& map);
  const MSystem::SString& GetImageMimeType() const { return m_strMimeType; }

 private:
  MSystem::SString m_strMimeType{u"image/x-zri"};
};

}  // namespace MirelGL
