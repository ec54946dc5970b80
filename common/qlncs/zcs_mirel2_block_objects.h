// The VM objects over memory blocks (MSystem::Buffer, MSystem::DualBuffer)
// and the reference object (MSystem::Reference).
//
// A block object has two ZSLObject roots, its Object part and its buffer
// part; IsKindOf answers for both chains, DynamicCast gives the buffer part
// for a buffer class and the Object part otherwise.
#pragma once
#include <cstdint>

#include "common/qlncs/zcs_mirel2_buffer.h"
#include "common/qlncs/zcs_mirel2_object.h"
#include "system/s_object.h"

namespace ZCSMirel2 {

// Class records and allocation shared by the objects with two roots.
#define ZCS_DECLARE_TWO_ROOT_CLASS(Class)                                                \
 public:                                                                                 \
  static ZSLRuntimeClass m_RuntimeClass;                                                 \
  const ZSLRuntimeClass* GetRuntimeClass() const override;                               \
  const char* GetClassName() const override;                                             \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;                               \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;                            \
  static void* operator new(size_t size) noexcept { return Object::operator new(size); } \
  static void operator delete(void* p) noexcept { Object::operator delete(p); }          \
                                                                                         \
 private:

class BufferObject : public Object, public Buffer {
  ZCS_DECLARE_TWO_ROOT_CLASS(BufferObject)
 public:
  BufferInfo* GetBufferInfo(BufferInfo* info) override;
  const char16_t* GetTypeName() override { return u"MSystem::Buffer"; }
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return WriteState(writer);
  }
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return ReadState(reader);
  }
};

class DualBufferObject : public Object, public DualBuffer {
  ZCS_DECLARE_TWO_ROOT_CLASS(DualBufferObject)
 public:
  BufferInfo* GetBufferInfo(BufferInfo* info) override;
  // 0: companion 0, 1: companion 1, 2: the entry bitmap, else null.
  void* GetBufferAt(uint32_t index) override;
  // The bitmap of patched entry points (bit o for code offset o), kept by
  // the module that compiled the code; null while nothing is patched.
  void SetEntryBitmap(uint8_t* bitmap) { m_pEntryBitmap = bitmap; }
  uint8_t* GetEntryBitmap() const { return m_pEntryBitmap; }
  const char16_t* GetTypeName() override { return u"MSystem::DualBuffer"; }
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return WriteState(writer);
  }
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) override {
    return ReadState(reader);
  }
 private:
  uint8_t* m_pEntryBitmap = nullptr;
};

// A reference to another object. Its type questions, block information and
// suspension go to the target when the target is a ZCSMirel2::Object (never
// to the reference itself); its state is the target's handle, restored by
// RestoreLinks.
class ReferenceObject : public Object, public MSystem::SSyncReference {
  ZCS_DECLARE_TWO_ROOT_CLASS(ReferenceObject)
 public:
  ReferenceObject() = default;
  void OnReleasedLastReference() override {}

  BufferInfo* GetBufferInfo(BufferInfo* info) override;
  void* GetBufferAt(uint32_t index) override;
  const char16_t* GetTypeName() override { return u"MSystem::Reference"; }
  void Close(VirtualMachine*, ZCSMirel2Processor::Context*) override {}
  uint32_t Suspend(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) override;
  uint32_t SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override {
    return SaveState(writer, machine, context);
  }
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) override;
  uint32_t LoadStateAll(MSystem::SInputStream& reader, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override {
    return LoadState(reader, machine, context);
  }
  uint32_t RestoreLinks(VirtualMachine* machine, ZCSMirel2Processor::Context* context) override;
  uint32_t Resume(VirtualMachine*, ZCSMirel2Processor::Context*) override { return 0; }

  // The target as a ZCSMirel2::Object, or null (none, another class, or the
  // reference itself).
  Object* GetTargetObject() const;
  uint32_t GetLoadedHandle() const { return m_handleLoaded; }

 private:
  bool IsSelf(const MSystem::SObject* object) const;

  uint32_t m_handleLoaded = 0;
};

}  // namespace ZCSMirel2

// The new-object functions of the three classes; null when the ZSL heap has
// no memory. The context and class number are not used.
extern "C" {
ZCSMirel2::Object* zcs_new_object_MSystem_Buffer(ZCSMirel2Processor::Context* context, uint32_t classNumber);
ZCSMirel2::Object* zcs_new_object_MSystem_DualBuffer(ZCSMirel2Processor::Context* context, uint32_t classNumber);
ZCSMirel2::Object* zcs_new_object_MSystem_Reference(ZCSMirel2Processor::Context* context, uint32_t classNumber);
}
