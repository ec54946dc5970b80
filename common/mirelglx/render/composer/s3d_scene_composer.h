// MirelGL::S3DSceneComposer: the scene composer and the scope of every class
// of the composition layer (values, sequencers, creators, properties,
// serializers, compositions, resources).
//
// The nested classes are declared here and defined in their own headers
// (s3d_composer_*.h), so a header names only what it uses. Of the
// composer's own members only what the item and controller elements read
// is here so far: creation by keyword, the error output and the styles;
// the rest joins this body when the composer itself is built.
#pragma once
#include <cstdint>

#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_xml_document.h"

namespace MSystem {
class SFileInterface;
}

namespace MirelGL {

class S3DCompositionManager;

class S3DSceneComposer : public MSystem::SObject {
 public:
  class Parameter;
  class Sequencer;
  class ScalarSequencer;
  class IntegerSequencer;
  class BooleanSequencer;
  class VectorSequencer;
  class VectorXSequencer;
  class MatrixSequencer;
  class RotationSequencer;
  class CommandSequencer;
  class PoseSequencer;
  class ItemCreator;
  class ZSLItemCreator;
  class ParameterProperty;
  class TypedValue;
  class ResourceAssets;
  class ResourceContainer;
  class ResourceProcedure;
  class ImageRsrcProcedure;
  class UserShader;
  class DGLSubManager;
  class Controller;
  class ItemSerializer;
  class CommonSerializer;
  class ItemCommonSerializer;
  class ItemBasicSerializer;
  class SpaceSerializer;
  class CompositionInfo;
  class Composition;
  class ImportEntry;
  struct ImageAssetOptions;
  struct SoundAssetOptions;
  class ArchiveExportList;

  S3DSceneComposer();
  S3DSceneComposer(const S3DSceneComposer&) = delete;
  S3DSceneComposer& operator=(const S3DSceneComposer&) = delete;
  ~S3DSceneComposer() override;

  // A new object of the keyword, or null. The keyword registries of the
  // composition manager answer these; until they exist the base makes
  // nothing and a subclass supplies its own table.
  virtual ItemSerializer* CreateItem(const char16_t* keyword);
  virtual Controller* CreateController(const char16_t* keyword);
  // Every warning and error of the composer and its items; the base writes
  // nothing.
  virtual void OutputError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text);
  // The file a document names, opened (the caller deletes it), or null;
  // the base opens nothing until the composer's search order is built.
  virtual MSystem::SFileInterface* OpenAssetFile(const char16_t* path);

  // The manager the composer was made for (not owned); null until the
  // manager makes composers.
  S3DCompositionManager* GetCompositionManager() const { return m_pManager; }
  void SetCompositionManager(S3DCompositionManager* manager) { m_pManager = manager; }

  // Units of use held by the manager's cache and its importers; a new
  // composer holds one (its maker's).
  int32_t GetUseCount() const { return m_useCount; }
  int32_t AddUse() { return ++m_useCount; }
  int32_t DropUse() { return --m_useCount; }

  // Named style elements (owned), looked up by an item's "ref_style".
  MSystem::SXMLDocument* FindStyle(const char16_t* name) const { return m_styles.Find(name); }
  void SetStyle(const char16_t* name, MSystem::SXMLDocument* element) { m_styles.SetAt(name, element); }
  uint32_t GetStyleCount() const { return m_styles.GetLength(); }

  // Base folder of relative asset and import paths (backslashes).
  const MSystem::SString& GetAssetsBaseDir() const { return m_assetsBaseDir; }
  void SetAssetsBaseDir(const char16_t* folder);

  // ---- Asset loading (s3d_scene_composer_asset_loading.cpp) ----
  // Every child of an assets element into store, then the procedure
  // passes; 0 when every element loaded, else the last failure.
  virtual int32_t ReadAssets(ResourceAssets& store, MSystem::SXMLDocument& assets, const char16_t* prefix);
  // One asset element: "id", "src" (against the base folder), "path"
  // (after prefix), child "options".
  virtual int32_t ReadAssetElement(ResourceAssets& store, MSystem::SXMLDocument& element, const char16_t* prefix);
  // The assets section of another document; 1 when it cannot be opened or
  // has no scene or assets element.
  virtual int32_t ImportAssets(ResourceAssets& store, const char16_t* path);
  virtual int32_t LoadAsset(ResourceAssets& store, const char16_t* kind, const char16_t* name, const char16_t* source,
                            const char16_t* path, MSystem::SXMLDocument* options);
  // A container holding object (owned by a new holder) under name, with a
  // procedure when options name one ("proc_id"). 0.
  virtual int32_t AddResource(ResourceAssets& store, const char16_t* name, ZSLObject* object, const char16_t* kind,
                              const char16_t* source, const char16_t* path, MSystem::SXMLDocument* options);
  // An object-less container run by procedure (taken), run once at once;
  // 1 when the container is not found after insertion.
  virtual int32_t AddProcedureResource(ResourceAssets& store, const char16_t* name, ResourceProcedure* procedure,
                                       const char16_t* kind, const char16_t* path, MSystem::SXMLDocument* options);
  // The object of one asset (the caller owns it), or null; failures are
  // reported through OutputError.
  virtual ZSLObject* LoadAssetObject(ResourceAssets& store, const char16_t* kind, const char16_t* name,
                                     const char16_t* source, MSystem::SXMLDocument* options);
#define QUILLON_COMPOSER_ASSET_LOADER(loader)                                                                    \
  virtual ZSLObject* loader(ResourceAssets& store, const char16_t* kind, const char16_t* name, const char16_t* source, \
                            MSystem::SXMLDocument* options)
  QUILLON_COMPOSER_ASSET_LOADER(LoadModelAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadImageAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadAudioAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadMovieAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadPoseLibraryAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadMaterialLibraryAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadShaderAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadFormAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadKavrenScriptAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadDravinScriptAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadBinaryAsset);
  QUILLON_COMPOSER_ASSET_LOADER(LoadVantorScriptAsset);
  QUILLON_COMPOSER_ASSET_LOADER(OnUnknownAssetKind);
#undef QUILLON_COMPOSER_ASSET_LOADER
  // Pending procedures run at most this many rounds after the first.
  static constexpr int kProcedureRounds = 10;

 private:
  MSystem::SString m_assetsBaseDir;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_styles;
  S3DCompositionManager* m_pManager = nullptr;
  int32_t m_useCount = 1;
};

}  // namespace MirelGL
