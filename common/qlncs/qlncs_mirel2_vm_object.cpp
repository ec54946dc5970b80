/*
 * Writes a child machine to a stream and reads it back while holding its system context. The four
 * state slots differ only in direction and in the flag they hand to SaveObject or LoadObject.
 * Those run the machine-state half first and then pass the same stream to m_heapObject, so both
 * directions must keep that order. Zero means success, and a failed first half keeps the heap
 * section from being written or read.
 */
#include "common/qlncs/qlncs_mirel2_vm_object.h"

#include "common/qlncs/qlncs_thread_object.h"

namespace ZCSMirel2 {

ZSLRuntimeClass Mirel2VMObject::m_RuntimeClass = {"ZCSMirel2::Mirel2VMObject", &EnvironmentVM::m_RuntimeClass,
                                                  nullptr};

bool Mirel2VMObject::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || EnvironmentVM::IsKindOf(rc);
}

ZSLObject* Mirel2VMObject::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));
  return EnvironmentVM::DynamicCast(rc);
}

uint32_t Mirel2VMObject::SaveMachineState(MSystem::SOutputStream& writer) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  const uint32_t result = SaveMachineHeader(writer, c);
  UnlockSystemContext(c);
  return result;
}

uint32_t Mirel2VMObject::LoadMachineState(MSystem::SInputStream& reader) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  const uint32_t result = LoadImportNames(reader, c);
  UnlockSystemContext(c);
  return result;
}

// Holds the context across both halves so they describe one moment. SaveMachineState takes it
// again inside, so the lock has to nest on one thread.
uint32_t Mirel2VMObject::SaveObject(MSystem::SOutputStream& writer, bool all) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  uint32_t result = SaveMachineState(writer);
  if (result != 0)
    SaveIntoNothing(c, all);  // parked threads go on
  else if (m_heapObject.SaveObjects(writer, this, c, all))
    result = 1;
  UnlockSystemContext(c);
  return result;
}

uint32_t Mirel2VMObject::LoadObject(MSystem::SInputStream& reader, bool all) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  // Comes before the first read, so a load that fails later does not bring the former heap
  // contents back.
  m_heapObject.CloseAllLocked(this, c);
  uint32_t result = LoadMachineState(reader);
  if (result == 0 && m_heapObject.LoadObjects(reader, this, c, all)) result = 1;
  // Runs after a failed load too, before the context is given up.
  RebuildLocalHeapSpace();
  UnlockSystemContext(c);
  return result;
}

uint32_t Mirel2VMObject::SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return SaveObject(writer, false);
}
uint32_t Mirel2VMObject::SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine*,
                                      ZCSMirel2Processor::Context*) {
  return SaveObject(writer, true);
}
uint32_t Mirel2VMObject::LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return LoadObject(reader, false);
}
uint32_t Mirel2VMObject::LoadStateAll(MSystem::SInputStream& reader, VirtualMachine*,
                                      ZCSMirel2Processor::Context*) {
  return LoadObject(reader, true);
}

}  // namespace ZCSMirel2
