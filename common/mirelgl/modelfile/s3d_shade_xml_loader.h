// S3DShadeXMLLoader: the importer of the modelling program Shade's XML
// export ("shade" root). Its reading pass fills the builder: master images
// become textures, master surfaces materials, every polygon mesh one
// indexed triangle list (in the engine's axes: y and z negated) with
// smoothed normals, and meshes and single-mesh parts mesh groups.
//
// Every count of the file is checked against the numbers its text holds,
// and a face corner whose vertex index is not below the position count
// adds no triangle (the corners keep their numbering).
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_builder.h"

namespace MSystem {
class SXMLDocument;
class SParserErrorInterface;
}  // namespace MSystem

namespace MirelGL {

class S3DShadeXMLLoader : public S3DModelBuilder {
 public:
  using ZSLBaseClass = S3DModelBuilder;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  struct SurfaceMapping : S3DModelRecord {
    uint8_t horizontalFlip = 0;
    uint8_t verticalFlip = 0;
    uint8_t swapAxis = 0;
    int32_t repetitionX = 0;
    int32_t repetitionY = 0;
    int32_t uvLayer = 0;
  };

  S3DShadeXMLLoader() = default;
  S3DShadeXMLLoader(const S3DShadeXMLLoader&) = delete;
  S3DShadeXMLLoader& operator=(const S3DShadeXMLLoader&) = delete;
  ~S3DShadeXMLLoader() override;

  bool IsSupportedExtension(const char16_t* extension) const override;
  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // 1 when the document cannot be read, else ReadDocument's result.
  int32_t ReadModelFile(MSystem::SFileInterface* file, MSystem::SParserErrorInterface* errors) override;
  // Opens the path for reading (settings object, URL opener, plain file)
  // and reads it; 1 when it cannot be opened.
  virtual int32_t ReadModelPath(const char16_t* path, MSystem::SParserErrorInterface* errors);

  // The image, surface and geometry passes over the "shade" element; file
  // is the document's own (image paths open relative to it).
  int32_t ReadDocument(MSystem::SXMLDocument* document, MSystem::SFileInterface* file,
                       MSystem::SParserErrorInterface* errors);
  int32_t LoadMasterSurface(MSystem::SXMLDocument* element);

  uint32_t GetMasterSurfaceCount() const { return m_masterSurfaces.GetLength(); }
  const MSystem::SString* GetMasterSurfaceAt(uint32_t i) const { return m_masterSurfaces.GetAt(i); }
  const SurfaceMapping* GetSurfaceMapping(const char16_t* material) const { return m_mappings.Find(material); }

 private:
  struct Context;
  int32_t ImagePass(Context& context, MSystem::SXMLDocument* element);
  int32_t SurfacePass(MSystem::SXMLDocument* element);
  int32_t LoadMasterImage(Context& context, MSystem::SXMLDocument* element);
  S3DMaterial* MakeSurfaceMaterial(const char16_t* name, MSystem::SXMLDocument* surface);
  S3DMaterial* SelectMaterial(S3DMaterial* material, MSystem::SXMLDocument* element);
  int32_t ReadPart(Context& context, const float (&matrix)[4][4], S3DMaterial* material,
                   MSystem::SXMLDocument* element);
  int32_t ReadPolygonMesh(Context& context, const float (&matrix)[4][4], S3DMaterial* material,
                          MSystem::SXMLDocument* element);
  MSystem::SString UniqueGroupName(Context& context, const char16_t* name) const;
  int32_t FindMeshGroup(int32_t first, int32_t count) const;

  MSystem::SObjectArray<MSystem::SString> m_masterSurfaces;
  MSystem::SStrSortObjectArray<SurfaceMapping> m_mappings;
  MSystem::SStrSortObjectArray<MSystem::SString> m_imageIds;
  MSystem::SStrSortObjectArray<MSystem::SString> m_imagePaths;
};

}  // namespace MirelGL
