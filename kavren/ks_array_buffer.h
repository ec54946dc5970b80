// Raw memory for scripts: array buffers, typed windows onto them and
// reference numbers that read and write one element in place.
//
// No script value keeps a raw address into buffer memory. A reference
// number holds its buffer and a byte offset and finds the address at each
// access; a typed pointer checks position + length against the buffer's
// current size at each access. So a buffer may grow (and move), shrink or
// be given other memory while windows and references onto it live: they
// then see the new bytes, or nothing. An address handed to native code
// (GetDataAddress, GetAddress, SArgList::GetBufferPointer) is valid for
// the duration of that native call only.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_limits.h"
#include "kavren/ks_object.h"
#include "system/s_array.h"

namespace Kavren {

// Element type codes of typed pointers, reference numbers and fields.
enum : int32_t {
  kElementUint8 = 0,
  kElementInt8 = 1,
  kElementUint16 = 2,
  kElementInt16 = 3,
  kElementUint32 = 4,
  kElementInt32 = 5,
  kElementInt64 = 6,
  kElementFloat32 = 7,
  kElementFloat64 = 8,
  kElementObject = 9,
  kElementTypeCount = 10,
};

// Size in bytes of an element type (0 for an unknown code).
uint32_t GetElementTypeSize(int32_t code);
// The type name ("uint8", "byte" ... "Object"); pointerText selects the
// name of the pointer text ("uint8", "int8" ... "<object>"). Null for an
// unknown code.
const char16_t* GetElementTypeName(int32_t code, bool pointerText = false);
// The pointer class name of the code ("Uint8Pointer" ...), null for 9.
const char16_t* GetElementPointerClassName(int32_t code);

// Brackets a move of storage that running bytecode may hold in its
// address caches: called with true before the move and false after it.
// The library that maps buffers into bytecode memory sets it at start-up
// (to its stop-the-world lock); null when nothing maps buffers.
using StorageMoveGuard = void (*)(bool enter);
void SetStorageMoveGuard(StorageMoveGuard guard);
StorageMoveGuard GetStorageMoveGuard();

class KSArrayBuffer;
// Hears of every copy that attaches the same outside memory as its
// original (Duplicate of an attached buffer), so that a library that
// revokes the original's memory revokes the copy too. It answers false
// when it cannot follow the copy: the copy then lets go of the memory.
// The native class library sets it at start-up; null: nothing to tell.
using AttachedCopyNotice = bool (*)(KSArrayBuffer* original, KSArrayBuffer* copy);
void SetAttachedCopyNotice(AttachedCopyNotice notice);

class KSArrayBuffer : public KSObject {
  ZSL_DECLARE_CLASS(KSArrayBuffer, KSObject)
 public:
  explicit KSArrayBuffer(KSClass* cls);
  ~KSArrayBuffer() override;

  // Grows the owned storage to n zero-filled bytes when shorter (the
  // memory may move) and uses its first n bytes. False, nothing changed,
  // when the memory cannot be had or n is above kMaxBufferBytes.
  bool Allocate(uint32_t n);
  // Frees the storage and uses the outside memory (not owned: the caller
  // that attaches it keeps it alive while the buffer uses it).
  void AttachMemory(uint8_t* address, uint32_t size);
  // Lets go of attached outside memory (address null, length 0), so every
  // later access through the buffer is out of range; owned storage stays.
  void DetachMemory();

  // Counts the mappings of the storage into bytecode memory: while one
  // lives, Allocate and AttachMemory move the storage only inside the
  // storage move guard.
  void AddMapping() { m_nMappings.fetch_add(1, std::memory_order_acq_rel); }
  void ReleaseMapping() { m_nMappings.fetch_sub(1, std::memory_order_acq_rel); }
  bool IsMapped() const { return m_nMappings.load(std::memory_order_acquire) > 0; }

  uint8_t* GetMemory() const { return m_pMemory; }
  uint32_t GetSize() const { return m_nSize; }
  bool IsAttached() const { return m_pMemory && m_pMemory != m_storage.GetData(); }
  // The address of [offset, offset + bytes) when it lies inside the
  // memory in use now, else null.
  uint8_t* AddressOf(uint64_t offset, uint64_t bytes) const {
    return m_pMemory && offset + bytes <= m_nSize ? m_pMemory + offset : nullptr;
  }

  const char16_t* GetTypeName() override;
  bool ToString(MSystem::SString& text) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

 private:
  MSystem::SArray<uint8_t> m_storage;
  uint8_t* m_pMemory = nullptr;
  uint32_t m_nSize = 0;
  std::atomic<int32_t> m_nMappings{0};
};

class KSTypedArrayPointer : public KSObject {
  ZSL_DECLARE_CLASS(KSTypedArrayPointer, KSObject)
 public:
  // Takes over the caller's reference to the buffer.
  KSTypedArrayPointer(KSClass* cls, KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length);
  ~KSTypedArrayPointer() override;

  // Takes over the buffer's reference; the window is clipped to the
  // buffer's size now; a negative length reaches the end.
  void SetTarget(KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length);
  KSArrayBuffer* GetBuffer() const { return m_pBuffer; }
  int32_t GetElementType() const { return m_nElementType; }
  uint32_t GetElementSize() const { return m_nElementSize; }
  void SetElementSize(uint32_t size) { m_nElementSize = size; }
  uint32_t GetPosition() const { return m_nPosition; }
  uint32_t GetWindowLength() const { return m_nLength; }

  // The window's first byte; null without memory or when the window no
  // longer lies inside the buffer. Valid during the native call only.
  uint8_t* GetDataAddress() const;
  // As GetDataAddress, and null when fewer than minimum bytes remain.
  uint8_t* GetAddress(uint32_t minimum) const;

  const char16_t* GetTypeName() override;
  KSObject* CastToClass(KSClass* cls) override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsObject() override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
  KSObject* SetElementAt(KSContext* context, int64_t index, KSObject* value) override;
  int64_t GetElementCount() override;
  // The elements of the window the buffer still holds: none for a view
  // whose memory was detached (revoked), as compiled code counts them.
  int64_t GetReachableElementCount() const;
  int64_t GetLength() override;
  KSObject* OpIncrement(KSContext* context) override;
  KSObject* OpDecrement(KSContext* context) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 protected:
  // For derived pointers of another kind (structure pointers).
  KSTypedArrayPointer(KSClass* cls, KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length,
                      int32_t kind);
  // The window n elements on (forward) or back; false when it would leave
  // the window (+) or pass the position 0 (-), or n is negative.
  bool MovedWindow(KSObject* operand, bool forward, uint32_t& position, uint32_t& length) const;

  int32_t m_nElementType = 0;
  uint32_t m_nElementSize = 1;
  KSArrayBuffer* m_pBuffer = nullptr;
  uint32_t m_nPosition = 0;
  uint32_t m_nLength = 0;
};

// One number inside a buffer: the buffer (one reference) and a byte
// offset; the element is read and written in place, little-endian. When
// the element no longer lies inside the buffer's memory the reference is
// to nothing.
class KSReferenceNumber : public KSObject {
  ZSL_DECLARE_CLASS(KSReferenceNumber, KSObject)
 public:
  // Takes over the caller's reference to the holder.
  KSReferenceNumber(KSClass* cls, KSArrayBuffer* holder, uint64_t offset, int32_t code);
  ~KSReferenceNumber() override;

  void SetTarget(KSArrayBuffer* holder, uint64_t offset, int32_t code);
  KSArrayBuffer* GetHolder() const { return m_pHolder; }
  int32_t GetElementType() const { return m_nElementType; }
  // The element's bytes now, or null.
  uint8_t* GetAddress() const;

  // False (nothing read or written) for a reference to nothing.
  bool ReadInteger(int64_t& value) const;
  bool WriteInteger(int64_t value);
  bool ReadDouble(double& value) const;
  bool WriteDouble(double value);

  const char16_t* GetTypeName() override;
  KSObject* CastToClass(KSClass* cls) override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsInteger() override;
  bool IsNumber() override;
  bool IsString() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpUnaryPlus(KSContext* context) override;
  KSObject* OpNegate(KSContext* context) override;
  KSObject* OpBitNot(KSContext* context) override;
  KSObject* OpIncrement(KSContext* context) override;
  KSObject* OpDecrement(KSContext* context) override;
  KSObject* OpMultiply(KSContext* context, KSObject* operand) override;
  KSObject* OpDivide(KSContext* context, KSObject* operand) override;
  KSObject* OpModulo(KSContext* context, KSObject* operand) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftLeft(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRight(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRightUnsigned(KSContext* context, KSObject* operand) override;
  KSObject* OpBitAnd(KSContext* context, KSObject* operand) override;
  KSObject* OpBitOr(KSContext* context, KSObject* operand) override;
  KSObject* OpBitXor(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  bool IsFloating() const { return m_nElementType == kElementFloat32 || m_nElementType == kElementFloat64; }
  using IntegerOperation = int64_t (*)(int64_t, int64_t);
  using RealOperation = double (*)(double, double);
  KSObject* Arithmetic(KSContext* context, KSObject* operand, IntegerOperation integer, RealOperation real);
  KSObject* BitOperation(KSContext* context, KSObject* operand, IntegerOperation operation);
  // -1, 0 or 1; 2 when there is nothing to compare.
  int32_t Compare(KSObject* operand);

  int32_t m_nElementType = 0;
  KSArrayBuffer* m_pHolder = nullptr;
  uint64_t m_nOffset = 0;
};

}  // namespace Kavren
