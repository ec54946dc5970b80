// MirelGL::S3DSceneComposer::ResourceAssets: the composer's asset store.
//
// Invariants: the own table is sorted by name (UTF-16 units, case-
// sensitive) and owns its containers; imports are other composers' stores
// (not owned), searched after the own table in order. Adding a resource
// wires its object into the store's libraries (an image becomes a texture,
// pose and material libraries become referenced libraries, a model lends
// its libraries and takes the store's pose library as parent); removing or
// replacing it undoes that first.
//
// Walks over imports never visit a store twice (a store importing itself,
// directly or through others, or imported along several ways, is walked
// once) and go at most SceneLimits::kMaxImportDepth stores deep.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_str_sort_object_array.h"

namespace MSystem {
class SByteBuffer;
}

namespace MirelGL {

class S3DModelBuffer;
class MGLImageObject;
class MGLAudioPlayer;
class MGLMediaPlayer;
class MGLBasicFormParser;

class S3DSceneComposer::ResourceAssets : public ZSLObject {
  ZSL_DECLARE_CLASS(ResourceAssets, ZSLObject)
 public:
  ResourceAssets();
  ResourceAssets(const ResourceAssets&) = delete;
  ResourceAssets& operator=(const ResourceAssets&) = delete;
  ~ResourceAssets() override;

  // ---- Look-ups: own table, then the imports in order. ----
  virtual S3DModelBuffer* GetModel(const char16_t* name);
  virtual MGLImageObject* GetImage(const char16_t* name);
  virtual MGLAudioPlayer* GetAudio(const char16_t* name);
  virtual MGLMediaPlayer* GetMovie(const char16_t* name);
  virtual S3DModelPoseLibrary* GetPoseLibrary(const char16_t* name);
  virtual S3DMaterialLibrary* GetMaterialLibrary(const char16_t* name);
  virtual UserShader* GetShader(const char16_t* name);
  virtual MGLBasicFormParser* GetForm(const char16_t* name);
  virtual MSystem::SByteBuffer* GetBinary(const char16_t* name);
  virtual ResourceContainer* FindResource(const char16_t* name);
  virtual const MSystem::SString* FindNameOfContainer(const ResourceContainer* container);
  virtual const MSystem::SString* FindNameOfObject(ZSLObject* object);

  // The first own entry at or after from whose source path equals path
  // ignoring ASCII case; -1 when none.
  int32_t FindBySourcePath(const char16_t* path, int32_t from = 0) const;
  uint32_t GetResourceCount() const { return m_entries.GetLength(); }
  ResourceContainer* GetResourceAt(uint32_t i) const { return i < GetResourceCount() ? m_entries.GetValueAt(i) : nullptr; }
  const MSystem::SString* GetResourceNameAt(uint32_t i) const {
    return i < GetResourceCount() ? &m_entries.GetTagAt(i) : nullptr;
  }

  // The scenario layer's module manager of this store, made through the
  // hooks that layer sets at its start-up; without them a store has none
  // (scenario assets are then reported as not available).
  struct SubManagerHooks {
    DGLSubManager* (*make)(ResourceAssets* store);
    void (*release)(DGLSubManager* manager);
    // The module of a "script_dravin" asset (a module pointer the store
    // owns), or null when the module cannot be prepared.
    ZSLObject* (*loadModule)(DGLSubManager* manager, const char16_t* path);
  };
  static void SetSubManagerHooks(const SubManagerHooks* hooks);
  // Made on first use, once per store; null without hooks.
  DGLSubManager* GetModuleManager();
  // The scenario module at path through the module manager, or null: no
  // manager, or it could not prepare the module.
  ZSLObject* LoadScenarioModule(const char16_t* path);

  S3DModelPoseLibrary& GetStorePoseLibrary() { return m_poses; }
  S3DTextureLibrary& GetStoreTextureLibrary() { return m_textures; }
  S3DMaterialLibrary& GetStoreMaterialLibrary() { return m_materials; }
  void SetComposer(S3DSceneComposer* composer) { m_pComposer = composer; }
  S3DSceneComposer* GetComposer() const { return m_pComposer; }

  // ---- Changes of the own table; 0 done, 1 not found. ----
  // A container holding object (owned by a new holder) under name; an
  // entry of that name is replaced (its container deleted).
  int32_t AddResource(const char16_t* name, ZSLObject* object, const char16_t* type, const char16_t* sourcePath,
                      const char16_t* resourcePath, const MSystem::SXMLDocument* options);
  // The same without object and source path (procedure resources).
  int32_t AddEmptyResource(const char16_t* name, const char16_t* type, const char16_t* resourcePath,
                           const MSystem::SXMLDocument* options);
  int32_t RemoveResource(const char16_t* name);
  // 1 when no own entry holds container. Another resource of newName is
  // removed first, as AddResource replaces one.
  int32_t RenameResource(const char16_t* newName, ResourceContainer* container);
  // OnResourceRemoved(name, old object), a new holder owning object,
  // OnResourceAdded(name, object). 1 (object not taken) when no own entry
  // holds container.
  virtual int32_t ReplaceResourceObject(ResourceContainer* container, ZSLObject* object);
  // Characters below 128 other than [0-9A-Za-z.@_] become '_'; a name
  // taken by an own entry gets the first free "title<n>.ext".
  void MakeUniqueName(MSystem::SString& name) const;
  // Deletes every entry and the attachment, empties the imports and the
  // three libraries.
  void Clear();

  // ---- Imports ----
  void AddImport(ResourceAssets* store);
  void RemoveImport(ResourceAssets* store);
  void DetachAllImports();
  uint32_t GetImportCount() const { return m_imports.GetLength(); }

  // ---- Enumerations: new copies appended to names. ----
  void EnumNamesOfClass(MSystem::SObjectArray<MSystem::SString>& names, const ZSLRuntimeClass* rc);
  void EnumNamesOfType(MSystem::SObjectArray<MSystem::SString>& names, int32_t typeIndex);
  void EnumTextureNames(MSystem::SObjectArray<MSystem::SString>& names);
  void EnumMaterialNames(MSystem::SObjectArray<MSystem::SString>& names);
  // Materials take their textures from the store's texture library, and
  // every form resolves its images against it (after all assets are read).
  void ResolveTextureReferences();
  void EnumPoseNames(MSystem::SObjectArray<MSystem::SString>& names);
  // "name#label" for every label of each scenario module held here, then
  // in the imports; the labels come from the scenario layer's hook (none
  // without it).
  void EnumScenarioLabels(MSystem::SObjectArray<MSystem::SString>& names);
  using ScenarioLabelHook = void (*)(ZSLObject* module, MSystem::SObjectArray<MSystem::SString>& labels);
  static void SetScenarioLabelHook(ScenarioLabelHook hook);

  // 5 when the resource is pending or its image procedure answers 5 for a
  // source (also when procedures asking their sources nest more than
  // SceneLimits::kMaxImportDepth deep: a cycle of sources); else each frame's image
  // buffer of the image appended (the selected frame restored), 0.
  ZSLResult CollectImageBuffers(MSystem::SArray<MGLImageBuffer*>& buffers, const char16_t* name);

  // Makes every buffer of the list that lies within target (through its
  // parent chain) a view of target's root at the same place, so it shares
  // the pixels drawn there; others are left alone.
  static void RebaseImageBufferViews(MGLImageBuffer* target, const MSystem::SArray<MGLImageBuffer*>& buffers);

  void SetAttachment(ZSLObject* object);

  // Points container at a new holder owning object (null: no holder); the
  // old holder dies with its last reference.
  static void ReplaceHeldObject(ResourceContainer& container, ZSLObject* object);

 protected:
  virtual void OnResourceAdded(const char16_t* name, ZSLObject* object);
  virtual void OnResourceRemoved(const char16_t* name, ZSLObject* object);

 private:
  // A walk over imports: the depth here and every store the walk has
  // visited so far (also on other branches: a store two imports share is
  // visited once, not once per way to it).
  struct Walk {
    const ResourceAssets* store;
    const Walk* up;
    int depth;
    std::vector<const ResourceAssets*>* seen;
    bool Has(const ResourceAssets* s) const { return std::find(seen->begin(), seen->end(), s) != seen->end(); }
  };
  bool WalkStores(const Walk* up, bool (*visit)(ResourceAssets& store, void* context), void* context);
  template <class Visit>
  void ForEachStore(const Walk* up, Visit&& visit);
  ZSLObject* FindObject(const char16_t* name, const ZSLRuntimeClass* rc);
  bool HasOwnName(const MSystem::SString& name) const;
  int32_t IndexOfContainer(const ResourceContainer* container) const;
  void ClearLibraries();

  MSystem::SStrSortObjectArray<ResourceContainer> m_entries;
  MSystem::SArray<ResourceAssets*> m_imports;
  S3DModelPoseLibrary m_poses;
  S3DTextureLibrary m_textures;
  S3DMaterialLibrary m_materials;
  S3DSceneComposer* m_pComposer = nullptr;
  ZSLObject* m_pAttachment = nullptr;
  DGLSubManager* m_pModules = nullptr;
  void (*m_releaseModules)(DGLSubManager*) = nullptr;  // the hook that made them
  ZSLObject* (*m_loadModule)(DGLSubManager*, const char16_t*) = nullptr;
};

}  // namespace MirelGL
