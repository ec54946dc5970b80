/*
 * Answers class queries for the root object from the static records and routes object storage to
 * the ZSL heap. Name searches start at the object's own record and climb the base links to the
 * root's null. Classes using the macros override the virtual queries, so the versions here compare
 * against the root record alone.
 */
#include "zsl/zsl_object.h"

#include <cstring>

#include "zsl/zsl_heap.h"

ZSLRuntimeClass ZSLObject::m_RuntimeClass = {"ZSLObject", nullptr, nullptr};

bool ZSLRuntimeClass::IsDerivedFrom(const ZSLRuntimeClass* rc) const {
  // Starting at this makes a record count as derived from itself; a null rc matches nothing and
  // gives false.
  for (const ZSLRuntimeClass* r = this; r; r = r->m_pBaseClass)
    if (r == rc) return true;
  return false;
}

void EmptyOperation() {}

ZSLObject::~ZSLObject() = default;

const ZSLRuntimeClass* ZSLObject::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ZSLObject::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ZSLObject::IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
ZSLObject* ZSLObject::DynamicCast(const ZSLRuntimeClass* rc) { return rc == &m_RuntimeClass ? this : nullptr; }

bool ZSLObject::IsSameClass(const ZSLObject* self, const ZSLObject* other) {
  if (!other) return self == nullptr;
  if (!self) return false;
  return self->GetClassName() == other->GetClassName();
}

bool ZSLObject::IsKindOfClass(const ZSLObject* object, const char* name) {
  if (!object || !name) return false;
  for (const ZSLRuntimeClass* r = object->GetRuntimeClass(); r; r = r->m_pBaseClass)
    if (r->m_pszClassName && strcmp(r->m_pszClassName, name) == 0) return true;
  return false;
}

void* ZSLObject::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
// The file and line arguments are ignored.
void* ZSLObject::operator new(size_t size, const char*, int) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void ZSLObject::operator delete(void* pointer) noexcept { zslHeapFree(nullptr, pointer, 0); }
