#include "common/qlncs/zcs_mirel2_block_objects.h"

#include <cstring>

#include "common/qlncs/zcs_mirel2_native_rows.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "system/s_stream.h"

// The anchor that every program linking the library names undefined, so
// that the rows below are in it (its CMake file).
extern "C" void qlncsNativeRows() {}

namespace ZCSMirel2 {

#define ZCS_IMPLEMENT_TWO_ROOT_CLASS(Class, Name, Second)                                                     \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Object::m_RuntimeClass, nullptr};                           \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                           \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                           \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                                     \
    return m_RuntimeClass.IsDerivedFrom(rc) || Second::m_RuntimeClass.IsDerivedFrom(rc);                      \
  }                                                                                                           \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                                  \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));         \
    if (Second::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Second*>(this)); \
    return nullptr;                                                                                           \
  }

ZCS_IMPLEMENT_TWO_ROOT_CLASS(BufferObject, "ZCSMirel2::BufferObject", Buffer)
ZCS_IMPLEMENT_TWO_ROOT_CLASS(DualBufferObject, "ZCSMirel2::DualBufferObject", DualBuffer)

namespace {
BufferInfo* FillInfo(BufferInfo* info, const Buffer& buffer) {
  info->base = buffer.GetBase();
  info->length = buffer.GetLength();
  info->reserved = 0;
  info->host = buffer.GetBuffer();
  return info;
}
}  // namespace

BufferInfo* BufferObject::GetBufferInfo(BufferInfo* info) { return FillInfo(info, *this); }
BufferInfo* DualBufferObject::GetBufferInfo(BufferInfo* info) { return FillInfo(info, *this); }

void* DualBufferObject::GetBufferAt(uint32_t index) {
  if (index == 0) return GetCompanion0();
  if (index == 1) return GetCompanion1();
  if (index == 2) return m_pEntryBitmap;
  return nullptr;
}

// --- ReferenceObject ---

ZSLRuntimeClass ReferenceObject::m_RuntimeClass = {"ZCSMirel2::ReferenceObject", &Object::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ReferenceObject::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ReferenceObject::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

namespace {
// References may form chains and cycles (A to B to A); a question passes at
// most this many references, then it is answered as for no target.
constexpr int kMaxForwarding = 64;
thread_local int t_forwardingDepth = 0;

class ForwardingGuard {
 public:
  ForwardingGuard() : m_ok(t_forwardingDepth < kMaxForwarding) { ++t_forwardingDepth; }
  ~ForwardingGuard() { --t_forwardingDepth; }
  ForwardingGuard(const ForwardingGuard&) = delete;
  ForwardingGuard& operator=(const ForwardingGuard&) = delete;
  bool Ok() const { return m_ok; }

 private:
  bool m_ok;
};
}  // namespace

bool ReferenceObject::IsSelf(const MSystem::SObject* object) const {
  return object == static_cast<const MSystem::SObject*>(static_cast<const Object*>(this)) ||
         object == static_cast<const MSystem::SObject*>(static_cast<const MSystem::SSyncReference*>(this));
}

bool ReferenceObject::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SSyncReference::m_RuntimeClass.IsDerivedFrom(rc)) return true;
  const MSystem::SObject* target = GetTarget();
  ForwardingGuard guard;
  return guard.Ok() && target && !IsSelf(target) && target->IsKindOf(rc);
}

ZSLObject* ReferenceObject::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));
  if (MSystem::SSyncReference::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MSystem::SSyncReference*>(this));
  MSystem::SObject* target = GetTarget();
  ForwardingGuard guard;
  return guard.Ok() && target && !IsSelf(target) ? target->DynamicCast(rc) : nullptr;
}

Object* ReferenceObject::GetTargetObject() const {
  MSystem::SObject* target = GetTarget();
  if (!target || IsSelf(target)) return nullptr;
  ForwardingGuard guard;
  return guard.Ok() ? zsl_cast<Object>(target) : nullptr;
}

BufferInfo* ReferenceObject::GetBufferInfo(BufferInfo* info) {
  Object* target = GetTargetObject();
  ForwardingGuard guard;
  return target && guard.Ok() ? target->GetBufferInfo(info) : nullptr;
}

void* ReferenceObject::GetBufferAt(uint32_t index) {
  Object* target = GetTargetObject();
  ForwardingGuard guard;
  return target && guard.Ok() ? target->GetBufferAt(index) : nullptr;
}

uint32_t ReferenceObject::Suspend(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  Object* target = GetTargetObject();
  ForwardingGuard guard;
  if (!target || !guard.Ok()) return 0;
  if (machine) machine->GetImportIndex(target->GetTypeName());
  return target->Suspend(machine, context);
}

uint32_t ReferenceObject::SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) {
  Object* target = GetTargetObject();
  uint32_t handle = target ? target->m_handle : 0;
  if (target && handle == 0) return 1;  // an unregistered target cannot be named
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(handle >> (8 * i));
  return writer.Write(bytes, 4) == 4 ? 0 : 1;
}

uint32_t ReferenceObject::LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) {
  m_handleLoaded = 0;
  uint8_t bytes[4] = {};
  // A cut state fails: the bytes after it would be out of step.
  if (reader.Read(bytes, 4) != 4) return 1;
  m_handleLoaded = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return 0;
}

uint32_t ReferenceObject::RestoreLinks(VirtualMachine* machine, ZCSMirel2Processor::Context*) {
  if (m_handleLoaded == 0 || !machine) return 0;
  if (Object* target = machine->GetObject(m_handleLoaded)) SetReference(target);
  return 0;
}

// --- New-object functions ---

}  // namespace ZCSMirel2

extern "C" {
ZCSMirel2::Object* zcs_new_object_MSystem_Buffer(ZCSMirel2Processor::Context*, uint32_t) {
  return new ZCSMirel2::BufferObject;
}
ZCSMirel2::Object* zcs_new_object_MSystem_DualBuffer(ZCSMirel2Processor::Context*, uint32_t) {
  return new ZCSMirel2::DualBufferObject;
}
ZCSMirel2::Object* zcs_new_object_MSystem_Reference(ZCSMirel2Processor::Context*, uint32_t) {
  return new ZCSMirel2::ReferenceObject;
}
}

namespace ZCSMirel2 {
namespace {
constexpr NewObjectRow kBlockObjectRows[] = {
    {u"MSystem_Buffer", &zcs_new_object_MSystem_Buffer},
    {u"MSystem_DualBuffer", &zcs_new_object_MSystem_DualBuffer},
    {u"MSystem_Reference", &zcs_new_object_MSystem_Reference},
};
ZCS_ADD_NEW_OBJECT_ROWS(kBlockObjectRows)
}  // namespace
}  // namespace ZCSMirel2
