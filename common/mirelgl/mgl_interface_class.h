// Runtime-class records of the small interfaces that do not derive from
// ZSLObject (window listeners, sprite listeners). Each interface carries
// its own static record and four static helpers; an object that combines
// ZSLObject with such an interface answers the interface's record in its
// DynamicCast with the interface part (AsObjectPointer), the convention
// that MSystem::SSmartReference<Interface> reads.
#pragma once
#include <cstring>

#include "zsl/zsl_object.h"

#define MGL_DECLARE_INTERFACE(Interface)                                          \
 public:                                                                          \
  static ZSLRuntimeClass m_RuntimeClass;                                          \
  static const ZSLRuntimeClass* GetInterfaceClass() { return &m_RuntimeClass; }   \
  static const char* GetInterfaceClassName() { return m_RuntimeClass.m_pszClassName; } \
  static bool IsInterfaceClass(const ZSLRuntimeClass* rc) { return rc == &m_RuntimeClass; } \
  /* The interface when name is its class-name text itself, else null. */        \
  static Interface* FromClassName(Interface* self, const char* name) {            \
    return name == m_RuntimeClass.m_pszClassName ? self : nullptr;                \
  }                                                                               \
  /* What a combining class's DynamicCast returns for the interface. */          \
  ZSLObject* AsObjectPointer() { return reinterpret_cast<ZSLObject*>(this); }     \
                                                                                  \
 private:

#define MGL_IMPLEMENT_INTERFACE(Interface, Name) ZSLRuntimeClass Interface::m_RuntimeClass = {Name, nullptr, nullptr};
