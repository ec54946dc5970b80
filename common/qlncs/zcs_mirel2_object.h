// ZCSMirel2::Object, the base of everything a program holds through a
// handle, and the block information record through which a machine maps
// VM addresses to host memory.
//
// m_handle is 0 until a machine's object heap registers the object, then
// (segment kind << 24) | index. The heap owns a registered object.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MSystem {
class SInputStream;
class SOutputStream;
}  // namespace MSystem

namespace ZCSMirel2Processor {
class Context;
}

namespace ZCSMirel2 {

class VirtualMachine;

// The host layout of a block record: segment word, base offset and length
// as 32-bit words, then the whole 64-bit host address of the base offset.
struct BufferInfo {
  uint32_t segment;
  uint32_t base;
  uint32_t length;
  uint32_t reserved;  // always 0
  uint8_t* host;
};
static_assert(sizeof(BufferInfo) == 24 && alignof(BufferInfo) == 8);

class Object : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Object, MSystem::SObject)
 public:
  Object() = default;
  ~Object() override = default;

  void OnReleasedLastReference() override {}

  // Fills base, length and host of the record and returns it; null when the
  // object is no memory block.
  virtual BufferInfo* GetBufferInfo(BufferInfo* info);
  virtual void* GetBufferAt(uint32_t index);
  // The script type name.
  virtual const char16_t* GetTypeName() = 0;
  virtual void Close(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  virtual uint32_t Suspend(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  virtual uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine* machine,
                             ZCSMirel2Processor::Context* context);
  virtual uint32_t SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine* machine,
                                ZCSMirel2Processor::Context* context);
  virtual uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine* machine,
                             ZCSMirel2Processor::Context* context);
  virtual uint32_t LoadStateAll(MSystem::SInputStream& reader, VirtualMachine* machine,
                                ZCSMirel2Processor::Context* context);
  virtual uint32_t RestoreLinks(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  virtual uint32_t Resume(VirtualMachine* machine, ZCSMirel2Processor::Context* context);

  uint32_t m_handle = 0;
};

}  // namespace ZCSMirel2
