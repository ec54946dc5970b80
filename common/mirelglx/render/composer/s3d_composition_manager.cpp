// The composition manager: keyword registries and the composer cache's hooks.
#include "common/mirelglx/render/composer/s3d_composition_manager.h"

#include <cstring>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DCompositionManager, "MirelGL::S3DCompositionManager")

namespace {

thread_local S3DCompositionManager* t_currentManager = nullptr;

// Sets the thread's current manager for a scope, restoring the one before
// on every way out (a creator may throw).
class CurrentManagerScope {
 public:
  explicit CurrentManagerScope(S3DCompositionManager* manager) : m_saved(t_currentManager) {
    t_currentManager = manager;
  }
  ~CurrentManagerScope() { t_currentManager = m_saved; }
  CurrentManagerScope(const CurrentManagerScope&) = delete;
  CurrentManagerScope& operator=(const CurrentManagerScope&) = delete;

 private:
  S3DCompositionManager* m_saved;
};

// The built-in classes that exist so far; the other keywords are entered
// by the subsystems that build their classes.
const S3DCompositionManager::Registration kBuiltInItems[] = {
    {u"space", &S3DSceneComposer::SpaceSerializer::m_RuntimeClass},
    {u"light", &S3DSceneComposer::LightSerializer::m_RuntimeClass},
    {u"camera", &S3DSceneComposer::CameraSerializer::m_RuntimeClass},
    {u"model", &S3DSceneComposer::ModelSerializer::m_RuntimeClass},
};
const S3DCompositionManager::Registration kBuiltInControllers[] = {
    {u"collider_controller", &S3DSceneComposer::ColliderController::m_RuntimeClass},
};

}  // namespace

S3DCompositionManager::S3DCompositionManager() {
  for (const Registration& row : kBuiltInItems) RegisterItemClass(row);
  for (const Registration& row : kBuiltInControllers) RegisterControllerClass(row);
}

S3DCompositionManager::~S3DCompositionManager() = default;

S3DCompositionManager* S3DCompositionManager::GetCurrentManager() { return t_currentManager; }

void S3DCompositionManager::StartScene(const void* context) {
  if (context)
    std::memcpy(m_sceneContext, context, kSceneContextSize);
  else
    std::memset(m_sceneContext, 0, kSceneContextSize);
  m_sceneStarted = true;
}

void S3DCompositionManager::EndScene() { m_sceneStarted = false; }

bool S3DCompositionManager::GetSceneContext(void* out) const {
  if (m_sceneStarted && out) std::memcpy(out, m_sceneContext, kSceneContextSize);
  return m_sceneStarted;
}

MSystem::SString S3DCompositionManager::CacheKeyOf(const char16_t* path) {
  if (!path) return MSystem::SString(u"");
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') name = p + 1;
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return MSystem::SString(key.c_str(), static_cast<int32_t>(key.size()));
}

S3DSceneComposer* S3DCompositionManager::FindCachedComposer(const char16_t* path) const {
  return m_cache.Find(CacheKeyOf(path).GetString());
}

bool S3DCompositionManager::AddCachedComposer(const char16_t* path, S3DSceneComposer* composer) {
  if (!composer) return false;
  const MSystem::SString key = CacheKeyOf(path);
  if (m_cache.Find(key.GetString())) {
    composer->DropUse();
    return true;
  }
  m_cache.SetAt(key.GetString(), composer);
  return false;
}

// Loading a document that is not cached comes with the composer's loader;
// until then only cached composers (this manager's, then the parent's) are
// handed out.
S3DSceneComposer* S3DCompositionManager::LoadImportedComposer(const char16_t* path, MSystem::SFileInterface*) {
  S3DSceneComposer* found = FindCachedComposer(path);
  if (!found && m_pParent) found = m_pParent->FindCachedComposer(path);
  if (found) found->AddUse();
  return found;
}

int32_t S3DCompositionManager::ReleaseImportedComposer(S3DSceneComposer* composer) {
  if (!composer) return 1;
  // Parents are set by callers: a loop among them ends after 32 steps.
  int steps = 0;
  for (S3DCompositionManager* m = this; m && steps < 32; m = m->m_pParent, ++steps) {
    for (uint32_t i = 0; i < m->m_cache.GetLength(); ++i) {
      if (m->m_cache.GetValueAt(i) != composer) continue;
      if (composer->DropUse() <= 0) {
        m->m_cache.GetData()[i]->m_pValue = nullptr;  // out of the cache first, then deleted
        m->m_cache.RemoveAt(i);
        delete composer;
      }
      return 0;
    }
  }
  return 1;
}

void S3DCompositionManager::Register(Registry& registry, const char16_t* keyword, ItemCreator* creator) {
  if (!keyword || !creator) {
    delete creator;
    return;
  }
  registry.SetAt(keyword, creator);  // an entry of the keyword keeps its place; its old creator is deleted
}

void S3DCompositionManager::RegisterItemCreator(const char16_t* k, ItemCreator* c) { Register(m_items, k, c); }
void S3DCompositionManager::RegisterControllerCreator(const char16_t* k, ItemCreator* c) {
  Register(m_controllers, k, c);
}
void S3DCompositionManager::RegisterProcedureCreator(const char16_t* k, ItemCreator* c) {
  Register(m_procedures, k, c);
}
void S3DCompositionManager::RegisterItemClass(const Registration& row) {
  RegisterItemCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}
void S3DCompositionManager::RegisterControllerClass(const Registration& row) {
  RegisterControllerCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}
void S3DCompositionManager::RegisterProcedureClass(const Registration& row) {
  RegisterProcedureCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}

ZSLObject* S3DCompositionManager::CreateWith(ItemCreator* creator, bool rawClass) {
  if (!creator) return nullptr;
  CurrentManagerScope scope(this);
  // Procedures are no values: a class-record creator hands out values only,
  // so a procedure's class is made through its record directly.
  if (rawClass)
    if (auto* byClass = zsl_cast<S3DSceneComposer::ZSLItemCreator>(creator)) {
      const ZSLRuntimeClass* rc = byClass->GetCreatedClass();
      return rc && rc->m_pfnCreateObject ? rc->m_pfnCreateObject() : nullptr;
    }
  S3DSceneComposer::Parameter* made = creator->Create();
  return made ? made->DynamicCast(&ZSLObject::m_RuntimeClass) : nullptr;
}

namespace {

// The object as a T, or deleted and null.
template <class T>
T* KeepIfKindOf(ZSLObject* object) {
  if (!object) return nullptr;
  if (T* kept = zsl_cast<T>(object)) return kept;
  delete object;
  return nullptr;
}

}  // namespace

S3DSceneComposer::ItemSerializer* S3DCompositionManager::CreateItem(const char16_t* keyword) {
  return KeepIfKindOf<S3DSceneComposer::ItemSerializer>(CreateWith(FindItemCreator(keyword), false));
}

S3DSceneComposer::Controller* S3DCompositionManager::CreateController(const char16_t* keyword) {
  return KeepIfKindOf<S3DSceneComposer::Controller>(CreateWith(FindControllerCreator(keyword), false));
}

S3DSceneComposer::ResourceProcedure* S3DCompositionManager::CreateResourceProcedure(const char16_t* keyword) {
  return KeepIfKindOf<S3DSceneComposer::ResourceProcedure>(CreateWith(FindProcedureCreator(keyword), true));
}

}  // namespace MirelGL
