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
  template <class SceneItem>
  class SceneItemSerializer;
  class LightSerializer;
  class CameraSerializer;
  class ModelSerializer;
  class ColliderController;
  class CompositionInfo;
  class Composition;
  class ImportEntry;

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

  // The composer's asset store; the base has none (null) until the
  // composer embeds its own.
  virtual ResourceAssets* GetAssets();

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

 private:
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_styles;
  S3DCompositionManager* m_pManager = nullptr;
  int32_t m_useCount = 1;
};

}  // namespace MirelGL
