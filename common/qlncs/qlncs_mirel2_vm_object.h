// ZCSMirel2::Mirel2VMObject: a child machine that a program holds as an
// object. It is an environment machine; as an object of its parent it
// saves and loads itself through its own slots: its machine state (flags,
// primary thread, name tables) and then its own local object heap.
#pragma once
#include <cstdint>

#include "common/qlncs/qlncs_environment_vm.h"

namespace ZCSMirel2 {

class Mirel2VMObject : public EnvironmentVM {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  Mirel2VMObject() = default;
  ~Mirel2VMObject() override = default;

  // The flags, the primary thread's state and both name tables, without
  // the object heap section; under the system context.
  uint32_t SaveMachineState(MSystem::SOutputStream& writer) override;
  // Reads what SaveMachineState writes.
  uint32_t LoadMachineState(MSystem::SInputStream& reader) override;

  // The object slots: the machine state through the two operations above,
  // then the local object heap's section.
  uint32_t SaveState(MSystem::SOutputStream& writer, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override;
  uint32_t LoadState(MSystem::SInputStream& reader, VirtualMachine* machine,
                     ZCSMirel2Processor::Context* context) override;
  uint32_t LoadStateAll(MSystem::SInputStream& reader, VirtualMachine* machine,
                        ZCSMirel2Processor::Context* context) override;

 private:
  uint32_t SaveObject(MSystem::SOutputStream& writer, bool all);
  uint32_t LoadObject(MSystem::SInputStream& reader, bool all);
};

}  // namespace ZCSMirel2
