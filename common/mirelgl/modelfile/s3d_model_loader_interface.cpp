// The model loader and saver interfaces and the loader registry.
#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"

#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "system/s_string.h"

namespace MirelGL {

// Turns a file extension or MIME type into a new model reader. A lookup scans the static registry
// for the first matching row, and that row's kind selects the class to construct; text that
// matches no row ends in null. A path must first go through GetPathExtension, because the lookups
// compare whole strings. The base classes' default answers are defined here too.
ZSL_IMPLEMENT_NAMED_CLASS(S3DModelLoaderInterface, "MirelGL::S3DModelLoaderInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DModelSaverInterface, "MirelGL::S3DModelSaverInterface")

// The glTF binary MIME type is spelled as stored files and callers know it.
const S3DModelLoaderInterface::RegistryRow S3DModelLoaderInterface::registry[registryRowCount] = {
    {0, {u"mdfx", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, u"application/x-mdfx"},
    {1, {u"xmlmdf", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, u"application/x-xmlmdf"},
    {2, {u"mdf", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, u"application/x-mdf"},
    {3, {u"glb", u"vrm", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, u"modle/gltf+binary"},
};

// The registry lookups never ask this, so a loader that leaves the default in place can still be
// created by extension.
bool S3DModelLoaderInterface::IsSupportedExtension(const char16_t*) const { return false; }
bool S3DModelLoaderInterface::IsSupportedMimeType(const char16_t*) const { return false; }
// A literal, so the pointer is never null and outlives the loader.
const char16_t* S3DModelLoaderInterface::GetFailureReason() const { return u""; }

// Kinds whose reader is not part of this build give null, which the
// callers take as no match.
S3DModelLoaderInterface* S3DModelLoaderInterface::CreateLoader(int32_t kind) {
  switch (kind) {
    case 0:
      return new S3DStdModelLoader;
    case 1:
      return new S3DStdXMLModelLoader;
    case 2:
      return new S3DModelMDFLoader;
    case 3:
      return new S3DModelGLTFImporter;
    default:
      return nullptr;
  }
}

int32_t S3DModelLoaderInterface::FindRowByExtension(const char16_t* extension) {
  if (!extension) return -1;
  for (uint32_t row = 0; row < registryRowCount; ++row) {
    for (const char16_t* text : registry[row].extensions) {
      // Unused slots are null and come last, so the first null ends this row's list; a row with
      // all eight filled would end with the array.
      if (!text) break;
      if (MSystem::SString::CompareTextNoCase(extension, text) == 0) return static_cast<int32_t>(row);
    }
  }
  return -1;
}

int32_t S3DModelLoaderInterface::FindRowByMimeType(const char16_t* mimeType) {
  if (!mimeType) return -1;
  for (uint32_t row = 0; row < registryRowCount; ++row) {
    if (MSystem::SString::CompareTextNoCase(mimeType, registry[row].mimeType) == 0) return static_cast<int32_t>(row);
  }
  return -1;
}

S3DModelLoaderInterface* S3DModelLoaderInterface::CreateLoaderByExtension(const char16_t* extension) {
  int32_t row = FindRowByExtension(extension);
  // FindRow gives a row index, not a kind, so the kind is read from the row; the test for -1 must
  // come before the indexing.
  return row < 0 ? nullptr : CreateLoader(registry[row].kind);
}

S3DModelLoaderInterface* S3DModelLoaderInterface::CreateLoaderByMimeType(const char16_t* mimeType) {
  int32_t row = FindRowByMimeType(mimeType);
  return row < 0 ? nullptr : CreateLoader(registry[row].kind);
}

const char16_t* S3DModelLoaderInterface::GetPathExtension(const char16_t* path) {
  if (!path) return nullptr;
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/') {
      // A dot seen so far belonged to a folder: "a.b/c" ends with null, while "a.b/c.tar.glb"
      // gives "glb".
      dot = nullptr;
    } else if (*p == u'.') {
      dot = p;
    }
  }
  // A trailing dot, as in "model.", gives an empty string rather than null; it matches no registry
  // row.
  return dot ? dot + 1 : nullptr;
}

bool S3DModelSaverInterface::IsSupportedMimeType(const char16_t*) const { return false; }

int32_t S3DModelSaverInterface::SetImageFormat(const char16_t*, const char16_t*, const uint32_t*) { return -1; }

}  // namespace MirelGL
