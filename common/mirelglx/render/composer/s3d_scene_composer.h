// MirelGL::S3DSceneComposer: one composition document in memory, and the
// scope of every class of the composition layer (values, sequencers,
// creators, properties, serializers, compositions, resources).
//
// The nested classes are declared here and defined in their own headers
// (s3d_composer_*.h), so a header names only what it uses.
//
// Rules that hold throughout:
// - A composer belongs to one manager (not owned), which made it and whose
//   cache holds the composers it imports; its use count is the number of
//   holders in that cache (1 at construction, its maker's).
// - The asset store is the composer's own (made with it, its back pointer
//   set to it); imports, styles and compositions are owned tables.
// - The current source is set only while a document is read and restored
//   afterwards; the file is pushed as an include source of the manager's
//   Kavren machine for that time.
// - Files: loading and the search for asset files in
//   s3d_scene_composer.cpp, the document reader and writer in
//   s3d_scene_composer_document.cpp, asset loading in
//   s3d_scene_composer_assets.cpp, archive export in
//   s3d_scene_composer_export.cpp.
#pragma once
#include <vector>
#include <cstdint>
#include <string>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_xml_document.h"

namespace MSystem {
class SFileInterface;
}
namespace Kavren {
class KSContext;
}

namespace MirelGL {

class S3DCompositionManager;
class S3DRenderContext;
class S3DRenderDevice;

class S3DSceneComposer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DSceneComposer, MSystem::SObject)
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
  class ResourcePlugin;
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
  template <class SceneItem>
  class SceneItemSerializer;
  class LightSerializer;
  class CameraSerializer;
  class ModelSerializer;
  class ColliderController;
  class CompositionInfo;
  class Composition;
  // An editing application's services (s3d_composer_edit_host.h).
  class EditHost;
  class ImportEntry;
  // The archive entries an export collects (s3d_scene_composer_document.h).
  class ExportList;
  // Options of image and sound assets (s3d_scene_composer_assets.h).
  struct ImageAssetOptions;
  struct SoundAssetOptions;

  // The document entry of a composition archive.
  static constexpr const char16_t* kArchiveDocumentEntry = u"__default.xmlprs";
  // Open modes of the file layer: read, and create for writing.
  static constexpr uint32_t kOpenRead = 18;
  static constexpr uint32_t kOpenCreate = 133;

  explicit S3DSceneComposer(S3DCompositionManager* manager = nullptr);
  S3DSceneComposer(const S3DSceneComposer&) = delete;
  S3DSceneComposer& operator=(const S3DSceneComposer&) = delete;
  ~S3DSceneComposer() override;

  // ---- Loading and saving; 0 on success. ----
  // 1 when the path does not open.
  virtual int32_t LoadComposeFile(const char16_t* path);
  // A Kolmo archive (its "__default.xmlprs") or an XML document; directory
  // is the file's folder (null: none). A parse error gives its code.
  virtual int32_t LoadComposition(MSystem::SFileInterface* file, const char16_t* directory);
  // 1 when the document has no "scene" root.
  virtual int32_t ReadComposition(MSystem::SXMLDocument& document, const char16_t* directory);
  virtual int32_t SaveComposeFile(const char16_t* path);
  // The document and its asset files in one archive: 0 done, 1 failed,
  // 2 written with files missing.
  virtual int32_t ExportComposeArchive(const char16_t* path);
  virtual int32_t SaveComposition(MSystem::SFileInterface* file, const char16_t* directory);
  // Fills document; exportList (null for a plain save) collects the files
  // an archive must carry, and export paths are made archive-relative.
  virtual int32_t WriteComposition(MSystem::SXMLDocument& document, const char16_t* directory,
                                   ExportList* exportList);
  // Empties assets, styles, compositions and imports.
  virtual void ClearComposition();
  // A new composition of definition under parent, or null when the
  // definition is already on parent's chain.
  virtual Composition* CreateComposition(CompositionInfo* definition, Composition* parent, uint32_t flags);
  virtual int32_t AddNamedResource(const char16_t* name, ZSLObject* object, const char16_t* type,
                                   const char16_t* sourcePath, const char16_t* resourcePath,
                                   const MSystem::SXMLDocument* options);
  // ---- Assets (s3d_scene_composer_assets.cpp, but for the element
  // writer of the document's). ----
  virtual int32_t AddProcedureResource(const char16_t* name, ResourceProcedure* procedure, const char16_t* type,
                                       const char16_t* resourcePath, const MSystem::SXMLDocument* options);
  // One asset element of the document writer (s3d_scene_composer_document.cpp).
  virtual void WriteAssetElement(MSystem::SXMLDocument& element, const char16_t* name,
                                 ResourceContainer& container, ExportList* exportList);
  // Reads the "assets" section of a document into store; the document
  // reader calls it last, after imports, styles and compositions.
  virtual int32_t ReadAssets(ResourceAssets& store, const MSystem::SXMLDocument& assets, const char16_t* prefix);
  virtual int32_t ImportAssets(ResourceAssets& store, const char16_t* path);
  virtual int32_t LoadAsset(ResourceAssets& store, const char16_t* type, const char16_t* name,
                            const char16_t* sourcePath, const char16_t* resourcePath,
                            const MSystem::SXMLDocument* options);
  virtual int32_t ReadAssetElement(ResourceAssets& store, const MSystem::SXMLDocument& element,
                                   const char16_t* prefix);
  virtual int32_t AddResource(ResourceAssets& store, const char16_t* name, ZSLObject* object, const char16_t* type,
                              const char16_t* sourcePath, const char16_t* resourcePath,
                              const MSystem::SXMLDocument* options);
  virtual ZSLObject* LoadAssetObject(ResourceAssets& store, const char16_t* type, const char16_t* name,
                                     const char16_t* sourcePath, const MSystem::SXMLDocument* options);
#define QUILLON_COMPOSER_ASSET_LOADER(Name)                                                               \
  virtual ZSLObject* Name(ResourceAssets& store, const char16_t* type, const char16_t* name, \
                          const char16_t* sourcePath, const MSystem::SXMLDocument* options)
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
  // Pending procedures of an assets section run at most this many rounds
  // after the first.
  static constexpr int kProcedureRounds = 10;

  // ---- Creation and output. ----
  // A new composer of the same manager (null without one).
  virtual S3DSceneComposer* CreateComposer();
  // The file a document names, opened (the caller deletes it), or null:
  // inside the current source, under the base folder, as given, then the
  // bare file name inside the current source and as given.
  virtual MSystem::SFileInterface* OpenAssetFile(const char16_t* path);
  // A new object of the keyword through the manager's registries, with
  // this composer current on the thread meanwhile; null when none.
  virtual ItemSerializer* CreateItem(const char16_t* keyword);
  virtual Controller* CreateController(const char16_t* keyword);
  // Kept for its place; answers 0.
  virtual intptr_t ReservedQuery();
  // Every warning and error of the composer, its loaders and its items,
  // formatted as "file(line):error:message" (or "error:message") and
  // ">>text" to the debug trace hook.
  virtual void OutputError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text);
  // The multibyte lines OutputError hands to the hook.
  static std::string FormatErrorLines(const char16_t* message, const char16_t* file, int32_t line,
                                      const char16_t* text);
  virtual void OutputLog(const char16_t* text);
  // Reports a Kavren context's pending exception through OutputError.
  virtual void ReportScriptError(Kavren::KSContext* context);
  // A script error of a message (a Vantor compiler's line, a script
  // exception's text) at file (null: none), line and column, through
  // OutputError (whose lines have no column). Declared after every slot
  // above, so their order stays.
  virtual void ReportScriptError(const char16_t* message, const char16_t* file, int32_t line, int32_t column);

  // ---- Composition definitions (owned, keyed by id). ----
  // The definition of name here; with searchImports, else the first in an
  // imported composer's own table (one level); null when none.
  CompositionInfo* FindComposition(const char16_t* name, bool searchImports = true) const;
  uint32_t GetCompositionCount() const { return m_compositions.GetLength(); }
  CompositionInfo* GetCompositionAt(uint32_t index) const;
  const MSystem::SStrSortElement* GetCompositionEntryAt(uint32_t index) const;
  int32_t IndexOfComposition(const CompositionInfo* definition) const;
  void AddComposition(const char16_t* name, CompositionInfo* definition);
  void RemoveComposition(const char16_t* name);
  // New copies of the ids appended, then with includeImports those of each
  // imported composer (one level).
  void EnumCompositionNames(MSystem::SObjectArray<MSystem::SString>& names, bool includeImports) const;

  // ---- Imports ----
  // Resolves src against the base folder and loads it through the
  // manager's cache; the entry stays even when that fails (1).
  int32_t AddImport(const char16_t* src);
  int32_t ReloadImports();
  uint32_t GetImportCount() const { return m_imports.GetLength(); }
  ImportEntry* GetImportAt(uint32_t index) const { return index < GetImportCount() ? m_imports.GetAt(index) : nullptr; }
  void RemoveImport(uint32_t index);

  MSystem::SFileInterface* GetCurrentSource() const { return m_pCurrentSource; }
  void SetCurrentSource(MSystem::SFileInterface* file) { m_pCurrentSource = file; }
  const MSystem::SString& GetAssetsBaseDir() const { return m_strAssetsBaseDir; }
  void SetAssetsBaseDir(const char16_t* folder);

  // The composer's own store (made with it; a composer whose store could
  // not be made reads and writes no assets).
  ResourceAssets& GetAssets() const { return *m_pAssets; }
  bool HasAssets() const { return m_pAssets != nullptr; }

  // Uploads images, model textures and render buffers and builds user
  // shaders for context; flags bit 0 does the imported composers first.
  int32_t PrepareRenderResources(S3DRenderContext* context, uint32_t flags);
  // The mirror for device (shaders left alone); imports after, with bit 0.
  int32_t ReleaseRenderResources(S3DRenderDevice* device, uint32_t flags);
  // Recompiles the Kavren script assets (those without procedure); all
  // false recurses only into imports of another manager.
  void RunScriptResources(bool all);

  // The manager the composer was made for (not owned), or null.
  S3DCompositionManager* GetCompositionManager() const { return m_pManager; }
  void SetCompositionManager(S3DCompositionManager* manager) { m_pManager = manager; }

  int32_t GetUseCount() const { return m_useCount; }
  int32_t AddUse() { return ++m_useCount; }
  int32_t DropUse() { return --m_useCount; }

  // Named style elements (owned), looked up by an item's "ref_style".
  MSystem::SXMLDocument* FindStyle(const char16_t* name) const { return m_styles.Find(name); }
  void SetStyle(const char16_t* name, MSystem::SXMLDocument* element) { m_styles.SetAt(name, element); }
  uint32_t GetStyleCount() const { return m_styles.GetLength(); }

  // The composer that compiles or runs script code (or creates an item or
  // controller) on the calling thread, or null.
  static S3DSceneComposer* GetCurrentComposer();
  // The calling thread's current composer becomes composer; the previous
  // one is answered (CurrentComposerGuard restores it).
  static S3DSceneComposer* ExchangeCurrentComposer(S3DSceneComposer* composer);

  // The folder part of path (up to the last separator, without it); a
  // folder that is a single separator is empty.
  static MSystem::SString DirectoryOf(const char16_t* path);
  // Opens path through the settings object, the URL opener, then a plain
  // file (the file layer's chain); null when none opens it.
  static MSystem::SFileInterface* OpenThroughChain(const char16_t* path, uint32_t mode);

 private:
  // A walk over imports: the depth here and every composer visited so far.
  // A walk visits each composer once (imports reloaded later may form a
  // loop, and several imports may share one composer) and goes at most
  // SceneLimits::kMaxImportDepth deep.
  struct ImportWalk {
    const S3DSceneComposer* composer;
    const ImportWalk* up;
    int depth;
    std::vector<const S3DSceneComposer*>* seen;
    bool Has(const S3DSceneComposer* c) const {
      for (const S3DSceneComposer* s : *seen)
        if (s == c) return true;
      return false;
    }
  };
  // The imported composers that here's walk may visit next, in order.
  template <class Visit>
  void ForEachImportOnWalk(const ImportWalk& here, Visit&& visit) const;
  void PrepareOnWalk(S3DRenderContext* context, uint32_t flags, const ImportWalk* up);
  void ReleaseOnWalk(S3DRenderDevice* device, uint32_t flags, const ImportWalk* up);
  void RunScriptsOnWalk(bool all, const ImportWalk* up);
  int32_t LoadFromArchive(MSystem::SFileInterface* file, bool* isArchive);
  int32_t ParseAndRead(MSystem::SFileInterface* source, MSystem::SInputStream& stream, const char16_t* name,
                       const char16_t* directory);
  void LinkImport(ImportEntry& entry);
  void UnlinkImport(ImportEntry& entry);

  S3DCompositionManager* m_pManager;
  int32_t m_useCount = 1;
  MSystem::SObjectArray<ImportEntry> m_imports;
  ResourceAssets* m_pAssets;  // owned; a pointer since its class is defined after this one
  MSystem::SFileInterface* m_pCurrentSource = nullptr;
  MSystem::SString m_strAssetsBaseDir;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_styles;
  MSystem::SStrSortObjectArray<CompositionInfo> m_compositions;
};

// Editors set a property's value from text by its type code.
class S3DCompositionEditorInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DCompositionEditorInterface, ZSLObject)
 public:
  // Parses text by type (0 and 4 a 3x3 matrix, 6 a scalar, 7 an integer,
  // 8 a boolean, 9-12 the text, 13 sixteen reals, 14 four, 15 two, others
  // a vector) and hands it to the matching setter; false for a type above
  // 15 or text that does not parse.
  bool SetParameterText(uint32_t index, uint32_t type, const char16_t* text);
  // The timeline frame the editor edits at; false when it has none (the
  // items' editing commands then do nothing).
  virtual bool GetEditFrame(int32_t& frame);
  // An undoable step around the changes an editing command makes, named by
  // its label; every Begin is followed by one End.
  virtual void BeginEditStep(const char16_t* label);
  virtual void EndEditStep();

 protected:
  ~S3DCompositionEditorInterface() override = default;
  virtual void SetMatrixParameter(uint32_t index, const S3DMatrix& value) = 0;
  virtual void SetScalarParameter(uint32_t index, double value) = 0;
  virtual void SetIntegerParameter(uint32_t index, int32_t value) = 0;
  virtual void SetBooleanParameter(uint32_t index, bool value) = 0;
  virtual void SetTextParameter(uint32_t index, const char16_t* value) = 0;
  virtual void SetRealsParameter(uint32_t index, const double* values, uint32_t count) = 0;
  virtual void SetVectorParameter(uint32_t index, const S3DVector& value) = 0;
};

}  // namespace MirelGL
