// MirelGL::S3DCompositionManager: the factory and shared context of the
// composers of an application.
//
// The keyword registries stand here with the composer cache's two hooks
// that import entries use; the script machines, the plug-ins and the cache
// itself join this body when the manager is built. The base caches nothing:
// it gives no composer and finds none to release.
//
// Registries: keyword (exact) -> owned creator; registering a keyword again
// replaces (and deletes) its creator in place. A creation runs with the
// calling thread's current manager set to this one, restored afterwards
// even when the creator throws, and keeps only an object of the expected
// class (anything else is deleted).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_file_interface.h"

namespace MirelGL {

class S3DCompositionManager : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DCompositionManager, MSystem::SObject)
 public:
  using ItemCreator = S3DSceneComposer::ItemCreator;
  using Registration = S3DSceneComposer::ZSLItemCreator::Registration;

  // Registers the built-in classes that exist so far (items "space",
  // "light", "camera", "model"; controller "collider_controller").
  S3DCompositionManager();
  S3DCompositionManager(const S3DCompositionManager&) = delete;
  S3DCompositionManager& operator=(const S3DCompositionManager&) = delete;
  ~S3DCompositionManager() override;

  // The manager whose cache is searched after this one's (not owned).
  void SetParentManager(S3DCompositionManager* parent) { m_pParent = parent; }
  S3DCompositionManager* GetParentManager() const { return m_pParent; }

  // The cache key of a path: its file-name part (after the last '\\' or
  // '/'), ASCII letters lower-cased.
  static MSystem::SString CacheKeyOf(const char16_t* path);
  // This manager's cached composer of path's key, or null.
  S3DSceneComposer* FindCachedComposer(const char16_t* path) const;
  // Inserts composer under path's key (the cache takes the caller's unit
  // of use) and answers false; a key already present inserts nothing,
  // takes one unit off composer and answers true.
  bool AddCachedComposer(const char16_t* path, S3DSceneComposer* composer);
  uint32_t GetCachedComposerCount() const { return m_cache.GetLength(); }

  // The cached composer of the document at path, with one use more for the
  // caller; file, when given, is the document already opened (the caller
  // keeps it). Null when it cannot be loaded.
  virtual S3DSceneComposer* LoadImportedComposer(const char16_t* path, MSystem::SFileInterface* file);
  // Gives one use back to the cache of this manager or an ancestor holding
  // composer (deleted when its count falls to 0); 0 when one did, else 1.
  virtual int32_t ReleaseImportedComposer(S3DSceneComposer* composer);

  // The registries own the creators (a null creator or keyword is refused).
  virtual void RegisterItemCreator(const char16_t* keyword, ItemCreator* creator);
  virtual void RegisterControllerCreator(const char16_t* keyword, ItemCreator* creator);
  virtual void RegisterProcedureCreator(const char16_t* keyword, ItemCreator* creator);
  virtual void RegisterItemClass(const Registration& row);
  virtual void RegisterControllerClass(const Registration& row);
  virtual void RegisterProcedureClass(const Registration& row);
  virtual S3DSceneComposer::ItemSerializer* CreateItem(const char16_t* keyword);
  virtual S3DSceneComposer::Controller* CreateController(const char16_t* keyword);
  virtual S3DSceneComposer::ResourceProcedure* CreateResourceProcedure(const char16_t* keyword);

  ItemCreator* FindItemCreator(const char16_t* keyword) const { return Find(m_items, keyword); }
  ItemCreator* FindControllerCreator(const char16_t* keyword) const { return Find(m_controllers, keyword); }
  ItemCreator* FindProcedureCreator(const char16_t* keyword) const { return Find(m_procedures, keyword); }
  uint32_t GetItemKeywordCount() const { return m_items.GetLength(); }

  // The scene context (128 bytes) of a started scene. Plug-ins, told at
  // start and end, join with the plug-in list.
  static constexpr size_t kSceneContextSize = 128;
  void StartScene(const void* context);
  void EndScene();
  // Copies the context out when a scene is started; answers whether one is.
  bool GetSceneContext(void* out) const;

  // The manager whose creation runs on the calling thread, or null.
  static S3DCompositionManager* GetCurrentManager();

 private:
  using Registry = MSystem::SStrSortObjectArray<ItemCreator>;
  static ItemCreator* Find(const Registry& registry, const char16_t* keyword) {
    return keyword ? registry.Find(keyword) : nullptr;
  }
  static void Register(Registry& registry, const char16_t* keyword, ItemCreator* creator);
  // The creator's object with this manager current; null when none.
  ZSLObject* CreateWith(ItemCreator* creator, bool rawClass);

  MSystem::SStrSortObjectArray<S3DSceneComposer> m_cache;
  S3DCompositionManager* m_pParent = nullptr;
  uint8_t m_sceneContext[kSceneContextSize] = {};
  bool m_sceneStarted = false;
  Registry m_items;
  Registry m_controllers;
  Registry m_procedures;
};

}  // namespace MirelGL
