// The composer's asset loading: the "assets" section, one element, one
// asset and its kind's loader. Until the loaders are built every kind loads
// nothing, and a resource is stored as it is handed in.
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

using MSystem::SXMLDocument;

int32_t S3DSceneComposer::AddProcedureResource(const char16_t*, ResourceProcedure* procedure, const char16_t*,
                                               const char16_t*, const SXMLDocument*) {
  delete procedure;
  return 1;
}

int32_t S3DSceneComposer::ReadAssets(ResourceAssets&, const SXMLDocument&, const char16_t*) { return 0; }
int32_t S3DSceneComposer::ImportAssets(ResourceAssets&, const char16_t*) { return 1; }
int32_t S3DSceneComposer::LoadAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t*,
                                    const char16_t*, const SXMLDocument*) {
  return 1;
}
int32_t S3DSceneComposer::ReadAssetElement(ResourceAssets&, const SXMLDocument&, const char16_t*) { return 1; }

int32_t S3DSceneComposer::AddResource(ResourceAssets& store, const char16_t* name, ZSLObject* object,
                                      const char16_t* type, const char16_t* sourcePath, const char16_t* resourcePath,
                                      const SXMLDocument* options) {
  store.AddResource(name, object, type, sourcePath, resourcePath, options);
  return 0;
}

ZSLObject* S3DSceneComposer::LoadAssetObject(ResourceAssets&, const char16_t*, const char16_t*, const char16_t*,
                                             const SXMLDocument*) {
  return nullptr;
}

#define QUILLON_COMPOSER_NO_LOADER(Name)                                                                \
  ZSLObject* S3DSceneComposer::Name(ResourceAssets&, const char16_t*, const char16_t*, const char16_t*, \
                                    const SXMLDocument*) {                                              \
    return nullptr;                                                                                     \
  }
QUILLON_COMPOSER_NO_LOADER(LoadModelAsset)
QUILLON_COMPOSER_NO_LOADER(LoadImageAsset)
QUILLON_COMPOSER_NO_LOADER(LoadAudioAsset)
QUILLON_COMPOSER_NO_LOADER(LoadMovieAsset)
QUILLON_COMPOSER_NO_LOADER(LoadPoseLibraryAsset)
QUILLON_COMPOSER_NO_LOADER(LoadMaterialLibraryAsset)
QUILLON_COMPOSER_NO_LOADER(LoadShaderAsset)
QUILLON_COMPOSER_NO_LOADER(LoadFormAsset)
QUILLON_COMPOSER_NO_LOADER(LoadKavrenScriptAsset)
QUILLON_COMPOSER_NO_LOADER(LoadDravinScriptAsset)
QUILLON_COMPOSER_NO_LOADER(LoadBinaryAsset)
QUILLON_COMPOSER_NO_LOADER(LoadVantorScriptAsset)
QUILLON_COMPOSER_NO_LOADER(OnUnknownAssetKind)
#undef QUILLON_COMPOSER_NO_LOADER

}  // namespace MirelGL
