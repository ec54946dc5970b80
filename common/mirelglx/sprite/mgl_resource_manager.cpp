/*
 * Keeps named objects in a sorted table that deletes them on removal, and pairs each object with
 * one reference of the table's own. Adding places that reference before the entry is set; removing
 * deletes the entry first and then drops the reference if no other entry holds the object. The
 * purge relies on this pairing to tell a user's reference from the table's own.
 */
#include "common/mirelglx/sprite/mgl_resource_manager.h"

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLResourceProducer, "MirelGL::MGLResourceProducer")

// The class record is written out: with two SObject bases the generic
// macro's casts would be ambiguous.
ZSLRuntimeClass MGLResourceManager::m_RuntimeClass = {"MirelGL::MGLResourceManager", &MGLObject::m_RuntimeClass,
                                                      nullptr};
const ZSLRuntimeClass* MGLResourceManager::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLResourceManager::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool MGLResourceManager::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The record's base chain runs through MGLObject only, so the second base is compared by hand.
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &MGLResourceProducer::m_RuntimeClass;
}

ZSLObject* MGLResourceManager::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &MGLResourceProducer::m_RuntimeClass) return static_cast<MGLResourceProducer*>(this);
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLObject*>(this)) : nullptr;
}

MGLResourceManager::~MGLResourceManager() {
  // Objects go while their references still stand; the emptied references are dropped afterwards.
  m_resources.RemoveAll();
  m_keepers.clear();
}

void MGLResourceManager::Keep(MSystem::SObject* object) {
  if (!object) return;
  // An object entered again finds its slot filled and gets no second reference, which the
  // single-link test in ReleaseUnusedResources depends on.
  std::unique_ptr<MSystem::SSyncReference>& keeper = m_keepers[object];
  if (!keeper) keeper = std::make_unique<MSystem::SSyncReference>(object);
}

void MGLResourceManager::ForgetUnheld(MSystem::SObject* object) {
  if (!object) return;
  for (uint32_t i = 0; i < m_resources.GetLength(); ++i)
    if (m_resources.GetValueAt(i) == object) return;
  // The object died with its entry: its reference is already empty.
  m_keepers.erase(object);
}

int32_t MGLResourceManager::AddResource(const char16_t* name, MSystem::SObject* object) {
  // Looked up before SetAt, which may delete it; afterwards the pointer serves only as a key.
  MSystem::SObject* old = m_resources.Find(name);
  Keep(object);
  // SetAt keeps an object that the entry already holds.
  m_resources.SetAt(name, object);
  if (old != object) ForgetUnheld(old);
  return 0;
}

int32_t MGLResourceManager::RemoveResource(const char16_t* name) {
  int32_t i = m_resources.FindIndex(name);
  if (i >= 0) {
    MSystem::SObject* object = m_resources.GetValueAt(static_cast<uint32_t>(i));
    m_resources.RemoveAt(static_cast<uint32_t>(i));
    ForgetUnheld(object);
  }
  return 0;
}

void MGLResourceManager::RemoveAllResources() {
  m_resources.RemoveAll();
  m_keepers.clear();
}

void MGLResourceManager::ReleaseUnusedResources() {
  // Counting down keeps the indices still to visit valid after a removal: length 3 visits 2, 1, 0,
  // and length 0 none.
  for (uint32_t i = m_resources.GetLength(); i-- > 0;) {
    MSystem::SObject* object = m_resources.GetValueAt(i);
    bool unused = !object;
    if (object) {
      // Unused: no reference but the table's own.
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      const MSystem::SReference* first = object->GetFirstReference();
      auto keeper = m_keepers.find(object);
      const MSystem::SReference* own = keeper == m_keepers.end() ? nullptr : keeper->second.get();
      // With one user reference beside the table's own the chain has two links, so the entry
      // stays.
      unused = !first || (first == own && !first->GetNext());
    }
    if (unused) {
      m_resources.RemoveAt(i);
      ForgetUnheld(object);
    }
  }
}

MGLImageObject* MGLResourceManager::GetImage(const char16_t* name) {
  // GetResource is virtual, so a derived manager that loads on demand does so here too.
  return zsl_cast<MGLImageObject>(GetResource(name));
}

MGLAudioPlayer* MGLResourceManager::GetSound(const char16_t* name) {
  return zsl_cast<MGLAudioPlayer>(GetResource(name));
}

MSystem::SObject* MGLResourceManager::GetResource(const char16_t* name) { return m_resources.Find(name); }

}  // namespace MirelGL
