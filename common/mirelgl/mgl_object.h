// MGLObject, the root of the graphics layer's copyable and savable objects,
// the object factory that makes them from their class names, and the object
// record in which one object is stored in a stream.
//
// Factory: a constant, sorted built-in table of 172 class names (one row
// each: wide name, creator) and a singly linked list of creator pairs,
// newest first. A lookup searches the table, then walks the list. A row's
// creator is filled by its class's static registrar (MGL_REGISTER_OBJECT_
// CREATOR); a row whose class is not linked into the program keeps a null
// creator and falls through to the list. The lists are filled before main
// and are not changed while threads look them up. The graphics library's
// last close only unlinks the list (moving it to s_pParkedObjectCreatorPairs)
// and its next first start links it back, so creation by name survives a
// restart; ReleaseObjectCreators frees every pair of both lists through its
// own free function.
//
// Object record (little-endian):
//   int32 n            class-name length in UTF-16 units; 0 = no object
//                      (nothing follows); -1 = null name
//   char16 name[n]     the class name, no terminator
//   int32 bodyLength   bytes of the body; written as 0x80000000 and patched
//                      when the body is complete; negative = unknown
//   body               what the object's WriteData wrote
#pragma once
#include <array>
#include <cstdint>

#include "system/s_object.h"
#include "zsl/zsl_result.h"

namespace MSystem {
class SFileInterface;
}  // namespace MSystem

namespace MirelGL {

class MGLObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLObject, MSystem::SObject)
 public:
  using ObjectCreator = ZSLObject* (*)();

  struct ObjectCreatorPair {
    const char* pszClassName;  // not copied: a literal or a runtime-class name
    ObjectCreator pfnCreate;
    ObjectCreatorPair* pNext;
    void (*pfnFree)(void* pair);
  };

  struct BuiltinObjectCreator {
    const char16_t* pwszClassName;
    ObjectCreator pfnCreate;  // null until the class's registrar has run
  };

  static constexpr uint32_t kBuiltinObjectCreators = 172;
  static constexpr uint32_t kBodyLengthUnknown = 0x80000000u;

  MGLObject() = default;
  MGLObject(const MGLObject& other) : MSystem::SObject(other) {}
  MGLObject& operator=(const MGLObject&) { return *this; }
  ~MGLObject() override;

  // A new object of the same class with a copy of the state; the root
  // gives null.
  virtual MGLObject* Duplicate();
  // The object's own data at the stream's position; 0 on success. The root
  // writes and reads nothing.
  virtual ZSLResult WriteData(MSystem::SFileInterface* file);
  virtual ZSLResult ReadData(MSystem::SFileInterface* file);
  // Time-dependent state back to its start; 0.
  virtual ZSLResult Reset();

  // Pushes a pair {className (kept, not copied), creator} at the head of
  // the list and returns creator. Without memory the list stays as it was.
  static ObjectCreator RegisterObjectCreator(const char* className, ObjectCreator creator);
  // A new object of the class named (null name allowed), or null.
  static ZSLObject* CreateObjectByName(const char16_t* className);
  // Writes an object record (a null object as the length 0 alone); 0 on
  // success.
  static ZSLResult WriteObject(MGLObject* object, MSystem::SFileInterface* file);
  // Reads an object record; the new object (the caller's), or null.
  static MGLObject* ReadObject(MSystem::SFileInterface* file);
  // Frees every pair, linked or parked, and clears both heads.
  static void ReleaseObjectCreators();
  // The last close: the list moves to the parked list, the head is cleared.
  static void UnlinkObjectCreators();
  // The first start: the parked pairs go back behind the linked ones
  // (pairs registered meanwhile stay first and keep shadowing older ones).
  static void RelinkObjectCreators();

  // The table's row of that name, or null (binary search).
  static BuiltinObjectCreator* FindBuiltinObjectCreator(const char16_t* className);

  // What a static registrar does for a class: pushes its pair, stores the
  // creator in its runtime-class record and in its table row.
  static void RegisterClass(ZSLRuntimeClass& runtimeClass, ObjectCreator creator);

  static ObjectCreatorPair* s_pFirstObjectCreatorPair;
  static ObjectCreatorPair* s_pParkedObjectCreatorPairs;
  static std::array<BuiltinObjectCreator, kBuiltinObjectCreators> s_builtinObjectCreators;
};

// The creator of class T: T's default constructor on the default ZSL heap;
// null (no constructor run) when the heap fails.
template <class T>
ZSLObject* MGLCreateObject() {
  return static_cast<MGLObject*>(new T);  // the MGLObject part: T may have other ZSLObject bases
}

// One static registrar per class, run before main:
//   MGL_REGISTER_OBJECT_CREATOR(MGLSprite)
#define MGL_REGISTER_OBJECT_CREATOR(Class) MGL_REGISTER_OBJECT_CREATOR_AT(Class, __LINE__)
#define MGL_REGISTER_OBJECT_CREATOR_AT(Class, line) MGL_REGISTER_OBJECT_CREATOR_AT2(Class, line)
#define MGL_REGISTER_OBJECT_CREATOR_AT2(Class, line)                                        \
  [[maybe_unused]] static const bool s_mglRegistered##line = (::MirelGL::MGLObject::RegisterClass(             \
                                                 Class::m_RuntimeClass, &::MirelGL::MGLCreateObject<Class>), \
                                             true);

}  // namespace MirelGL
