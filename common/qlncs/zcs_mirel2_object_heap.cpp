#include "common/qlncs/zcs_mirel2_object_heap.h"

namespace ZCSMirel2 {

void ObjectHeap::Store(uint32_t index, Object* object) {
  MSystem::SObjectArray<Object>::SetAt(index, object);
  object->m_handle = (m_kind << 24) | (index & kIndexMask);
  ++m_countLive;
}

uint32_t ObjectHeap::Add(Object* object) {
  uint32_t length = GetLength();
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

uint32_t ObjectHeap::SetAt(uint32_t index, Object* object) {
  index &= kIndexMask;
  Object* held = GetAt(index);
  if (held == object) return index;
  if (held) return Add(object);
  if (index >= GetLength()) SetLength(index + 1);
  Store(index, object);
  return index;
}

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
  for (uint32_t i = 0; i < GetLength(); ++i)
    if (Object* object = GetData()[i]) object->Close(machine, context);
  RemoveAll();
  m_countLive = 0;
  m_indexHint = 0;
}

}  // namespace ZCSMirel2
