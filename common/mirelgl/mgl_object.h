// MGLObject, the base of the object factory's classes, and the list of
// creators by which objects are made from their class names.
//
// The creator list is singly linked from s_pFirstObjectCreatorPair, newest
// first; it is changed and searched under MSystem::g_csmutexGlobal. Each
// record names its free function. The graphics library's last close only
// unlinks the list (moving it to s_pParkedObjectCreatorPairs) and its next
// first start links it back, so creation by name survives a restart;
// FreeObjectCreators frees every record of both lists through its free
// function (reading the next link first).
#pragma once
#include <cstdint>

#include "system/s_object.h"
#include "zsl/zsl_result.h"

namespace MSystem {
class SInputStream;
class SOutputStream;
}  // namespace MSystem

namespace MirelGL {

class MGLObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLObject, MSystem::SObject)
 public:
  using Creator = MGLObject* (*)();

  struct ObjectCreatorPair {
    const char* pszClassName;  // not owned: a literal or a runtime-class name
    Creator pfnCreate;
    ObjectCreatorPair* pNext;
    void (*pfnFree)(ObjectCreatorPair* pair);
  };

  MGLObject() = default;
  MGLObject(const MGLObject& other) : MSystem::SObject(other) {}
  MGLObject& operator=(const MGLObject&) { return *this; }
  ~MGLObject() override;

  // A new object of the same class and contents; null when not supported.
  virtual MGLObject* Duplicate();
  // Serialisation of the object's data; 1 when not supported.
  virtual ZSLResult WriteData(MSystem::SOutputStream* stream);
  virtual ZSLResult ReadData(MSystem::SInputStream* stream);
  // Back to the state just after construction.
  virtual void Reset();

  // Adds a creator record for className at the head of the list (a later
  // record of the same name shadows an earlier one). False without memory.
  static bool AddObjectCreator(const char* className, Creator creator);
  // A new object of the class named, or null when no creator has the name.
  static MGLObject* CreateObjectByName(const char* className);
  // True when a record has the class name.
  static bool HasObjectCreator(const char* className);
  // Frees every record, linked or parked, and clears both heads.
  static void FreeObjectCreators();
  // The last close: the list moves to the parked list, the head is cleared.
  static void UnlinkObjectCreators();
  // The first start: the parked records go back behind the linked ones
  // (records added meanwhile stay first and keep shadowing older ones).
  static void RelinkObjectCreators();

  static ObjectCreatorPair* s_pFirstObjectCreatorPair;
  static ObjectCreatorPair* s_pParkedObjectCreatorPairs;
};

}  // namespace MirelGL
