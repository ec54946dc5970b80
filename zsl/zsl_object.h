// ZSLObject, the root of every engine class, and its runtime-class records.
//
// Every class has one static record, m_RuntimeClass, naming the class,
// pointing at its base class's record and, for classes that can be created
// by name, holding a creator. A class is identified by the address of its
// record. A class joins the scheme with one line in its body and one in its
// source file:
//
//   class EWindow : public ZSLObject {
//     ZSL_DECLARE_CLASS(EWindow, ZSLObject)
//     ...
//   };
//   ZSL_IMPLEMENT_CLASS(EWindow)                  // not creatable by name
//   ZSL_IMPLEMENT_CREATABLE_CLASS(EWindow)        // creator = new EWindow
//
// Objects live on the default ZSL heap through the class's operator new.
#pragma once
#include <cstddef>
#include <type_traits>

class ZSLObject;

struct ZSLRuntimeClass {
  const char* m_pszClassName;
  const ZSLRuntimeClass* m_pBaseClass;        // null for ZSLObject
  ZSLObject* (*m_pfnCreateObject)();          // null when not creatable by name

  // True when this record is rc or derives from it.
  bool IsDerivedFrom(const ZSLRuntimeClass* rc) const;
};

// A routine that does nothing; the target of empty hooks.
void EmptyOperation();

class ZSLObject {
 public:
  ZSLObject() = default;
  ZSLObject(const ZSLObject&) = default;
  ZSLObject& operator=(const ZSLObject&) = default;
  virtual ~ZSLObject();

  virtual const ZSLRuntimeClass* GetRuntimeClass() const;
  virtual const char* GetClassName() const;
  virtual bool IsKindOf(const ZSLRuntimeClass* rc) const;
  // The object seen as the class of rc, or null. A class may forward a cast
  // that it cannot answer itself.
  virtual ZSLObject* DynamicCast(const ZSLRuntimeClass* rc);

  // True when both objects' class names are the same text; with a null
  // other, true only when self is null too.
  static bool IsSameClass(const ZSLObject* self, const ZSLObject* other);
  bool IsSameClass(const ZSLObject* other) const { return IsSameClass(this, other); }
  // Follows the records from the object's class through the base links and
  // compares names byte for byte; false for a null name or object.
  bool IsKindOfClass(const char* name) const { return IsKindOfClass(this, name); }
  static bool IsKindOfClass(const ZSLObject* object, const char* name);

  // Allocation on the default ZSL heap. Out of memory yields a null object
  // (the constructor does not run) rather than an exception.
  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* address) noexcept { return address; }
  static void* operator new(size_t size, const char* file, int line) noexcept;
  static void operator delete(void* pointer) noexcept;
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* pointer, const char*, int) noexcept { operator delete(pointer); }

  static ZSLRuntimeClass m_RuntimeClass;
};

// The object as T when it is of class T or derives from it, else null.
template <class T>
inline T* zsl_cast(ZSLObject* object) {
  return object ? static_cast<T*>(object->DynamicCast(&T::m_RuntimeClass)) : nullptr;
}
template <class T>
inline const T* zsl_cast(const ZSLObject* object) {
  return zsl_cast<T>(const_cast<ZSLObject*>(object));
}

#define ZSL_DECLARE_CLASS(Class, Base)                                         \
 public:                                                                       \
  using ZSLBaseClass = Base;                                                   \
  static ZSLRuntimeClass m_RuntimeClass;                                       \
  const ZSLRuntimeClass* GetRuntimeClass() const override;                    \
  const char* GetClassName() const override;                                   \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;                     \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;                  \
                                                                               \
 private:

// The record's name is the text given; classes in a namespace name
// themselves with it ("MSystem::SInputStream"), and a few report other texts.
#define ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(Class, Name, Creator)            \
  static_assert(std::is_base_of_v<Class::ZSLBaseClass, Class> &&               \
                    std::is_base_of_v<ZSLObject, Class>,                       \
                "ZSL_DECLARE_CLASS names a class that is not the base");      \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, Creator}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; } \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; } \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); } \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                  \
    return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr; \
  }
#define ZSL_IMPLEMENT_CLASS_WITH_CREATOR(Class, Creator) \
  ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(Class, #Class, Creator)
#define ZSL_IMPLEMENT_NAMED_CLASS(Class, Name) \
  ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(Class, Name, nullptr)

#define ZSL_IMPLEMENT_CLASS(Class) ZSL_IMPLEMENT_CLASS_WITH_CREATOR(Class, nullptr)
#define ZSL_IMPLEMENT_CREATABLE_CLASS(Class) \
  ZSL_IMPLEMENT_CLASS_WITH_CREATOR(Class, []() -> ZSLObject* { return new Class; })
