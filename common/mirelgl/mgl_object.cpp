#include "common/mirelgl/mgl_object.h"

#include <cstring>

#include "system/s_critical_section.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLObject, "MirelGL::MGLObject")

MGLObject::ObjectCreatorPair* MGLObject::s_pFirstObjectCreatorPair = nullptr;
MGLObject::ObjectCreatorPair* MGLObject::s_pParkedObjectCreatorPairs = nullptr;

namespace {

void FreePair(MGLObject::ObjectCreatorPair* pair) { zslHeapFree(zslGetGlobalHeap(), pair, 0); }

}  // namespace

MGLObject::~MGLObject() = default;

MGLObject* MGLObject::Duplicate() { return nullptr; }
ZSLResult MGLObject::WriteData(MSystem::SOutputStream*) { return ZSL_FAILURE; }
ZSLResult MGLObject::ReadData(MSystem::SInputStream*) { return ZSL_FAILURE; }
void MGLObject::Reset() {}

bool MGLObject::AddObjectCreator(const char* className, Creator creator) {
  if (!className || !creator) return false;
  auto* pair = static_cast<ObjectCreatorPair*>(zslHeapAllocate(zslGetGlobalHeap(), sizeof(ObjectCreatorPair), 0));
  if (!pair) return false;
  pair->pszClassName = className;
  pair->pfnCreate = creator;
  pair->pfnFree = &FreePair;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  pair->pNext = s_pFirstObjectCreatorPair;
  s_pFirstObjectCreatorPair = pair;
  return true;
}

MGLObject* MGLObject::CreateObjectByName(const char* className) {
  if (!className) return nullptr;
  Creator creator = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    for (ObjectCreatorPair* p = s_pFirstObjectCreatorPair; p; p = p->pNext) {
      if (std::strcmp(p->pszClassName, className) == 0) {
        creator = p->pfnCreate;
        break;
      }
    }
  }
  // The creator runs outside the lock: constructors may take it themselves.
  return creator ? creator() : nullptr;
}

bool MGLObject::HasObjectCreator(const char* className) {
  if (!className) return false;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (ObjectCreatorPair* p = s_pFirstObjectCreatorPair; p; p = p->pNext)
    if (std::strcmp(p->pszClassName, className) == 0) return true;
  return false;
}

void MGLObject::UnlinkObjectCreators() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!s_pFirstObjectCreatorPair) return;
  // Parked records of an earlier close (none, normally) go behind these.
  ObjectCreatorPair* last = s_pFirstObjectCreatorPair;
  while (last->pNext) last = last->pNext;
  last->pNext = s_pParkedObjectCreatorPairs;
  s_pParkedObjectCreatorPairs = s_pFirstObjectCreatorPair;
  s_pFirstObjectCreatorPair = nullptr;
}

void MGLObject::RelinkObjectCreators() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!s_pParkedObjectCreatorPairs) return;
  ObjectCreatorPair** tail = &s_pFirstObjectCreatorPair;
  while (*tail) tail = &(*tail)->pNext;
  *tail = s_pParkedObjectCreatorPairs;
  s_pParkedObjectCreatorPairs = nullptr;
}

void MGLObject::FreeObjectCreators() {
  RelinkObjectCreators();
  ObjectCreatorPair* p;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    p = s_pFirstObjectCreatorPair;
    s_pFirstObjectCreatorPair = nullptr;
  }
  while (p) {
    ObjectCreatorPair* next = p->pNext;
    if (p->pfnFree) p->pfnFree(p);
    p = next;
  }
}

}  // namespace MirelGL
