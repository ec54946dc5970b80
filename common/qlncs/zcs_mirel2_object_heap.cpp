/*
 * Keeps objects in an owning array whose index, with the segment kind above it, forms each
 * object's handle. Slot, handle and live count are set together in one place, whichever way the
 * index was chosen. The state passes walk the slots in index order and return true on failure.
 * Loading first empties the heap, then rebuilds each object at the index it was saved from, so its
 * handle comes out the same for the same kind.
 */
#include "common/qlncs/zcs_mirel2_object_heap.h"

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "system/s_stream.h"
#include "zsl/zsl_scoped_locks.h"

namespace ZCSMirel2 {

// The slot must be free, because the live count rises without a check. Kind 2 and index 5, for
// example, give the handle 0x02000005.
void ObjectHeap::Store(uint32_t index, Object* object) {
  MSystem::SObjectArray<Object>::SetAt(index, object);
  object->m_handle = (m_kind << 24) | (index & kIndexMask);
  ++m_countLive;
}

// A matching handle is not enough, since TakeAt leaves the handle on the object it gives out; the
// slot must still point to the object.
bool ObjectHeap::Holds(const Object* object, uint32_t& index) const {
  if (object->m_handle >> 24 != m_kind) return false;
  index = object->m_handle & kIndexMask;
  return GetAt(index) == object;
}

uint32_t ObjectHeap::Add(Object* object) {
  // A second slot would make the heap delete the object twice.
  uint32_t held;
  if (Holds(object, held)) return held;
  uint32_t length = GetLength();
  // Grows at three quarters full: with 16 slots, 12 live objects double the length to 32 before
  // the next is stored. An empty array also passes the test, as 0 >= 0, and starts with 16.
  if (uint64_t{m_countLive} * 4 >= uint64_t{length} * 3) {
    SetLength(length ? length * 2 : 16);
    m_indexHint = m_countLive;
    length = GetLength();
  }
  uint32_t index = length;
  for (uint32_t i = m_indexHint; i < length; ++i)
    if (!GetData()[i]) {
      index = i;
      break;
    }
  // Nothing was free from the hint upward, so the slots below it are tried; index == length still
  // means not found.
  if (index == length)
    for (uint32_t i = 0; i < m_indexHint && i < length; ++i)
      if (!GetData()[i]) {
        index = i;
        break;
      }
  if (index == length) SetLength(length + 1);
  Store(index, object);
  m_indexHint = index + 1;
  return index;
}

// The index is only a preference: an occupied slot sends the object to Add, so the caller must go
// by the returned index.
uint32_t ObjectHeap::SetAt(uint32_t index, Object* object) {
  index &= kIndexMask;
  uint32_t own;
  if (Holds(object, own)) return own;  // already stored: it stays where it is
  Object* held = GetAt(index);
  if (held) return Add(object);
  if (index >= GetLength()) SetLength(index + 1);
  Store(index, object);
  return index;
}

// Ownership passes to the caller. Lowering the hint lets a later Add find the gap: with the hint
// at 9, taking index 4 moves it to 4.
Object* ObjectHeap::TakeAt(uint32_t index) {
  // A missing index holds nothing; the array does not grow for it.
  if (index >= GetLength()) return nullptr;
  Object* object = GetData()[index];
  if (!object) return nullptr;
  GetData()[index] = nullptr;
  --m_countLive;
  if (m_indexHint > index) m_indexHint = index;
  return object;
}

void ObjectHeap::CloseAll(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  // The length is read again on each turn, so an object that a Close call appends is closed too.
  for (uint32_t i = 0; i < GetLength(); ++i)
    if (Object* object = GetData()[i]) object->Close(machine, context);
  RemoveAll();
  m_countLive = 0;
  m_indexHint = 0;
}

// --- state passes ---

namespace {
// Least significant byte first on every host: 0x01020304 goes out as 04 03 02 01.
bool WriteWord(MSystem::SOutputStream& writer, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return writer.Write(bytes, 4) == 4;
}
// On a short read the value is left untouched.
bool ReadWord(MSystem::SInputStream& reader, uint32_t& value) {
  uint8_t bytes[4];
  if (reader.Read(bytes, 4) != 4) return false;
  value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return true;
}
}  // namespace

// One failure does not stop the pass; the remaining objects are still suspended.
bool ObjectHeap::SuspendObjects(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  bool failed = false;
  for (uint32_t i = 0; i < GetLength(); ++i) {
    Object* object = GetData()[i];
    if (!object) continue;
    if (machine) machine->GetImportIndex(object->GetTypeName());
    if (object->Suspend(machine, context) != 0) failed = true;
  }
  return failed;
}

bool ObjectHeap::SaveObjects(MSystem::SOutputStream& writer, VirtualMachine* machine,
                             ZCSMirel2Processor::Context* context, bool all) {
  // Fixed before the loop because it is written ahead of the entries, and the loader reads exactly
  // that many.
  const uint32_t length = GetLength();
  bool failed = !(WriteWord(writer, kStateHeaderSize) && WriteWord(writer, m_countLive) &&
                  WriteWord(writer, m_indexHint) && WriteWord(writer, length));
  for (uint32_t i = 0; i < length; ++i) {
    Object* object = GetData()[i];
    const int32_t number = object && machine ? machine->FindImportIndex(object->GetTypeName()) : -1;
    // Without a class number the state could not be read back, and its
    // bytes would be taken for the next entries: the index goes out free.
    if (object && number < 0) failed = true;
    if (!object || number < 0) {
      // A free entry is this single word with no state after it, so the loader goes straight on to
      // the next index.
      if (!WriteWord(writer, kFreeEntry)) failed = true;
      continue;
    }
    if (!WriteWord(writer, static_cast<uint32_t>(number))) failed = true;
    const uint32_t result =
        all ? object->SaveStateAll(writer, machine, context) : object->SaveState(writer, machine, context);
    if (result != 0) failed = true;
  }
  return failed;
}

void ObjectHeap::CloseAllLocked(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  MSystem::SArray<Object*> objects;
  {
    // Taken out under both locks, since running contexts read the array;
    // closed and deleted outside them (a thread object waits for its
    // system thread, which may want either lock).
    ZCSMirel2Processor::AutoLockAllContexts world;
    const ZSLLockHold<VirtualMachine> machineLock(machine);
    for (uint32_t i = 0; i < GetLength(); ++i)
      if (Object* object = GetData()[i]) {
        objects.Add(object);
        // Cleared so that shrinking the array finds nothing to delete; the local list is now the
        // only owner.
        GetData()[i] = nullptr;
      }
    MSystem::SObjectArray<Object>::SetLength(0);
    m_countLive = 0;
    m_indexHint = 0;
  }
  // All objects are closed before the first is deleted, so no Close runs when others in the list
  // are already gone.
  for (uint32_t i = 0; i < objects.GetLength(); ++i) objects[i]->Close(machine, context);
  for (uint32_t i = 0; i < objects.GetLength(); ++i) delete objects[i];
}

// The old objects are gone even when the header then proves unreadable. After a failure further
// on, the objects made so far stay in the heap.
bool ObjectHeap::LoadObjects(MSystem::SInputStream& reader, VirtualMachine* machine,
                             ZCSMirel2Processor::Context* context, bool all) {
  CloseAllLocked(machine, context);
  uint32_t header[4];
  for (uint32_t& word : header)
    if (!ReadWord(reader, word)) return true;
  if (header[0] < kStateHeaderSize) return true;
  // A longer header is accepted and its extra bytes are skipped in pieces: 100 extra bytes are
  // read as 64 and 36.
  for (uint32_t skip = header[0] - kStateHeaderSize; skip > 0;) {
    uint8_t bytes[64];
    const uint32_t want = skip < sizeof bytes ? skip : sizeof bytes;
    if (reader.Read(bytes, want) != want) return true;
    skip -= want;
  }
  const uint32_t count = header[3];
  // Handles name at most 2^24 indices.
  if (count > kIndexMask + 1) return true;
  // Any stored value will do, since Add bounds both of its searches by the array length.
  m_indexHint = header[2];
  uint32_t made = 0;
  bool failed = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t number;
    if (!ReadWord(reader, number)) {
      failed = true;
      break;
    }
    if (number == kFreeEntry) continue;
    // Without a machine the first entry that is not free ends the load as failed.
    Object* object = machine ? machine->NewObject(context, number) : nullptr;
    if (!object) {
      failed = true;
      break;
    }
    {
      // Running contexts read the array without the machine's lock.
      ZCSMirel2Processor::AutoLockAllContexts world;
      const ZSLLockHold<VirtualMachine> machineLock(machine);
      if (i >= GetLength()) MSystem::SObjectArray<Object>::SetLength(i + 1);
      // Stored before its state is read, so the object already has its handle during LoadState.
      Store(i, object);
      m_countLive = ++made;
    }
    const uint32_t result =
        all ? object->LoadStateAll(reader, machine, context) : object->LoadState(reader, machine, context);
    if (result != 0) {
      // The stream is out of step after a failed object.
      failed = true;
      break;
    }
  }
  // Free entries at the end do not grow the array in the loop. With a count of 32 and the last
  // object at index 20, the length goes from 21 to 32 here.
  if (!failed && count > GetLength()) {
    ZCSMirel2Processor::AutoLockAllContexts world;
    const ZSLLockHold<VirtualMachine> machineLock(machine);
    MSystem::SObjectArray<Object>::SetLength(count);
  }
  m_countLive = made;
  return failed;
}

// A pass separate from loading, because an object at index 3 cannot reach one at index 7 while
// LoadObjects has yet to create it.
bool ObjectHeap::RestoreObjectLinks(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  bool failed = false;
  for (uint32_t i = 0; i < GetLength(); ++i)
    if (Object* object = GetData()[i])
      if (object->RestoreLinks(machine, context) != 0) failed = true;
  return failed;
}

// Each object is resumed even after another has failed; the result only tells that at least one
// returned nonzero.
bool ObjectHeap::ResumeObjects(VirtualMachine* machine, ZCSMirel2Processor::Context* context) {
  bool failed = false;
  for (uint32_t i = 0; i < GetLength(); ++i)
    if (Object* object = GetData()[i])
      if (object->Resume(machine, context) != 0) failed = true;
  return failed;
}

}  // namespace ZCSMirel2
