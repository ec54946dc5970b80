/*
 * Keeps a composer's named assets in a sorted table and mirrors them into three libraries, for
 * poses, textures and materials. Adding, removing, renaming or replacing an asset pairs the table
 * change with OnResourceRemoved, while the old object still lives, and OnResourceAdded, once the
 * new one is in place; those two make and undo the library links. Look-ups by name walk this store
 * and then its imports and stop at the first match, while the texture and material listings follow
 * the links between libraries that AddImport sets up. Scenario support is plugged in through two
 * process-wide hooks, which must be set before the calls that need them.
 */
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>
#include <type_traits>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "system/s_byte_buffer.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ResourceAssets, "MirelGL::S3DSceneComposer::ResourceAssets")

using Assets = S3DSceneComposer::ResourceAssets;
using Container = S3DSceneComposer::ResourceContainer;

namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Both strings must be null-terminated. A shorter string ends the loop by itself, because its
// terminator differs from the other's character: "ab" against "abc" fails at the third position.
// Letters outside A-Z have to match exactly.
bool EqualsIgnoringAsciiCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (!*a) return true;
  }
}

// Every UTF-16 unit from 128 up passes, so accented and Asian names, surrogate halves included,
// survive MakeUniqueName unchanged.
bool IsNameCharacter(char16_t c) {
  return c >= 128 || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' ||
         c == u'@' || c == u'_';
}

// Passed as the delete callback when RenameResource takes an entry out of the table but keeps its
// container.
void NoDelete(void*) {}

}  // namespace

namespace {
// Holds the caller's pointer, not a copy, so the hooks structure must outlive every
// GetModuleManager call that may still read it.
std::atomic<const Assets::SubManagerHooks*> g_subManagerHooks{nullptr};
}  // namespace

Assets::ResourceAssets() = default;

Assets::~ResourceAssets() {
  // The entries go before the module manager is released, so scenario modules held by them are let
  // go while their manager still exists.
  Clear();
  // Uses the release function saved when the manager was made, so a later SetSubManagerHooks
  // cannot pair it with another layer's release.
  if (m_pModules && m_releaseModules) m_releaseModules(m_pModules);
  m_pModules = nullptr;
}

void Assets::SetSubManagerHooks(const SubManagerHooks* hooks) { g_subManagerHooks.store(hooks); }

S3DSceneComposer::DGLSubManager* Assets::GetModuleManager() {
  if (m_pModules) return m_pModules;
  const SubManagerHooks* hooks = g_subManagerHooks.load();
  // A manager that could not be released again is not made at all. A missing loadModule is
  // accepted here and makes LoadScenarioModule answer null.
  if (!hooks || !hooks->make || !hooks->release) return nullptr;
  m_pModules = hooks->make(this);
  // The functions are kept only on success. When make answers null nothing is remembered, and the
  // next call tries again.
  if (m_pModules) m_releaseModules = hooks->release, m_loadModule = hooks->loadModule;
  return m_pModules;
}

ZSLObject* Assets::LoadScenarioModule(const char16_t* path) {
  DGLSubManager* modules = GetModuleManager();
  return modules && m_loadModule && path ? m_loadModule(modules, path) : nullptr;
}

// Visits this store, then each import not met on the walk yet, depth first;
// visit answers true to stop (and the walk answers true).
bool Assets::WalkStores(const Walk* up, bool (*visit)(ResourceAssets& store, void* context), void* context) {
  // Filled only by the walk's first store; the nested calls reach the same list through up->seen,
  // which is what keeps a store shared by two imports from being visited twice.
  std::vector<const ResourceAssets*> rootSeen;
  std::vector<const ResourceAssets*>* seen = up ? up->seen : &rootSeen;
  const Walk here{this, up, up ? up->depth + 1 : 0, seen};
  // Recorded before visiting and descending, so a store that imports itself, directly or in a
  // circle, is found by Has and skipped.
  seen->push_back(this);
  if (visit(*this, context)) return true;
  // Tests the depth an import would have, counted in stores: from the root, at depth 0, an import
  // would be the second store deep, so 2 is tested. Past the cap this store has been visited but
  // its imports are not.
  if (!SceneLimits::WithinCap(here.depth + 2, SceneLimits::kMaxImportDepth)) return false;
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i) {
    ResourceAssets* import = m_imports[i];
    if (import && !here.Has(import) && import->WalkStores(&here, visit, context)) return true;
  }
  return false;
}

// Packs the callable into a plain function pointer plus a context pointer, so WalkStores needs no
// template. The callable stays in the caller's frame and is used by reference, which lets it write
// results into captured locals.
template <class Visit>
void Assets::ForEachStore(const Walk* up, Visit&& visit) {
  WalkStores(
      up, [](ResourceAssets& store, void* context) { return (*static_cast<std::remove_reference_t<Visit>*>(context))(store); }, &visit);
}

// An own entry hides entries of the same name in the imports, and an earlier import hides a later
// one. A container without an object counts as found too, so it also hides.
Container* Assets::FindResource(const char16_t* name) {
  if (!name) return nullptr;
  Container* found = nullptr;
  ForEachStore(nullptr, [&](ResourceAssets& store) { return (found = store.m_entries.Find(name)) != nullptr; });
  return found;
}

// The class is checked after the search has ended. If this store holds a sound named "intro" and
// an import holds an image of that name, asking for the image yields null rather than the import's
// image.
ZSLObject* Assets::FindObject(const char16_t* name, const ZSLRuntimeClass* rc) {
  Container* c = FindResource(name);
  ZSLObject* object = c ? c->GetObject() : nullptr;
  return object ? object->DynamicCast(rc) : nullptr;
}

// Models and byte buffers have two object roots: C++'s cast finds the
// whole object from whichever root the holder hands out.
S3DModelBuffer* Assets::GetModel(const char16_t* n) {
  return dynamic_cast<S3DModelBuffer*>(FindObject(n, &S3DModelBuffer::m_RuntimeClass));
}
// FindObject has already cast to the requested class or answered null, so the static cast here and
// in the getters like it only restores the type.
MGLImageObject* Assets::GetImage(const char16_t* n) {
  return static_cast<MGLImageObject*>(FindObject(n, &MGLImageObject::m_RuntimeClass));
}
MGLAudioPlayer* Assets::GetAudio(const char16_t* n) {
  return static_cast<MGLAudioPlayer*>(FindObject(n, &MGLAudioPlayer::m_RuntimeClass));
}
MGLMediaPlayer* Assets::GetMovie(const char16_t* n) {
  return static_cast<MGLMediaPlayer*>(FindObject(n, &MGLMediaPlayer::m_RuntimeClass));
}
S3DModelPoseLibrary* Assets::GetPoseLibrary(const char16_t* n) {
  return static_cast<S3DModelPoseLibrary*>(FindObject(n, &S3DModelPoseLibrary::m_RuntimeClass));
}
S3DMaterialLibrary* Assets::GetMaterialLibrary(const char16_t* n) {
  return static_cast<S3DMaterialLibrary*>(FindObject(n, &S3DMaterialLibrary::m_RuntimeClass));
}
S3DSceneComposer::UserShader* Assets::GetShader(const char16_t* n) {
  return static_cast<UserShader*>(FindObject(n, &UserShader::m_RuntimeClass));
}
MGLBasicFormParser* Assets::GetForm(const char16_t* n) {
  return static_cast<MGLBasicFormParser*>(FindObject(n, &MGLBasicFormParser::m_RuntimeClass));
}
MSystem::SByteBuffer* Assets::GetBinary(const char16_t* n) {
  return dynamic_cast<MSystem::SByteBuffer*>(FindObject(n, &MSystem::SByteBuffer::m_RuntimeClass));
}

// Searches by pointer and therefore linearly, as the table is sorted by name. Null is refused
// first, since it could otherwise match an entry that has no container.
int32_t Assets::IndexOfContainer(const ResourceContainer* container) const {
  if (!container) return -1;
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (m_entries.GetValueAt(i) == container) return static_cast<int32_t>(i);
  return -1;
}

// The result points at the tag inside the owning store's table, so it is valid only until that
// entry is removed or renamed. Copy it before changing the table, as RenameResource does.
const MSystem::SString* Assets::FindNameOfContainer(const ResourceContainer* container) {
  const MSystem::SString* name = nullptr;
  ForEachStore(nullptr, [&](ResourceAssets& store) {
    const int32_t i = store.IndexOfContainer(container);
    if (i >= 0) name = &store.m_entries.GetTagAt(static_cast<uint32_t>(i));
    return name != nullptr;
  });
  return name;
}

const MSystem::SString* Assets::FindNameOfObject(ZSLObject* object) {
  if (!object) return nullptr;
  // Any base pointer of the same object matches: both sides are cast to
  // the object's own class first.
  const ZSLRuntimeClass* rc = object->GetRuntimeClass();
  ZSLObject* self = object->DynamicCast(rc);
  const MSystem::SString* name = nullptr;
  ForEachStore(nullptr, [&](ResourceAssets& store) {
    // If several entries hold the object, the first in table order gives the name; the test of
    // name ends the loop there.
    for (uint32_t i = 0; i < store.m_entries.GetLength() && !name; ++i) {
      ZSLObject* held = store.m_entries.GetValueAt(i)->GetObject();
      if (held && held->DynamicCast(rc) == self) name = &store.m_entries.GetTagAt(i);
    }
    return name != nullptr;
  });
  return name;
}

// Looks at the own table only. Several entries may share a source path; to visit them all, pass
// the last result plus one, so after a hit at 3 continue from 4. A negative from starts at 0.
int32_t Assets::FindBySourcePath(const char16_t* path, int32_t from) const {
  if (!path) return -1;
  for (uint32_t i = from < 0 ? 0 : static_cast<uint32_t>(from); i < m_entries.GetLength(); ++i)
    if (EqualsIgnoringAsciiCase(m_entries.GetValueAt(i)->GetSourcePath().GetString(), path))
      return static_cast<int32_t>(i);
  return -1;
}

// Takes ownership of object on every path: a null name deletes it, otherwise the new container's
// holder owns it. The caller must not delete it afterwards, whatever the result.
int32_t Assets::AddResource(const char16_t* name, ZSLObject* object, const char16_t* type,
                            const char16_t* sourcePath, const char16_t* resourcePath,
                            const MSystem::SXMLDocument* options) {
  if (!name) {
    delete object;
    return 1;
  }
  // Removed through RemoveResource rather than overwritten by SetAt, so that OnResourceRemoved
  // unlinks the old object from the libraries before its container is deleted.
  if (const int32_t old = m_entries.FindIndex(name); old >= 0) RemoveResource(name);
  auto* container = new Container(object ? new MSystem::SSmartObject(object) : nullptr, type, sourcePath,
                                  resourcePath, options);
  m_entries.SetAt(name, container);
  // Called once the entry is in the table, so an override can already find it by name.
  OnResourceAdded(name, object);
  return 0;
}

int32_t Assets::AddEmptyResource(const char16_t* name, const char16_t* type, const char16_t* resourcePath,
                                 const MSystem::SXMLDocument* options) {
  return AddResource(name, nullptr, type, nullptr, resourcePath, options);
}

int32_t Assets::RemoveResource(const char16_t* name) {
  const int32_t i = name ? m_entries.FindIndex(name) : -1;
  if (i < 0) return 1;
  // The object is still alive here, which OnResourceRemoved needs because it reads a model's
  // libraries to unlink them.
  if (Container* c = m_entries.GetValueAt(static_cast<uint32_t>(i))) OnResourceRemoved(name, c->GetObject());
  // The index is looked up again because an override of OnResourceRemoved may have moved entries.
  m_entries.RemoveAt(static_cast<uint32_t>(m_entries.FindIndex(name)));
  return 0;
}

// The table is ordered by name, so a tag cannot be rewritten in place: the container is taken out
// undeleted and inserted again at its new position. Around that, the object is unlinked under the
// old name and linked under the new one, which also renames a model's libraries.
int32_t Assets::RenameResource(const char16_t* newName, ResourceContainer* container) {
  const int32_t i = IndexOfContainer(container);
  if (i < 0 || !newName) return 1;
  // A copy, because the tag belongs to an entry that is about to go.
  const MSystem::SString oldName(m_entries.GetTagAt(static_cast<uint32_t>(i)));
  OnResourceRemoved(oldName.GetString(), container->GetObject());
  // Another entry of the new name is removed as AddResource replaces one:
  // its object leaves the libraries before its container dies.
  const int32_t other = m_entries.FindIndex(newName);
  // When newName is the name the container already has, the entry found is its own and must not be
  // removed.
  if (other >= 0 && m_entries.GetValueAt(static_cast<uint32_t>(other)) != container) RemoveResource(newName);
  const int32_t at = IndexOfContainer(container);  // the notifications may have changed the table
  // The container is no longer in the table and may have been deleted, so it is not touched again.
  if (at < 0) return 1;
  // Emptying the value first and then removing with a callback that does nothing keeps the
  // container alive for the SetAt below.
  m_entries.GetData()[at]->m_pValue = nullptr;
  m_entries.SStrSortArrayCore::RemoveBetween(static_cast<uint32_t>(at), 1, &NoDelete);
  m_entries.SetAt(newName, container);
  OnResourceAdded(newName, container->GetObject());
  return 0;
}

// Swaps the holder without telling the libraries. For an object in a store's table use
// ReplaceResourceObject, which adds the notifications.
void Assets::ReplaceHeldObject(ResourceContainer& container, ZSLObject* object) {
  container.SetReference(object ? new MSystem::SSmartObject(object) : nullptr);
}

int32_t Assets::ReplaceResourceObject(ResourceContainer* container, ZSLObject* object) {
  const int32_t i = IndexOfContainer(container);
  if (i < 0) return 1;
  const MSystem::SString name(m_entries.GetTagAt(static_cast<uint32_t>(i)));  // the notifications may rename
  // Has to come before the swap: dropping the old holder may delete the old object, and the
  // libraries would be left pointing at it.
  OnResourceRemoved(name.GetString(), container->GetObject());
  ReplaceHeldObject(*container, object);
  OnResourceAdded(name.GetString(), object);
  return 0;
}

// An entry without a container counts as a free name.
bool Assets::HasOwnName(const MSystem::SString& name) const {
  const int32_t i = m_entries.FindIndex(name.GetString());
  return i >= 0 && m_entries.GetValueAt(static_cast<uint32_t>(i));
}

// Checks the own table only, so the result may still hide an import's entry. "my pic.png" becomes
// "my_pic.png" and, if that is taken, "my_pic1.png", then "my_pic2.png".
void Assets::MakeUniqueName(MSystem::SString& name) const {
  std::u16string text(name.GetString(), static_cast<size_t>(name.GetTextLength()));
  for (char16_t& c : text)
    if (!IsNameCharacter(c)) c = u'_';
  name.SetString(text.c_str(), static_cast<int32_t>(text.size()));
  if (!HasOwnName(name)) return;
  // The number goes before the last dot: "a.b.png" splits into "a.b" and "png" and gives
  // "a.b1.png". A taken name ending in a dot loses it, so "a." gives "a1", and ".png" gives
  // "1.png".
  const size_t dot = text.rfind(u'.');
  const std::u16string title = dot == std::u16string::npos ? text : text.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : text.substr(dot + 1);
  // A 64-bit counter: the search ends on a free name.
  for (uint64_t n = 1;; ++n) {
    // The largest 64-bit number has 20 digits, so 24 characters leave room for the terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    std::u16string candidate = title;
    for (const char* d = digits; *d; ++d) candidate += static_cast<char16_t>(*d);
    if (!ext.empty()) candidate += u"." + ext;
    MSystem::SString probe(candidate.c_str(), static_cast<int32_t>(candidate.size()));
    if (!HasOwnName(probe)) {
      name = probe;
      return;
    }
  }
}

void Assets::ClearLibraries() {
  m_poses.RemoveAllPoses();
  m_textures.RemoveAllTextures();
  m_materials.RemoveAllMaterials();
  // The same mutex OnResourceRemoved holds while it clears a model's pose parent; it covers the
  // unlinking, not the removal of the contents above.
  MSystem::SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  m_poses.SetParentLibrary(nullptr);
  m_textures.SetParentLibrary(nullptr);
  m_materials.SetParentLibrary(nullptr);
  m_poses.DetachAllReferenceLibraries();
  m_textures.DetachAllReferenceLibraries();
  m_materials.DetachAllReferenceLibraries();
}

void Assets::Clear() {
  // The entries go without OnResourceRemoved, so overrides hear nothing of it; ClearLibraries
  // below drops the contents and links in one go instead.
  m_entries.RemoveAll();
  delete m_pAttachment;
  m_pAttachment = nullptr;
  m_imports.SetLength(0);
  ClearLibraries();
}

// The store owns the attachment and deletes the previous one. Setting the same pointer again keeps
// it; null just deletes the old one.
void Assets::SetAttachment(ZSLObject* object) {
  if (object != m_pAttachment) delete m_pAttachment;
  m_pAttachment = object;
}

// A store may be imported several times, and each call adds an entry to m_imports that needs its
// own RemoveImport. The pointers are raw, so an imported store must be taken out again before it
// is destroyed.
void Assets::AddImport(ResourceAssets* store) {
  if (!store) return;
  m_imports.Insert(m_imports.GetLength(), store);
  if (store == this) return;  // its own libraries are no references of themselves
  // Detaching before adding keeps one link per library however often the store is imported;
  // whether a link existed makes no difference.
  if (!m_poses.DetachReferenceLibraryOf(&store->m_poses)) {}
  m_poses.AddReferenceLibrary(&store->m_poses);
  m_textures.DetachReferenceLibraryOf(&store->m_textures);
  m_textures.AddReferenceLibrary(&store->m_textures);
  m_materials.DetachReferenceLibraryOf(&store->m_materials);
  m_materials.AddReferenceLibrary(&store->m_materials);
}

// Undoes one AddImport. After two imports of the same store, the first call drops one entry and
// keeps the library links, and the second drops the links as well.
void Assets::RemoveImport(ResourceAssets* store) {
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i)
    if (m_imports[i] == store) {
      m_imports.RemoveAt(i);
      break;
    }
  if (!store || store == this) return;
  // Imported again by another entry: its libraries stay linked.
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i)
    if (m_imports[i] == store) return;
  m_poses.DetachReferenceLibraryOf(&store->m_poses);
  m_textures.DetachReferenceLibraryOf(&store->m_textures);
  m_materials.DetachReferenceLibraryOf(&store->m_materials);
}

void Assets::DetachAllImports() {
  m_imports.SetLength(0);
  m_poses.DetachAllReferenceLibraries();
  m_textures.DetachAllReferenceLibraries();
  m_materials.DetachAllReferenceLibraries();
}

void Assets::EnumNamesOfClass(MSystem::SObjectArray<MSystem::SString>& names, const ZSLRuntimeClass* rc) {
  ForEachStore(nullptr, [&](ResourceAssets& store) {
    for (uint32_t i = 0; i < store.m_entries.GetLength(); ++i) {
      ZSLObject* held = store.m_entries.GetValueAt(i)->GetObject();
      // IsKindOf accepts derived classes too. A name held by two stores is listed twice, since
      // nothing is compared across stores.
      if (held && rc && held->IsKindOf(rc)) names.InsertAt(names.GetLength(), new MSystem::SString(store.m_entries.GetTagAt(i)));
    }
    return false;
  });
}

// Goes by the container's type and not by its object, so a resource that has no object yet is
// listed here, though EnumNamesOfClass passes over it.
void Assets::EnumNamesOfType(MSystem::SObjectArray<MSystem::SString>& names, int32_t typeIndex) {
  ForEachStore(nullptr, [&](ResourceAssets& store) {
    for (uint32_t i = 0; i < store.m_entries.GetLength(); ++i)
      if (store.m_entries.GetValueAt(i)->IsType(typeIndex))
        names.InsertAt(names.GetLength(), new MSystem::SString(store.m_entries.GetTagAt(i)));
    return false;
  });
}

namespace {

// The own textures of library, then (recursively, each library once) its
// parent's and its referenced libraries'; a named library qualifies its
// textures as "library#texture".
void CollectTextureNames(S3DTextureLibrary* library, std::vector<S3DTextureLibrary*>& seen,
                         std::vector<std::u16string>& out) {
  if (!library || std::find(seen.begin(), seen.end(), library) != seen.end()) return;
  // Marked before the recursion, because stores that import each other also have libraries that
  // refer to each other.
  seen.push_back(library);
  const MSystem::SString& libName = library->GetLibraryName();
  std::u16string prefix;
  if (libName.GetTextLength() > 0) prefix = std::u16string(libName.GetString(), libName.GetTextLength()) + u"#";
  const int32_t own = static_cast<int32_t>(library->GetOwnTextureCount());
  for (int32_t i = 0; i < own; ++i)
    if (const char16_t* id = library->GetTextureIdentityAt(i)) out.push_back(prefix + id);
  CollectTextureNames(library->GetParentLibrary(), seen, out);
  for (int32_t i = 0; i < library->GetReferenceLibraryCount(); ++i)
    CollectTextureNames(library->GetReferenceLibraryAt(i), seen, out);
}

// The same walk over material libraries.
void CollectMaterialNames(S3DMaterialLibrary* library, std::vector<S3DMaterialLibrary*>& seen,
                          std::vector<std::u16string>& out) {
  if (!library || std::find(seen.begin(), seen.end(), library) != seen.end()) return;
  seen.push_back(library);
  const MSystem::SString& libName = library->GetLibraryName();
  std::u16string prefix;
  if (libName.GetTextLength() > 0) prefix = std::u16string(libName.GetString(), libName.GetTextLength()) + u"#";
  const int32_t own = library->GetMaterialCount();
  for (int32_t i = 0; i < own; ++i)
    if (const char16_t* id = library->GetMaterialIdentityAt(i)) out.push_back(prefix + id);
  CollectMaterialNames(library->GetParentLibrary(), seen, out);
  for (int32_t i = 0; i < library->GetReferenceLibraryCount(); ++i)
    CollectMaterialNames(library->GetReferenceLibraryAt(i), seen, out);
}

// Sorts by UTF-16 units, so "Z" comes before "a", and keeps duplicates. Only the new names are
// sorted; whatever names already held stays in front.
void AppendSorted(std::vector<std::u16string>& found, MSystem::SObjectArray<MSystem::SString>& names) {
  std::sort(found.begin(), found.end());
  for (const std::u16string& s : found)
    names.InsertAt(names.GetLength(), new MSystem::SString(s.c_str(), static_cast<int32_t>(s.size())));
}

}  // namespace

// Imports are reached through the library links made by AddImport, not through WalkStores, so the
// import depth cap plays no part here.
void Assets::EnumMaterialNames(MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<S3DMaterialLibrary*> seen;
  std::vector<std::u16string> found;
  CollectMaterialNames(&m_materials, seen, found);
  AppendSorted(found, names);
}

// Covers the forms of this store's own table, not those of the imports. OnResourceAdded does
// nothing for forms, so one added later needs another call.
void Assets::ResolveTextureReferences() {
  m_materials.ResolveTextures(&m_textures);
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    ZSLObject* held = m_entries.GetValueAt(i)->GetObject();
    if (auto* form = held ? zsl_cast<MGLBasicFormParser>(held) : nullptr) form->ResolveResources(&m_textures);
  }
}

void Assets::EnumTextureNames(MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<S3DTextureLibrary*> seen;
  std::vector<std::u16string> found;
  CollectTextureNames(&m_textures, seen, found);
  AppendSorted(found, names);
}

void Assets::EnumPoseNames(MSystem::SObjectArray<MSystem::SString>& names) { S3DModelPoseLibrary::EnumPoseNames(names, &m_poses); }

namespace {
std::atomic<Assets::ScenarioLabelHook> g_scenarioLabelHook{nullptr};
}  // namespace

void Assets::SetScenarioLabelHook(ScenarioLabelHook hook) { g_scenarioLabelHook.store(hook); }

void Assets::EnumScenarioLabels(MSystem::SObjectArray<MSystem::SString>& names) {
  const ScenarioLabelHook hook = g_scenarioLabelHook.load();
  if (!hook) return;
  // Looked up once, before the walk, as it is the same for every store.
  const int32_t dravin = ResourceTypeIndexOf(u"script_dravin");
  ForEachStore(nullptr, [&](ResourceAssets& store) {
    for (uint32_t i = 0; i < store.m_entries.GetLength(); ++i) {
      Container* c = store.m_entries.GetValueAt(i);
      ZSLObject* module = c->IsType(dravin) ? c->GetObject() : nullptr;
      // Entries of another type, and scenario entries whose module is not loaded, have no labels
      // to give.
      if (!module) continue;
      // A fresh list for each module. It dies at the end of the round, so the labels are copied
      // into new strings: entry "intro" with labels "start" and "end" gives "intro#start" and
      // "intro#end".
      MSystem::SObjectArray<MSystem::SString> labels;
      hook(module, labels);
      for (uint32_t k = 0; k < labels.GetLength(); ++k) {
        auto* entry = new MSystem::SString(store.m_entries.GetTagAt(i));
        if (!entry) continue;
        *entry += u"#";
        *entry += *labels.GetAt(k);
        names.Add(entry);
      }
    }
    return false;
  });
}

namespace {
// The nesting of CollectImageBuffers through procedures on this thread,
// counted for a scope (a procedure may throw).
thread_local int t_collectDepth = 0;
// Not copyable, since a copy's destructor would count down a second time. The destructor also runs
// on the early return in CollectImageBuffers.
struct CollectNesting {
  CollectNesting() { ++t_collectDepth; }
  ~CollectNesting() { --t_collectDepth; }
  CollectNesting(const CollectNesting&) = delete;
  CollectNesting& operator=(const CollectNesting&) = delete;
};
}  // namespace

// For a resource with an image procedure the sources' buffers come first, then the frames of the
// image itself. An unknown name, or one that holds no image, is no error and gives 0. When the
// answer is pending, buffers may already have grown, so the caller should not count on it being
// unchanged.
ZSLResult Assets::CollectImageBuffers(MSystem::SArray<MGLImageBuffer*>& buffers, const char16_t* name) {
  if (Container* c = FindResource(name)) {
    if (c->IsPending()) return ResourceProcedure::kResultPending;
    if (auto* procedure = zsl_cast<ImageRsrcProcedure>(c->GetProcedure())) {
      // Procedures whose sources lead back to themselves (the document names
      // the sources) would recurse without end: past SceneLimits::kMaxImportDepth
      // nested calls the source counts as not ready.
      if (!SceneLimits::WithinCap(t_collectDepth + 1, SceneLimits::kMaxImportDepth))
        return ResourceProcedure::kResultPending;
      const CollectNesting nesting;
      if (procedure->CollectSourceBuffers(this, buffers) == ResourceProcedure::kResultPending)
        return ResourceProcedure::kResultPending;
    }
  }
  MGLImageObject* image = GetImage(name);
  if (!image) return 0;
  int32_t side = 0;
  // GetBuffer follows the selected frame, so each frame has to be selected in turn. The present
  // frame and side are remembered to be restored after the loop; only the frames of that side are
  // collected.
  const uint32_t current = image->GetSelectedFrame(&side);
  const uint32_t frames = image->GetFrameCount();
  for (uint32_t f = 0; f < frames; ++f) {
    image->SelectFrame(f, side);
    if (MGLImageBuffer* buffer = image->GetBuffer()) buffers.Insert(buffers.GetLength(), buffer);
  }
  image->SelectFrame(current, side);
  return 0;
}

void Assets::RebaseImageBufferViews(MGLImageBuffer* target, const MSystem::SArray<MGLImageBuffer*>& buffers) {
  if (!target) return;
  for (uint32_t i = 0; i < buffers.GetLength(); ++i) {
    MGLImageBuffer* buffer = buffers[i];
    if (!buffer || buffer == target) continue;  // the target is its own place already
    // Adds up the placements on the way to target: a buffer at (3, 4) in a parent that lies at
    // (10, 20) in target ends up at (13, 24).
    int32_t x = 0, y = 0;
    const MGLImageBuffer* up = buffer;
    // The limit of 64 steps ends the climb even if the parent chain runs in a circle.
    for (int steps = 0; up && up != target && steps < 64; ++steps) {
      x += up->placement.x;
      y += up->placement.y;
      up = up->parent;
    }
    // Either the chain ended without meeting target or the limit was reached; both leave the
    // buffer as it is.
    if (up != target) continue;
    // The rebinding moves the rectangle from the target onto its root and
    // releases the buffer's present storage.
    const MGLImageRect rect(x, y, buffer->info.width, buffer->info.height);
    mglRebindImageBuffer(buffer, target, &rect);
  }
}

// Only images, pose and material libraries and models are linked; other objects need no library.
// The links are raw pointers to objects the entry owns, so OnResourceRemoved must undo them before
// the object goes.
void Assets::OnResourceAdded(const char16_t* name, ZSLObject* object) {
  if (!object) return;
  if (auto* image = zsl_cast<MGLImageObject>(object)) {
    m_textures.AddTextureAs(name, image);
  } else if (auto* poses = zsl_cast<S3DModelPoseLibrary>(object)) {
    m_poses.AddReferenceLibrary(poses);
  } else if (auto* materials = zsl_cast<S3DMaterialLibrary>(object)) {
    m_materials.AddReferenceLibrary(materials);
  } else if (object->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) {
    auto* model = dynamic_cast<S3DModelBuffer*>(object->DynamicCast(&S3DModelBuffer::m_RuntimeClass));
    if (!model) return;
    // The names are what qualify the model's textures and materials as "name#identity" in the
    // listings.
    model->GetTextureLibrary().SetLibraryName(name);
    model->GetMaterialLibrary().SetLibraryName(name);
    model->GetPoseLibrary().SetLibraryName(name);
    m_textures.AddReferenceLibrary(&model->GetTextureLibrary());
    m_materials.AddReferenceLibrary(&model->GetMaterialLibrary());
    // Poses link the other way round: the model's library gets the store's as parent, so the model
    // can reach the store's poses, but the store gains no reference to the model's.
    model->GetPoseLibrary().SetParentLibrary(&m_poses);
  }
}

// Mirrors OnResourceAdded branch by branch, so a new kind of object has to be handled in both.
// name must be the one the object was added under, since an image's texture is removed by name;
// RenameResource therefore passes the old name.
void Assets::OnResourceRemoved(const char16_t* name, ZSLObject* object) {
  if (!object) return;
  if (zsl_cast<MGLImageObject>(object)) {
    m_textures.RemoveTextureAs(name);
  } else if (auto* poses = zsl_cast<S3DModelPoseLibrary>(object)) {
    m_poses.DetachReferenceLibraryOf(poses);
  } else if (auto* materials = zsl_cast<S3DMaterialLibrary>(object)) {
    m_materials.DetachReferenceLibraryOf(materials);
  } else if (object->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) {
    auto* model = dynamic_cast<S3DModelBuffer*>(object->DynamicCast(&S3DModelBuffer::m_RuntimeClass));
    if (!model) return;
    m_textures.DetachReferenceLibraryOf(&model->GetTextureLibrary());
    m_materials.DetachReferenceLibraryOf(&model->GetMaterialLibrary());
    MSystem::SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
    // Another reference to the holder may keep the model alive after its entry is gone, and its
    // pose library must not go on pointing into this store.
    model->GetPoseLibrary().SetParentLibrary(nullptr);
  }
}

}  // namespace MirelGL
