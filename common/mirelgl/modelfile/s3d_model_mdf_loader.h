// S3DModelMDFLoader: the reader of the older chunked model file (textures,
// surfaces, one shared vertex and normal pool with polygon lists, mesh
// groups). Read only; it holds no state.
//
// Textures, materials and mesh groups go to the model's data source (its
// reference model) when it has one; the pools and meshes to the model.
// Every count and offset of the file is checked against the bytes of its
// record before use: a polygon with a corner outside its record's
// vertices adds no triangles, and a record whose vertex range passes a
// pool hands that array on as null.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"

namespace MSystem {
class SChunkFile;
}

namespace MirelGL {

class MGLImageObject;

class S3DModelMDFLoader : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  bool IsSupportedExtension(const char16_t* extension) const override;
  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // 1 when the container cannot be opened, else ReadChunkFile's result.
  int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) override;

  // Each reads the section chunk the file has descended into: 0, or 1.
  virtual int32_t ReadTextures(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadSurfaces(S3DModelBuffer* model, MSystem::SChunkFile* file);
  virtual int32_t ReadGeometry(S3DModelBuffer* model, MSystem::SChunkFile* file);
  // "portion " (the mesh groups); any other chunk is ignored.
  virtual int32_t ReadOtherChunk(S3DModelBuffer* model, MSystem::SChunkFile* file);

  // Every top-level chunk in order; the first non-zero section result is
  // returned at once, else the model is flushed and 0 returned.
  int32_t ReadChunkFile(S3DModelBuffer* model, MSystem::SChunkFile* file);

  // Transparency class of a texture: 0x100000 opaque (no alpha channel, or
  // every pixel fully opaque), 0x200000 cut-out, 0x300000 blended, 0 for a
  // null or empty image, one that is not 32 bits or cannot be locked.
  static uint32_t ClassifyTransparency(MGLImageObject* image);
};

}  // namespace MirelGL
