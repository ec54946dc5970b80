// Typed memory access through Pointer objects and raw addresses, and the
// four routine tables by type code.
//
// Raw addresses are checked against the context's records of verified
// ranges: an address is usable only as push.faddr fetched it, inside the
// bytes the Pointer verified then, while that buffer lives, stays where it
// was and still holds them. Forged, computed and stale addresses raise
// PointerOutOfBoundsException, so script code never reaches memory that no
// Pointer verified.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "vantor/compiler/vantor_messages.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// A run-time index plus a constant offset, held at the 64-bit edge so the
// bounds check refuses it instead of meeting a wrapped, small displacement.
int64_t AddDisplacement(int64_t index, int64_t offset) {
  int64_t sum;
  if (!__builtin_add_overflow(index, offset, &sum)) return sum;
  return offset < 0 ? INT64_MIN : INT64_MAX;
}

constexpr int32_t kTypeCodes = 23;

template <class T>
T Read(const uint8_t* address) {
  T value;
  std::memcpy(&value, address, sizeof(T));
  return value;
}
template <class T>
void Write(uint8_t* address, T value) {
  std::memcpy(address, &value, sizeof(T));
}

uint64_t LoadBool(const uint8_t* a) { return Read<uint8_t>(a); }
uint64_t LoadInt8(const uint8_t* a) { return uint64_t(int64_t(Read<int8_t>(a))); }
uint64_t LoadUint8(const uint8_t* a) { return Read<uint8_t>(a); }
uint64_t LoadInt16(const uint8_t* a) { return uint64_t(int64_t(Read<int16_t>(a))); }
uint64_t LoadUint16(const uint8_t* a) { return Read<uint16_t>(a); }
uint64_t LoadInt32(const uint8_t* a) { return uint64_t(int64_t(Read<int32_t>(a))); }
uint64_t LoadUint32(const uint8_t* a) { return Read<uint32_t>(a); }
uint64_t Load64(const uint8_t* a) { return Read<uint64_t>(a); }
uint64_t LoadFloat(const uint8_t* a) { return std::bit_cast<uint64_t>(double(Read<float>(a))); }

void Store8(uint8_t* a, uint64_t v) { Write<uint8_t>(a, uint8_t(v)); }
void Store16(uint8_t* a, uint64_t v) { Write<uint16_t>(a, uint16_t(v)); }
void Store32(uint8_t* a, uint64_t v) { Write<uint32_t>(a, uint32_t(v)); }
void Store64(uint8_t* a, uint64_t v) { Write<uint64_t>(a, v); }
void StoreFloat(uint8_t* a, uint64_t v) { Write<float>(a, float(std::bit_cast<double>(v))); }

using LoadRoutine = uint64_t (*)(const uint8_t*);
using StoreRoutine = void (*)(uint8_t*, uint64_t);

// Memory loads and stores for codes 0-10; object codes have none here:
// their references are never moved through memory (ClassCastException).
constexpr LoadRoutine kMemoryLoad[11] = {LoadBool,  LoadInt8, LoadUint8, LoadInt16, LoadUint16, LoadInt32,
                                         LoadUint32, Load64,  Load64,    LoadFloat, Load64};
constexpr StoreRoutine kMemoryStore[11] = {Store8,  Store8,  Store8,  Store16,    Store16, Store32,
                                           Store32, Store64, Store64, StoreFloat, Store64};
constexpr int32_t kMemoryBytes[kTypeCodes] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

LStackWord WordOf(uint64_t bits) {
  LStackWord word;
  word.bits = bits;
  return word;
}

}  // namespace

// The address of count bytes at offset in the buffer of the object in the
// word at index; null after raising (or for a null object when nullRaises
// is 0).
uint8_t* LContext::GetPointerAddress(int64_t index, int64_t offset, int64_t count, uint8_t nullRaises,
                                     VerifiedRange* range, LBufferAccess* access) {
  LStackWord* word = WordRef(index);
  if (!word) return nullptr;
  LObject* object = word->object;
  if (!object) {
    if (nullRaises) ThrowNullPointer();
    return nullptr;
  }
  // The stack word holds a Pointer object while this reads it: no
  // reference is taken then.
  LPtr<LPointerObj> owned;
  LPointerObj* pointer = object->BorrowPointer();
  if (!pointer) {
    owned = LPtr<LPointerObj>(object->GetBufferPointer());
    pointer = owned.Ptr();
  }
  if (!pointer) {
    ThrowNullPointer();
    return nullptr;
  }
  uint8_t* address = !access || pointer->BeginAccess(*access) ? pointer->GetPointer(offset, count) : nullptr;
  if (!address) {
    if (access) access->End();  // nothing open while raising
    ThrowPointerOutOfBounds();
  } else if (range && pointer->m_buffer && count > 0) {
    range->buffer = pointer->m_buffer;
    range->base = pointer->m_data;
    range->offset = uint32_t(address - pointer->m_data);
    range->bytes = uint32_t(count);
  }
  return address;
}

void LContext::RecordVerifiedRange(uint8_t* address, VerifiedRange range) {
  if (m_verified.size() >= kMaxVerifiedRanges && !m_verified.count(address)) {
    // Forget the stale ranges and those of frames already left; when that
    // is not enough, the older half.
    const int32_t fp = m_stack->m_fp;
    for (auto it = m_verified.begin(); it != m_verified.end();) {
      const VerifiedRange& r = it->second;
      if (r.frame > fp || r.buffer.expired() || !VerifiedAddress(it->first, 0, r.bytes))
        it = m_verified.erase(it);
      else
        ++it;
    }
    if (m_verified.size() >= kMaxVerifiedRanges / 2) {
      const uint64_t keepFrom = m_verifiedOrder - kMaxVerifiedRanges / 4;
      std::erase_if(m_verified, [keepFrom](const auto& entry) { return entry.second.order < keepFrom; });
    }
  }
  range.frame = m_stack->m_fp;
  range.order = m_verifiedOrder++;
  m_verified[address] = std::move(range);
}

uint8_t* LContext::VerifiedAddress(const uint8_t* address, int64_t displacement, int64_t bytes,
                                   LBufferAccess* access) {
  auto it = m_verified.find(address);
  if (it == m_verified.end() || displacement < 0 || bytes < 0) return nullptr;
  const VerifiedRange& range = it->second;
  if (displacement > int64_t(range.bytes) - bytes) return nullptr;
  std::shared_ptr<LArrayBuffer> buffer = range.buffer.lock();
  if (!buffer || (access && !access->Begin(buffer))) return nullptr;
  const int64_t end = int64_t(range.offset) + displacement + bytes;
  if (buffer->GetBuffer() != range.base || end > int64_t(buffer->GetBufferBytes())) {
    // Nothing stays open for a caller that raises.
    if (access) access->End();
    return nullptr;
  }
  return range.base + range.offset + displacement;
}

bool LContext::CheckAlignment(const uint8_t* address, uint8_t alignment) {
  if (alignment && (reinterpret_cast<uintptr_t>(address) & (uintptr_t(alignment) - 1))) {
    ThrowAlignmentMismatch();
    return false;
  }
  return true;
}

void LContext::PushFieldAddress(int64_t index, int64_t offset, const Word& w) {
  const bool before = m_bThrowing;
  m_bThrowing = false;
  VerifiedRange range;
  uint8_t* address = GetPointerAddress(index, offset, w.imm, w.op3, &range);
  if (!m_bThrowing && address && !CheckAlignment(address, w.op3)) return;
  if (m_bThrowing) return;
  m_bThrowing = before;
  if (address && range.bytes) RecordVerifiedRange(address, std::move(range));
  LStackWord word{};
  word.address = address;
  Push(word);
}

void LContext::instruction_PushFieldAddr(const Word& w) {
  PushFieldAddress(int64_t(m_stack->m_sp) - 1 - w.sop1, int32_t(w.imop.integer), w);
}

void LContext::instruction_PushFieldAddrIndexed(const Word& w) {
  LStackWord* offset = St(w.sop2);
  if (offset) PushFieldAddress(int64_t(m_stack->m_sp) - 1 - w.sop1, AddDisplacement(int64_t(offset->integer), int32_t(w.imop.integer)), w);
}

void LContext::instruction_PushFrameFieldAddr(const Word& w) {
  LStackWord* offset = St(w.sop2);
  if (offset) PushFieldAddress(int64_t(m_stack->m_fp) + w.sop1, AddDisplacement(int64_t(offset->integer), int32_t(w.imop.integer)), w);
}

void LContext::instruction_CheckAlignFrame(const Word& w) {
  LStackWord* offset = St(w.sop1);
  if (!offset) return;
  const bool before = m_bThrowing;
  m_bThrowing = false;
  uint8_t* address =
      GetPointerAddress(int64_t(m_stack->m_fp) + int32_t(w.imop.integer), AddDisplacement(int64_t(offset->integer), int64_t(w.imm)), 0, w.op3);
  if (!m_bThrowing && address) CheckAlignment(address, w.op3);
  if (!m_bThrowing) m_bThrowing = before;
}

void LContext::instruction_CheckAlignStack(const Word& w) {
  const bool before = m_bThrowing;
  m_bThrowing = false;
  uint8_t* address = GetPointerAddress(int64_t(m_stack->m_sp) - 1 - w.sop1, w.imm, 0, w.op3);
  if (!m_bThrowing && address) CheckAlignment(address, w.op3);
  if (!m_bThrowing) m_bThrowing = before;
}

void LContext::LoadThrough(int64_t index, int64_t offset, uint8_t code) {
  if (code >= kTypeCodes) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (code > typeDouble) {
    RaiseRuntimeError(msgElementTypeMismatch);
    return;
  }
  const bool before = m_bThrowing;
  m_bThrowing = false;
  LBufferAccess access;
  uint8_t* address = GetPointerAddress(index, offset, kMemoryBytes[code], 1, nullptr, &access);
  if (m_bThrowing || !address) return;
  m_bThrowing = before;
  const uint64_t bits = kMemoryLoad[code](address);
  access.End();
  Push(WordOf(bits));
}

void LContext::StoreThrough(int64_t index, int64_t offset, const Word& w) {
  LStackWord* value = St(w.sop2);
  if (!value) return;
  const uint8_t code = w.op3;
  if (code >= kTypeCodes) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (code > typeDouble) {
    RaiseRuntimeError(msgElementTypeMismatch);
    return;
  }
  const uint64_t bits = value->bits;
  const bool before = m_bThrowing;
  m_bThrowing = false;
  LBufferAccess access;
  uint8_t* address = GetPointerAddress(index, offset, kMemoryBytes[code], 1, nullptr, &access);
  if (m_bThrowing || !address) return;
  m_bThrowing = before;
  kMemoryStore[code](address, bits);
}

void LContext::instruction_LoadFrame(const Word& w) {
  LoadThrough(int64_t(m_stack->m_fp) + int32_t(w.imop.integer), w.imm, w.op3);
}

void LContext::instruction_LoadFrameIndexed(const Word& w) {
  LStackWord* offset = St(w.sop1);
  if (offset) LoadThrough(int64_t(m_stack->m_fp) + int32_t(w.imop.integer), AddDisplacement(int64_t(offset->integer), int64_t(w.imm)), w.op3);
}

void LContext::instruction_LoadStack(const Word& w) {
  LoadThrough(int64_t(m_stack->m_sp) - 1 - w.sop1, w.imm, w.op3);
}

void LContext::instruction_StoreStack(const Word& w) { StoreThrough(int64_t(m_stack->m_sp) - 1 - w.sop1, w.imm, w); }

void LContext::instruction_StoreFrame(const Word& w) {
  StoreThrough(int64_t(m_stack->m_fp) + int32_t(w.imop.integer), w.imm, w);
}

// Raw addresses: usable only inside a range verified when they were
// fetched.
void LContext::LoadRaw(uint8_t* address, int64_t displacement, uint8_t code) {
  if (code >= kTypeCodes) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (!address) {
    ThrowNullPointer();
    return;
  }
  if (code > typeDouble) {
    RaiseRuntimeError(msgElementTypeMismatch);
    return;
  }
  LBufferAccess access;
  uint8_t* verified = VerifiedAddress(address, displacement, kMemoryBytes[code], &access);
  if (!verified) {
    ThrowPointerOutOfBounds();
    return;
  }
  const uint64_t bits = kMemoryLoad[code](verified);
  access.End();
  Push(WordOf(bits));
}

void LContext::StoreRaw(uint8_t* address, int64_t displacement, const Word& w) {
  LStackWord* value = St(w.sop2);
  if (!value) return;
  const uint8_t code = w.op3;
  if (code >= kTypeCodes) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (!address) {
    ThrowNullPointer();
    return;
  }
  if (code > typeDouble) {
    RaiseRuntimeError(msgElementTypeMismatch);
    return;
  }
  LBufferAccess access;
  uint8_t* verified = VerifiedAddress(address, displacement, kMemoryBytes[code], &access);
  if (!verified) {
    ThrowPointerOutOfBounds();
    return;
  }
  kMemoryStore[code](verified, value->bits);
}

void LContext::instruction_LoadRawFrame(const Word& w) {
  if (LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer))) LoadRaw(slot->address, w.imm, w.op3);
}
void LContext::instruction_LoadRawStack(const Word& w) {
  if (LStackWord* word = St(w.sop1)) LoadRaw(word->address, w.imm, w.op3);
}
void LContext::instruction_StoreRawFrame(const Word& w) {
  if (LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer))) StoreRaw(slot->address, w.imm, w);
}
void LContext::instruction_StoreRawStack(const Word& w) {
  if (LStackWord* word = St(w.sop1)) StoreRaw(word->address, w.imm, w);
}

void LContext::instruction_PushStackPointer(const Word& w) {
  LStackBuffer& stack = *m_stack;
  const int64_t first = int64_t(stack.m_fp) + int32_t(w.imop.integer);
  const int64_t begin = 8 * first;
  if (first < 0 || w.imm < 0 || begin + w.imm > 8 * int64_t(stack.m_sp)) {
    ThrowIndexOutOfBounds();
    return;
  }
  auto* pointer = new LPointerObj(m_pVM ? m_pVM->GetPointerClass() : nullptr);
  if (pointer) pointer->SetPointer(m_stack, uint32_t(begin), uint32_t(w.imm));
  PushObject(pointer);
}

void LContext::instruction_PushBufferPointer(const Word& w) {
  if (LStackWord* word = St(w.sop1)) PushObject(word->object ? word->object->GetBufferPointer() : nullptr);
}

void LContext::instruction_PushFrameBufferPointer(const Word& w) {
  if (LStackWord* word = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer)))
    PushObject(word->object ? word->object->GetBufferPointer() : nullptr);
}

void LContext::instruction_Alloc(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* size = St(w.sop2);
  if (!size) return;
  auto* pointer = dynamic_cast<LPointerObj*>(target->object);
  if (!pointer) {
    ThrowNullPointer();
    return;
  }
  // The size word is a signed byte count, or an element count times imm.
  // Negative, above the byte cap, a product that overflows or without
  // memory the Pointer is left without buffer: its next access raises
  // PointerOutOfBoundsException.
  int64_t wanted = int64_t(size->bits);
  const bool fits = wanted >= 0 && (w.imm <= 0 || !__builtin_mul_overflow(wanted, int64_t(w.imm), &wanted)) &&
                    wanted <= int64_t(kMaxBufferBytes);
  const uint32_t bytes = fits ? uint32_t(wanted) : 0;
  std::shared_ptr<LArrayBufStorage> buffer;
  if (fits) {
    buffer = std::make_shared<LArrayBufStorage>(size_t(bytes));
    if (buffer->size() != bytes) buffer.reset();
  }
  // A structure's default image is laid at every stride, the last copy
  // cut at the end; a stride of 0 (an empty structure) leaves zeros.
  auto* structure = dynamic_cast<LStructureClass*>(static_cast<LClass*>(w.imop.pointer));
  if (buffer && structure) {
    LArrangementBuffer& arrangement = structure->GetPrototypeArrangement();
    const int64_t stride = arrangement.GetStorageSize();
    const LArrayBufStorage* image = arrangement.m_buffer.get();
    const int64_t imageBytes = image ? std::min<int64_t>(int64_t(image->size()), stride) : 0;
    if (stride > 0 && imageBytes > 0) {
      for (int64_t at = 0; at < int64_t(bytes); at += stride)
        std::memcpy(buffer->data() + at, image->data(), size_t(std::min<int64_t>(imageBytes, int64_t(bytes) - at)));
    }
  }
  if (buffer)
    pointer->SetPointer(buffer, 0, bytes);
  else
    pointer->SetPointer(nullptr, 0, 0);
}

}  // namespace Vantor
