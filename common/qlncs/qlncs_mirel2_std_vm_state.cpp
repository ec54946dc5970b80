// Saving and loading a machine's running state: the primary thread, the two
// import-name tables and the local object heap with each object's own
// state. All of it runs under the system context.
#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_stream.h"

namespace ZCSMirel2 {

namespace {
constexpr uint32_t kStateAll = StandardVM::kStatePrimaryThread | StandardVM::kStateClassNames |
                               StandardVM::kStateNakedNames;

bool WriteWord(MSystem::SOutputStream& writer, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return writer.Write(bytes, 4) == 4;
}
// Takes no byte: a save into it runs every object's save and keeps nothing.
class DiscardWriter : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void*, uint32_t) override { return 0; }
};
bool ReadWord(MSystem::SInputStream& reader, uint32_t& value) {
  uint8_t bytes[4];
  if (reader.Read(bytes, 4) != 4) return false;
  value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return true;
}
}  // namespace

// --- name tables ---

uint32_t StandardVM::WriteNameTable(const MSystem::SSortedStringArray& table, MSystem::SOutputStream& writer) {
  const uint32_t count = table.GetLength();
  if (!WriteWord(writer, count)) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    const MSystem::SString* name = table.GetAt(i);
    if (!name) {
      if (!WriteWord(writer, kMissingName)) return 1;
      continue;
    }
    if (writer.WriteString(*name) != 0) return 1;
  }
  return 0;
}

uint32_t StandardVM::ReadNameTable(MSystem::SSortedStringArray& table, MSystem::SInputStream& reader) {
  table.RemoveAt(0, table.GetLength());
  uint32_t count;
  if (!ReadWord(reader, count)) return 1;
  uint32_t result = 0;
  // Names arrive one by one: a forged count ends at the end of the data.
  for (uint32_t i = 0; i < count; ++i) {
    MSystem::SString* name = new MSystem::SString;
    // A length of kMissingName reads as the null string, kept as empty.
    if (reader.ReadString(*name) != 0) {
      delete name;
      result = 1;
      break;
    }
    table.Append(name);
  }
  // One sort for the whole table in place of one insertion per name.
  table.RebuildIndex();
  return result;
}

uint32_t StandardVM::WriteClassNames(MSystem::SOutputStream& writer) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  return WriteNameTable(m_importClass.arrayName, writer);
}

uint32_t StandardVM::WriteNakedNames(MSystem::SOutputStream& writer) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  return WriteNameTable(m_importNaked.arrayName, writer);
}

uint32_t StandardVM::LoadClassNames(MSystem::SInputStream& reader) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  m_importClass.arrayFunction.Clear();
  const uint32_t result = ReadNameTable(m_importClass.arrayName, reader);
  m_importClass.arrayFunction.SetLength(m_importClass.arrayName.GetLength());
  return result;
}

uint32_t StandardVM::LoadNakedNames(MSystem::SInputStream& reader) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  m_importNaked.arrayFunction.Clear();
  // The numbers may name other functions now: the unlocked cache goes too.
  // Calls read it without the lock, so no context may run meanwhile.
  for (std::atomic<void*>& slot : m_unlockedNaked) slot.store(nullptr);
  const uint32_t result = ReadNameTable(m_importNaked.arrayName, reader);
  m_importNaked.arrayFunction.SetLength(m_importNaked.arrayName.GetLength());
  return result;
}

uint32_t StandardVM::LoadImportNames(MSystem::SInputStream& reader, ZCSMirel2Processor::Context* context) {
  uint32_t flags;
  if (!ReadWord(reader, flags)) return 1;
  if (flags & kStatePrimaryThread) {
    ThreadObject* primary = GetPrimaryThread();
    if (!primary) return 1;
    if (const uint32_t result = primary->LoadState(reader, this, context)) return result;
  }
  if ((flags & kStateClassNames) && LoadClassNames(reader) != 0) return 1;
  if ((flags & kStateNakedNames) && LoadNakedNames(reader) != 0) return 1;
  return 0;
}

// --- the machine's object slots ---

uint32_t StandardVM::Suspend(VirtualMachine*, ZCSMirel2Processor::Context*) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  if (m_pPrimaryThread) m_pPrimaryThread->Suspend(this, c);
  const bool failed = m_heapObject.SuspendObjects(this, c);
  UnlockSystemContext(c);
  return failed ? 1 : 0;
}

uint32_t StandardVM::SaveMachineHeader(MSystem::SOutputStream& writer, ThreadObject* context) {
  ThreadObject* primary = m_pPrimaryThread;
  if (!primary) return WriteWord(writer, 0) ? 0 : 1;
  if (!WriteWord(writer, kStateAll)) return 1;
  if (const uint32_t result = primary->SaveState(writer, this, context)) return result;
  if (WriteClassNames(writer) != 0) return 1;
  return WriteNakedNames(writer);
}

void StandardVM::SaveIntoNothing(ThreadObject* context, bool all) {
  DiscardWriter nowhere;
  if (m_pPrimaryThread) m_pPrimaryThread->SaveState(nowhere, this, context);
  m_heapObject.SaveObjects(nowhere, this, context, all);
}

uint32_t StandardVM::SaveMachine(MSystem::SOutputStream& writer, bool all) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  uint32_t result = SaveMachineHeader(writer, c);
  if (result != 0) {
    // The file is lost, but the threads Suspend parked go on only through
    // their save: the objects are saved into nothing.
    SaveIntoNothing(c, all);
  } else if (m_heapObject.SaveObjects(writer, this, c, all)) {
    result = 1;
  }
  UnlockSystemContext(c);
  return result;
}

uint32_t StandardVM::SaveState(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return SaveMachine(writer, false);
}

uint32_t StandardVM::SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return SaveMachine(writer, true);
}

void StandardVM::RebuildLocalHeapSpace() {
  MSystem::SArray<uint32_t> handles;
  ListHeapBuffers(handles, kSegmentLocalObject);
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  m_heapLocal.arrayHandle.Clear();
  for (uint32_t i = 0; i < handles.GetLength(); ++i) m_heapLocal.arrayHandle.Add(handles[i]);
  m_heapLocal.handleCurrent = 0;
}

uint32_t StandardVM::LoadMachine(MSystem::SInputStream& reader, bool all) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  m_heapObject.CloseAllLocked(this, c);
  uint32_t result = LoadImportNames(reader, c);
  if (result == 0 && m_heapObject.LoadObjects(reader, this, c, all)) result = 1;
  // Heap buffers read back serve later allocations, even after a failure.
  RebuildLocalHeapSpace();
  UnlockSystemContext(c);
  return result;
}

uint32_t StandardVM::LoadState(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return LoadMachine(reader, false);
}

uint32_t StandardVM::LoadStateAll(MSystem::SInputStream& reader, VirtualMachine*, ZCSMirel2Processor::Context*) {
  return LoadMachine(reader, true);
}

uint32_t StandardVM::RestoreLinks(VirtualMachine*, ZCSMirel2Processor::Context*) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  const bool failed = m_heapObject.RestoreObjectLinks(this, c);
  UnlockSystemContext(c);
  return failed ? 1 : 0;
}

uint32_t StandardVM::Resume(VirtualMachine*, ZCSMirel2Processor::Context*) {
  ThreadObject* c = LockSystemContext();
  if (!c) return 1;
  // Loading the primary thread ended its run and let go of the machine;
  // it is no object of the local heap, so its resumption is made here.
  uint32_t result = 0;
  if (m_pPrimaryThread && m_pPrimaryThread->Resume(this, c) != 0) result = 1;
  if (m_heapObject.ResumeObjects(this, c)) result = 1;
  UnlockSystemContext(c);
  return result;
}

}  // namespace ZCSMirel2
