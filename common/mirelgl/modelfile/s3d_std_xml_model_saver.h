// S3DStdXMLModelSaver: the writer of the XML model file, with every
// texture written as an image file beside the model file.
//
// Meshes the reader could not take back are left out: a mesh whose
// material is in no library the model reaches, and one of a kind other
// than points, lines, triangle lists and strips. Every index into the
// mesh list (group ranges, morph mesh lists, weight maps) is written in
// the numbering of the meshes written; references to meshes left out are
// dropped, a group range is cut to the meshes written and an emptied group
// is left out.
//
// Texture file names are the texture name in lower case with every
// character outside [0-9A-Za-z.@_] below 128 made '_' and leading dots
// dropped, so no name leaves the model's folder, and cut after 64 UTF-16
// units, so the file name stays within what a file system takes.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "system/s_string.h"

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

class S3DStdXMLModelSaver : public S3DModelSaverInterface {
 public:
  using ZSLBaseClass = S3DModelSaverInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // The highest number tried after a texture's name when files of the
  // name exist.
  static constexpr uint32_t kMaxNameNumber = 99999;
  // The most UTF-16 units of a texture name kept in its file name.
  static constexpr uint32_t kMaxStemUnits = 64;

  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // MIME type and extension (null: empty; characters as for file stems;
  // '.' put in front of an extension without one); the two encoder words,
  // or none for null. 0.
  int32_t SetImageFormat(const char16_t* mimeType, const char16_t* extension, const uint32_t* encoderWords) override;
  // 0; 1 for a null argument, a texture file that cannot be made or
  // written, or a document write that fails (files already written stay).
  int32_t WriteModel(MSystem::SFileInterface* file, S3DModelBuffer* model) override;

  virtual int32_t WriteTextures(MSystem::SXMLDocument* element, S3DModelBuffer* model, MSystem::SFileInterface* file);
  virtual int32_t WriteMaterials(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteMeshes(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteMeshGroups(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteMorphMeshes(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteMeshDivisions(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  // mode bit 0: physics bones only, without weight maps.
  virtual int32_t WriteBones(MSystem::SXMLDocument* element, S3DModelBuffer* model, uint32_t mode);
  virtual int32_t WriteMarkers(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteClothEntries(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WritePoses(MSystem::SXMLDocument* element, S3DModelBuffer* model);
  virtual int32_t WriteExtensions(MSystem::SXMLDocument* element, S3DModelBuffer* model);

  // The written index of each of the model's meshes, -1 for one left out.
  static void MapWrittenMeshes(S3DModelBuffer* model, MSystem::SArray<int32_t>& map);
  // The file name stem of a texture name (see above).
  static MSystem::SString MakeFileStem(const char16_t* name);

  const MSystem::SString& GetImageMimeType() const { return m_strMimeType; }
  const MSystem::SString& GetImageExtension() const { return m_strExtension; }

 private:
  MSystem::SString m_strMimeType{u"image/x-zri"};
  MSystem::SString m_strExtension{u".zri"};
  uint32_t m_encoderWords[2] = {0, 0};
};

}  // namespace MirelGL
