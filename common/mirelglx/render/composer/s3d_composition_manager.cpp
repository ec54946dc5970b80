// The composition manager: keyword registries and the composer cache's hooks.
#include "common/mirelglx/render/composer/s3d_composition_manager.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_current_guards.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kavren/ks_context.h"

namespace MirelGL {

// Keeps the keyword tables from which scene items, controllers and procedures are made, and shares
// loaded composers among the documents that import them. The constructor fills the tables from the
// built-in rows and then from the linked registrars; a create call looks up a creator, runs it
// under guards and keeps the object only if it has the wanted kind. An import goes through the
// cache, where a key holding null marks a document still loading, and a use count decides when a
// composer is deleted. Plug-ins follow the scene through a table of hooks. Close takes all this
// down in a fixed order.
ZSL_IMPLEMENT_NAMED_CLASS(S3DCompositionManager, "MirelGL::S3DCompositionManager")

namespace {

// Each thread has its own current manager and starts with null, so making a manager current on one
// thread leaves the others as they were.
thread_local S3DCompositionManager* t_currentManager = nullptr;


// The process-wide default. A manager that has already made its plug-in through a hooks table goes
// on using that table instead.
std::atomic<const S3DCompositionManager::PluginHooks*> g_pluginHooks{nullptr};

// The built-in keywords in registration order. A row without a class waits
// for the subsystem that builds it (which registers it then); only rows
// with a class are registered here.
using BuiltInRow = S3DCompositionManager::Registration;

// Only the first four rows have a class, so the constructor registers "space", "light", "camera"
// and "model" from here. The controller and procedure tables below have no class in any row, so
// their keywords come from registrars or later calls.
const BuiltInRow kBuiltInItems[] = {
    {u"space", &S3DSceneComposer::SpaceSerializer::m_RuntimeClass},
    {u"light", &S3DSceneComposer::LightSerializer::m_RuntimeClass},
    {u"camera", &S3DSceneComposer::CameraSerializer::m_RuntimeClass},
    {u"model", &S3DSceneComposer::ModelSerializer::m_RuntimeClass},
    {u"rel_camera_space", nullptr},
    {u"dynamic_camera", nullptr},
    {u"dynamic_model", nullptr},
    {u"multi_model", nullptr},
    {u"multi_instance", nullptr},
    {u"vr_controller_model", nullptr},
    {u"particle_emitter", nullptr},
    {u"particle_shooter", nullptr},
    {u"billboard", nullptr},
    {u"string_billboard", nullptr},
    {u"sub_composition", nullptr},
    {u"subcomp_instance", nullptr},
    {u"sound_item", nullptr},
    {u"lens_flare", nullptr},
    {u"canvas", nullptr},
    {u"bullet", nullptr},
    {u"battery", nullptr},
    {u"mesh_buffer", nullptr},
    {u"mesh_indirect", nullptr},
    {u"mesh_editor", nullptr},
    {u"bone_phys_material", nullptr},
    {u"bone_space", nullptr},
    {u"marker", nullptr},
    {u"envmap_target", nullptr},
    {u"delay_light", nullptr},
    {u"ssgi_effect", nullptr},
    {u"glow_effector", nullptr},
    {u"dof_effector", nullptr},
    {u"shading_effector", nullptr},
};

// "script_obj_instance" and "kavren_instance" make one class;
// "treee_mesh_builder" is the documents' spelling.
const BuiltInRow kBuiltInControllers[] = {
    {u"script_obj_instance", nullptr},
    {u"kavren_instance", nullptr},
    {u"timeline_controller", nullptr},
    {u"quick_vis_flag", nullptr},
    {u"rel_camera_controller", nullptr},
    {u"camera_wiggle", nullptr},
    {u"camera_offset", nullptr},
    {u"camera_hmd_position", nullptr},
    {u"camera_passive_relation", nullptr},
    {u"space_referencer", nullptr},
    {u"pose_track", nullptr},
    {u"bone_ik", nullptr},
    {u"inertial_poser", nullptr},
    {u"lod_instance_renderer", nullptr},
    {u"lod_user_shader", nullptr},
    {u"partial_renderer", nullptr},
    {u"instance_entry", nullptr},
    {u"physics_instance", nullptr},
    {u"cyclic_instance", nullptr},
    {u"cyclic_matrix", nullptr},
    {u"instance_rotator", nullptr},
    {u"bullet_drawer", nullptr},
    {u"beam_renderer", nullptr},
    {u"bullet_particle", nullptr},
    {u"bullet_sound", nullptr},
    {u"bullet_subcomp", nullptr},
    {u"polyhedron", nullptr},
    {u"simple_mesh_builder", nullptr},
    {u"ref_model_mesh", nullptr},
    {u"cascade_plane_mesh", nullptr},
    {u"standard_shader", nullptr},
    {u"user_shader", nullptr},
    {u"depth_func", nullptr},
    {u"wave8_shader", nullptr},
    {u"path_mesh", nullptr},
    {u"thunder_mesh", nullptr},
    {u"treee_mesh_builder", nullptr},
    {u"morph_mesh", nullptr},
    {u"mesh_normal", nullptr},
    {u"mesh_displacement", nullptr},
    {u"mesh_mirror", nullptr},
    {u"mesh_array", nullptr},
    {u"boolean_mesh", nullptr},
    {u"simple_mesh_reductor", nullptr},
    {u"baked_mesh", nullptr},
    {u"canvas_image", nullptr},
    {u"canvas_text", nullptr},
    {u"canvas_form", nullptr},
    {u"audio_track", nullptr},
    {u"movie_track", nullptr},
    {u"comp_track", nullptr},
    {u"canvas_billboard", nullptr},
    {u"canvas_blur_effector", nullptr},
};

const BuiltInRow kBuiltInProcedures[] = {
    {u"atlas_texture", nullptr},
    {u"texture3d_builder", nullptr},
    {u"image_rep", nullptr},
    {u"perlin_image", nullptr},
    {u"image_inverser", nullptr},
    {u"bump_normal", nullptr},
    {u"comp_baker", nullptr},
};

// Filled before main (AddKeywordRegistrar), read-only afterwards.
S3DCompositionManager::KeywordRegistrar* g_firstKeywordRegistrar = nullptr;

// N is deduced from the array itself, so the count follows the table when a row is added or
// removed. A caller that needs no count passes null.
template <size_t N>
const BuiltInRow* Rows(const BuiltInRow (&rows)[N], uint32_t* count) {
  if (count) *count = static_cast<uint32_t>(N);
  return rows;
}

}  // namespace

const S3DCompositionManager::Registration* S3DCompositionManager::GetBuiltInRows(KeywordKind kind,
                                                                                uint32_t* count) {
  switch (kind) {
    case KeywordKind::item: return Rows(kBuiltInItems, count);
    case KeywordKind::controller: return Rows(kBuiltInControllers, count);
    // Procedure leaves the switch and shares the final return, so every path returns a table.
    case KeywordKind::procedure: break;
  }
  return Rows(kBuiltInProcedures, count);
}

// Links the registrar itself into the list, with no copy, so it has to outlive every later
// construction of a manager. Walking by the address of each link lets the empty list and the tail
// be handled by the same assignment.
void S3DCompositionManager::AddKeywordRegistrar(KeywordRegistrar& registrar) {
  KeywordRegistrar** link = &g_firstKeywordRegistrar;
  while (*link) {
    // Linking a registrar twice would reset its next pointer and cut off those behind it.
    if (*link == &registrar) return;  // linked already
    link = &(*link)->next;
  }
  registrar.next = nullptr;
  *link = &registrar;
}

void S3DCompositionManager::SetPluginHooks(const PluginHooks* hooks) { g_pluginHooks.store(hooks); }

S3DCompositionManager::S3DCompositionManager() {
  m_random.Seed(1);
  m_random.Randomize();
  for (const BuiltInRow& row : kBuiltInItems)
    if (row.runtimeClass) RegisterItemClass(row);
  for (const BuiltInRow& row : kBuiltInControllers)
    if (row.runtimeClass) RegisterControllerClass(row);
  for (const BuiltInRow& row : kBuiltInProcedures)
    if (row.runtimeClass) RegisterProcedureClass(row);
  // Registrars run last and in the order they were linked. One that registers a built-in keyword
  // therefore replaces the built-in creator, and of two registrars naming the same keyword the
  // later one wins.
  for (const KeywordRegistrar* r = g_firstKeywordRegistrar; r; r = r->next) r->registerKeywords(*this);
}

S3DCompositionManager::~S3DCompositionManager() {
  Close();
  // Close keeps the class-record creators; the registries delete them.
}

S3DCompositionManager* S3DCompositionManager::GetCurrentManager() { return t_currentManager; }

// Hands back the previous manager so that a caller can restore it afterwards, which lets such
// scopes nest.
S3DCompositionManager* S3DCompositionManager::ExchangeCurrentManager(S3DCompositionManager* manager) {
  S3DCompositionManager* previous = t_currentManager;
  t_currentManager = manager;
  return previous;
}

// ---------------------------------------------------------------------------
// Plug-ins and the scene

const S3DCompositionManager::PluginHooks* S3DCompositionManager::ActivePluginHooks() const {
  return m_pPluginHooks ? m_pPluginHooks : g_pluginHooks.load();
}

// The first descriptor makes the one dynamic plug-in and later descriptors are added to the same
// one. Without hooks, a make function or an addDescriptor function the result is 1; otherwise it
// is what addDescriptor returns.
int32_t S3DCompositionManager::AddPluginDescriptor(const void* descriptor) {
  const PluginHooks* hooks = ActivePluginHooks();
  if (!hooks || !hooks->make) return 1;
  if (!m_pDynamicPlugin) {
    S3DSceneComposerDynamicPlugin* plugin = hooks->make(this);
    if (!plugin) return 1;
    m_pDynamicPlugin = plugin;
    // The table that made the plug-in is pinned, so a later SetPluginHooks cannot pair this
    // plug-in with the start, end or release function of another table.
    m_pPluginHooks = hooks;
    AddPlugin(plugin);
  }
  return hooks->addDescriptor ? hooks->addDescriptor(m_pDynamicPlugin, descriptor) : 1;
}

void S3DCompositionManager::AddPlugin(S3DSceneComposerDynamicPlugin* plugin) {
  if (!plugin) return;
  // The two arrays run in parallel: handle i belongs to plug-in i, so whatever adds or removes an
  // entry must do it in both. The handle stays null until the next StartScene, also when a scene
  // is already running.
  m_plugins.Add(plugin);
  m_pluginHandles.Add(nullptr);
}

S3DSceneComposerDynamicPlugin* S3DCompositionManager::GetPlugin(uint32_t index) const {
  return index < m_plugins.GetLength() ? m_plugins[index] : nullptr;
}

// A context that is not null must have kSceneContextSize readable bytes; null gives a zeroed one.
// The start hooks receive the manager's own copy, which GetSceneContext also reads.
void S3DCompositionManager::StartScene(const void* context) {
  if (m_sceneStarted) EndScene();  // the handles of a running scene are ended, never dropped
  if (context)
    std::memcpy(m_sceneContext, context, kSceneContextSize);
  else
    std::memset(m_sceneContext, 0, kSceneContextSize);
  m_sceneStarted = true;
  const PluginHooks* hooks = ActivePluginHooks();
  for (uint32_t i = 0; i < m_plugins.GetLength(); ++i)
    m_pluginHandles[i] = hooks && hooks->start ? hooks->start(m_plugins[i], m_sceneContext) : nullptr;
}

void S3DCompositionManager::EndScene() {
  const PluginHooks* hooks = ActivePluginHooks();
  for (uint32_t i = 0; i < m_plugins.GetLength(); ++i) {
    void* handle = m_pluginHandles[i];
    // Cleared before the hook runs, so a nested or repeated EndScene finds null and does not end
    // the same handle twice.
    m_pluginHandles[i] = nullptr;
    if (handle && hooks && hooks->end) hooks->end(m_plugins[i], handle);
  }
  m_sceneStarted = false;
}

void S3DCompositionManager::NotifyPlugins(int32_t event) {
  const PluginHooks* hooks = ActivePluginHooks();
  if (!hooks || !hooks->event) return;
  // Events go out whether or not a scene is running, so the hook can receive a null handle.
  for (uint32_t i = 0; i < m_plugins.GetLength(); ++i) hooks->event(m_plugins[i], m_pluginHandles[i], event);
}

// The result tells whether a scene is running. Without one, out is left untouched; with out null
// the call is just a query.
bool S3DCompositionManager::GetSceneContext(void* out) const {
  if (m_sceneStarted && out) std::memcpy(out, m_sceneContext, kSceneContextSize);
  return m_sceneStarted;
}

// ---------------------------------------------------------------------------
// Machines and closing

Kavren::KSContext* S3DCompositionManager::GetKavrenContext() {
  // Made on first use and owned by the manager. Close deletes it, so a pointer obtained earlier
  // must not be used after that, and a later call makes a new one.
  if (!m_pKavrenContext) m_pKavrenContext = new Kavren::KSContext(&m_kavren, nullptr);
  return m_pKavrenContext;
}

S3DSceneComposer* S3DCompositionManager::CreateComposer() { return new S3DSceneComposer(this); }

bool S3DCompositionManager::IsScriptCreator(ItemCreator* creator) {
  // Whatever is not a class-record creator counts as a script creator, including one of another
  // class that a keyword registrar added. Close therefore drops those as well.
  return creator && !zsl_cast<S3DSceneComposer::ZSLItemCreator>(creator);
}

void S3DCompositionManager::DropScriptCreators(Registry& registry) {
  // Runs from the end, so that removing entry i does not shift the entries still to be visited.
  for (uint32_t i = registry.GetLength(); i-- > 0;)
    if (IsScriptCreator(registry.GetValueAt(i))) {
      RetireWhileCreating(registry, i);
      registry.RemoveAt(i);
    }
}

void S3DCompositionManager::SetParentManager(S3DCompositionManager* parent) {
  if (m_pParent == parent) return;
  // Leaves the old parent's list before joining the new one, so a manager is in at most one list
  // of children.
  if (m_pParent) std::erase(m_pParent->m_children, this);
  m_pParent = parent;
  if (parent) parent->m_children.push_back(this);
}

// Must run before the registry replaces or removes the entry. With the slot set to null the
// registry has nothing to delete, and the creator, which may be the one now running, lives on in
// m_retired. With no creation under way it does nothing and the registry deletes the creator at
// once.
void S3DCompositionManager::RetireWhileCreating(Registry& registry, uint32_t index) {
  ItemCreator* creator = registry.GetValueAt(index);
  if (m_creations <= 0 || !creator) return;
  registry.GetData()[index]->m_pValue = nullptr;
  m_retired.push_back(creator);
}

// A creation under way; the outermost one deletes the creators retired
// meanwhile when it ends (also by an exception).
class S3DCompositionManager::CreationScope {
 public:
  explicit CreationScope(S3DCompositionManager& manager) : m_manager(manager) { ++m_manager.m_creations; }
  ~CreationScope() {
    // If creating one object creates another, the count goes to 2; the inner scope ends at 1 and
    // returns, the outer one ends at 0 and deletes.
    if (--m_manager.m_creations > 0) return;
    std::vector<ItemCreator*> retired;
    // Moved to a local list first, so the loop does not walk a member that a creator's destructor
    // could change.
    retired.swap(m_manager.m_retired);
    for (ItemCreator* creator : retired) delete creator;
  }
  // A copy would lower the count a second time without having raised it.
  CreationScope(const CreationScope&) = delete;
  CreationScope& operator=(const CreationScope&) = delete;

 private:
  S3DCompositionManager& m_manager;
};

// The destructor runs this too, so it can run twice on one manager; what it deletes is therefore
// set to null or taken out of its table.
void S3DCompositionManager::Close() {
  // A running scene ends before its plug-ins and composers go.
  if (m_sceneStarted) EndScene();
  // Last entry first; a composer's imports give their uses back while it
  // dies, so the table is read afresh each round.
  while (uint32_t n = m_cache.GetLength()) {
    S3DSceneComposer* composer = m_cache.GetValueAt(n - 1);
    // The slot is emptied before removal so that the composer is deleted just once, below. By then
    // it is out of the cache, and a release made while it dies cannot find it there.
    m_cache.GetData()[n - 1]->m_pValue = nullptr;
    m_cache.RemoveAt(n - 1);
    delete composer;
  }
  // Expressions still alive let go of the machines' objects first.
  EmptyExpressions();
  // The context runs on the machine: it goes before the machine resets.
  delete m_pKavrenContext;
  m_pKavrenContext = nullptr;
  m_kavren.Reset();
  ReleaseScriptHost();
  SetParentManager(nullptr);
  // Children outlive the link: without this a child would later walk to, or unlink itself from, a
  // manager that is gone.
  for (S3DCompositionManager* child : m_children) child->m_pParent = nullptr;
  m_children.clear();
  if (m_pDynamicPlugin) {
    // Takes the plug-in out of both parallel arrays before releasing it, so no later event reaches
    // it. Plug-ins that came through AddPlugin from elsewhere stay listed and are not released
    // here.
    for (uint32_t i = m_plugins.GetLength(); i-- > 0;)
      if (m_plugins[i] == m_pDynamicPlugin) {
        m_plugins.RemoveAt(i);
        m_pluginHandles.RemoveAt(i);
      }
    if (m_pPluginHooks && m_pPluginHooks->release) m_pPluginHooks->release(m_pDynamicPlugin);
    m_pDynamicPlugin = nullptr;
  }
  DropScriptCreators(m_items);
  DropScriptCreators(m_controllers);
  DropScriptCreators(m_procedures);
  m_vantor.reset();
  m_parentVantor.reset();
}

// ---------------------------------------------------------------------------
// Composer cache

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

// Null means either an unknown key or one still loading; IsLoadingComposer tells them apart. No
// use is added for the caller.
S3DSceneComposer* S3DCompositionManager::FindCachedComposer(const char16_t* path) const {
  return m_cache.Find(CacheKeyOf(path).GetString());
}

// True means the key already had a composer: that one stays and the use passed in is dropped.
// False means the composer was entered, also over a loading mark, or was null.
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

bool S3DCompositionManager::IsLoadingComposer(const char16_t* path) const {
  const int32_t i = m_cache.FindIndex(CacheKeyOf(path).GetString());
  // An entry in this manager's own cache settles the answer, loading or loaded; the parent is
  // asked only when there is none.
  if (i >= 0) return !m_cache.GetValueAt(static_cast<uint32_t>(i));
  return m_pParent && m_pParent != this && m_pParent->m_cache.FindIndex(CacheKeyOf(path).GetString()) >= 0 &&
         !m_pParent->m_cache.Find(CacheKeyOf(path).GetString());
}

// The key entered with a null composer while its document loads; erased
// on the way out unless the load filled it.
class S3DCompositionManager::LoadingMark {
 public:
  // Expects a key not yet in the cache, which LoadImportedComposer checks first, because SetAt
  // would otherwise overwrite a cached composer.
  LoadingMark(S3DCompositionManager& manager, const MSystem::SString& key) : m_manager(manager), m_key(key) {
    m_manager.m_cache.SetAt(m_key.GetString(), nullptr);
    ++m_manager.m_loadingDepth;
  }
  ~LoadingMark() {
    --m_manager.m_loadingDepth;
    // The index is looked up afresh, since imports nested in the load can add or remove entries
    // and shift it.
    const int32_t i = m_manager.m_cache.FindIndex(m_key.GetString());
    if (i >= 0 && !m_manager.m_cache.GetValueAt(static_cast<uint32_t>(i)))
      m_manager.m_cache.RemoveAt(static_cast<uint32_t>(i));
  }
  // Has to be called before the mark dies; the destructor then sees a composer in the slot and
  // leaves the entry in place.
  void Fill(S3DSceneComposer* composer) {
    const int32_t i = m_manager.m_cache.FindIndex(m_key.GetString());
    if (i >= 0) m_manager.m_cache.GetData()[i]->m_pValue = composer;
  }
  LoadingMark(const LoadingMark&) = delete;
  LoadingMark& operator=(const LoadingMark&) = delete;

 private:
  S3DCompositionManager& m_manager;
  MSystem::SString m_key;
};

// Each composer returned carries one use for the caller, to be given back through
// ReleaseImportedComposer. If a.xml imports b.xml and that imports a.xml again, the inner call
// finds the key with null and returns null, which ends the recursion.
S3DSceneComposer* S3DCompositionManager::LoadImportedComposer(const char16_t* path, MSystem::SFileInterface* file) {
  if (!path) return nullptr;
  const MSystem::SString key = CacheKeyOf(path);
  if (m_cache.FindIndex(key.GetString()) >= 0) {
    S3DSceneComposer* found = m_cache.Find(key.GetString());
    if (found) found->AddUse();
    return found;  // null: still loading, an import cycle
  }
  // Only the direct parent's cache is searched, and a composer it is still loading gives null here
  // too.
  if (m_pParent && m_pParent->m_cache.FindIndex(key.GetString()) >= 0) {
    S3DSceneComposer* found = m_pParent->m_cache.Find(key.GetString());
    if (found) found->AddUse();
    return found;
  }
  // Counts the load about to begin, so a chain of distinct documents that import each other is
  // stopped before the next file is opened.
  if (!SceneLimits::WithinCap(GetLoadingDepth() + 1, SceneLimits::kMaxImportDepth)) return nullptr;
  MSystem::SFileInterface* opened = nullptr;
  if (!file) {
    opened = file = S3DSceneComposer::OpenThroughChain(path, S3DSceneComposer::kOpenRead);
    if (!file) return nullptr;
  }
  S3DSceneComposer* composer = CreateComposer();
  int32_t result = 1;
  if (composer) {
    // The block ends the mark before a failed composer is deleted below, so by then the null entry
    // is already gone.
    LoadingMark mark(*this, key);
    result = composer->LoadComposition(file, S3DSceneComposer::DirectoryOf(path).GetString());
    if (result == 0) mark.Fill(composer);
  }
  // Deletes only a file opened here; one passed in remains the caller's, and opened is then null.
  delete opened;
  if (result != 0) {
    delete composer;
    return nullptr;
  }
  return composer;  // its one use is the caller's
}

// Adds up the loads under way in this manager and its ancestors: 2 here and 1 in the parent give
// 3. The step limit ends the walk if the parents form a loop.
int S3DCompositionManager::GetLoadingDepth() const {
  int depth = 0, steps = 0;
  for (const S3DCompositionManager* m = this; m && SceneLimits::WithinCap(steps + 1, SceneLimits::kMaxImportDepth);
       m = m->m_pParent, ++steps)
    depth += m->m_loadingDepth;
  return depth;
}

// Searches this manager and then its ancestors, since an import may have come from a parent's
// cache. Returns 0 once the composer is found, even if uses remain, and 1 for null or a composer
// in none of the caches.
int32_t S3DCompositionManager::ReleaseImportedComposer(S3DSceneComposer* composer) {
  if (!composer) return 1;
  // Parents are set by callers: a loop among them ends after 32 steps.
  int steps = 0;
  for (S3DCompositionManager* m = this; m && steps < 32; m = m->m_pParent, ++steps) {
    for (uint32_t i = 0; i < m->m_cache.GetLength(); ++i) {
      if (m->m_cache.GetValueAt(i) != composer) continue;
      // With two importers the first release leaves one use and the composer stays cached; the
      // second reaches 0 and deletes it.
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

// Takes ownership of the creator in every case, so a caller must not delete it even when the
// keyword is null.
void S3DCompositionManager::Register(Registry& registry, const char16_t* keyword, ItemCreator* creator) {
  if (!keyword || !creator) {
    delete creator;
    return;
  }
  // A creator may re-register its own keyword while its Create is still running; retiring the old
  // one first keeps it alive until the outermost creation ends.
  if (const int32_t i = registry.FindIndex(keyword); i >= 0) RetireWhileCreating(registry, static_cast<uint32_t>(i));
  registry.SetAt(keyword, creator);  // an entry of the keyword keeps its place; its old creator is deleted
}

void S3DCompositionManager::RegisterItemCreator(const char16_t* k, ItemCreator* c) { Register(m_items, k, c); }
void S3DCompositionManager::RegisterControllerCreator(const char16_t* k, ItemCreator* c) {
  Register(m_controllers, k, c);
}
void S3DCompositionManager::RegisterProcedureCreator(const char16_t* k, ItemCreator* c) {
  Register(m_procedures, k, c);
}
// This and the next two wrap the row in a class-record creator, the one kind that
// DropScriptCreators leaves in the registries.
void S3DCompositionManager::RegisterItemClass(const Registration& row) {
  RegisterItemCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}
void S3DCompositionManager::RegisterControllerClass(const Registration& row) {
  RegisterControllerCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}
void S3DCompositionManager::RegisterProcedureClass(const Registration& row) {
  RegisterProcedureCreator(row.keyword, new S3DSceneComposer::ZSLItemCreator(row));
}

// The manager is made current for the whole creation, so code run by the creator can reach it
// through GetCurrentManager. The creation scope keeps the creator alive meanwhile. A creator of
// another kind goes through Create even when rawClass is set.
ZSLObject* S3DCompositionManager::CreateWith(ItemCreator* creator, bool rawClass) {
  if (!creator) return nullptr;
  CurrentManagerGuard scope(this);
  const CreationScope creation(*this);
  // Procedures are no values: a class-record creator hands out values only,
  // so a procedure's class is made through its record directly.
  if (rawClass)
    if (auto* byClass = zsl_cast<S3DSceneComposer::ZSLItemCreator>(creator)) {
      const ZSLRuntimeClass* rc = byClass->GetCreatedClass();
      // A class without a create function gives null.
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

// A null creator passes through both helpers as null. If the keyword's creator makes something
// other than an item, that object is deleted and the result is null.
S3DSceneComposer::ItemSerializer* S3DCompositionManager::CreateItem(const char16_t* keyword) {
  return KeepIfKindOf<S3DSceneComposer::ItemSerializer>(CreateWith(FindItemCreator(keyword), false));
}

S3DSceneComposer::Controller* S3DCompositionManager::CreateController(const char16_t* keyword) {
  return KeepIfKindOf<S3DSceneComposer::Controller>(CreateWith(FindControllerCreator(keyword), false));
}

S3DSceneComposer::ResourceProcedure* S3DCompositionManager::CreateResourceProcedure(const char16_t* keyword) {
  // Through the resource plug-in base: only a plug-in is kept, and of the
  // plug-ins the procedures make resources.
  auto* plugin = KeepIfKindOf<S3DSceneComposer::ResourcePlugin>(CreateWith(FindProcedureCreator(keyword), true));
  // The second check deletes a plug-in that is no procedure, so the caller never has to free a
  // rejected one.
  return plugin ? KeepIfKindOf<S3DSceneComposer::ResourceProcedure>(plugin) : nullptr;
}

}  // namespace MirelGL
