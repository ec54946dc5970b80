// Declarations the native classes of the sprite family and the sound
// player repeat: their nested record classes, and the bridge classes (a
// script object that is an engine object too, a listener of the sprite
// family or of a player).
#pragma once
#include <cstddef>

#include "kavren/ks_class.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_object.h"

// A nested class ("Outer.Name") made with its outer class's class object
// and its name, with its own record and members.
#define KS_NESTED_NATIVE_CLASS(Name)                                    \
  class Name : public KSClass {                                         \
    KS_DECLARE_OWNER_CLASS()                                            \
   public:                                                              \
    Name(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {} \
    void DefineMembers(KSContext* context) override;                    \
  };

// A bridge class: its own runtime record with the answers that know both
// bases, and the script object's allocation (each base brings an operator
// new of its own, so the bridge names the one it is freed by).
#define KS_DECLARE_BRIDGE_OBJECT_RECORD()                                                   \
  static ZSLRuntimeClass m_RuntimeClass;                                                    \
  const ZSLRuntimeClass* GetRuntimeClass() const override;                                  \
  const char* GetClassName() const override;                                                \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;                                  \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;                               \
  static void* operator new(size_t size) noexcept { return KSObject::operator new(size); } \
  static void operator delete(void* block) noexcept { KSObject::operator delete(block); }
