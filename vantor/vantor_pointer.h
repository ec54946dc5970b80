// Pointer objects: typed windows into a shared byte buffer.
//
// Every Pointer with a buffer is linked into the buffer's list of attached
// pointers (under the buffer's spin lock), so the buffer can refresh them
// when its storage moves. Positions are checked in 64-bit signed
// arithmetic: a range is allowed only inside [lower, upper).
#pragma once
#include <cstdint>
#include <memory>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LContext;

class LPointerObj : public LObject {
 public:
  // No buffer: allows no access.
  explicit LPointerObj(LClass* pointerClass) : LObject(pointerClass) {}
  // The whole buffer, positioned at offset.
  LPointerObj(LClass* pointerClass, std::shared_ptr<LArrayBuffer> buffer, uint32_t offset);
  LPointerObj(const LPointerObj& other);
  // Shares the other's buffer (re-attaching only when it differs) and
  // copies its position and bounds.
  LPointerObj& operator=(const LPointerObj& other);
  ~LPointerObj() override;

  // The window [offset, min(size, offset + range)) of buffer.
  void SetPointer(std::shared_ptr<LArrayBuffer> buffer, uint32_t offset, uint32_t range);
  // The address of bytes bytes at offset + displacement, or null when any
  // of them lies outside the bounds.
  uint8_t* GetPointer(int64_t displacement, int64_t bytes) const;

  // Takes the other's buffer, data, size, position and bounds.
  void CopyPointerFrom(const LPointerObj& other) {
    if (&other != this) *this = other;
  }

  // Stores at the position as the pointed type; false, raising nothing,
  // for a pointee that is no primitive or a value outside the window.
  bool SetInteger(int64_t value);
  bool SetDouble(double value);
  // StoreValueAs at displacement 0 with the pointed type; false when the
  // class is no pointer class.
  bool StoreValue(const LValue& value);
  // Stores a script value as type at offset + displacement: an array
  // element by element (each step the element type's size, null elements
  // skipped but counted), a number into a primitive, the named elements of
  // a map or object into the fields of a structure. False when any part
  // fails (the rest is still written), for any other type, for an array
  // met again inside itself, beyond 256 nested levels, and when a walk
  // would visit more elements than its window could take (a shared
  // sub-array repeated at every level).
  bool StoreValueAs(int64_t displacement, const LType& type, const LValue& value);

  // The Pointer class's natives: copy(const void* pSrc, long bytes) and
  // copyTo(Pointer pDst, long bytes), both with the semantics of memmove;
  // NullPointerException when either pointer is missing or a range lies
  // outside its window.
  static void method_copy(LContext& context);
  static void method_copyTo(LContext& context);

  // Typed access to a primitive (codes 0-10) at offset + displacement.
  // Outside the window, and for object codes, loads give 0 and stores
  // change nothing; they return false, having raised
  // PointerOutOfBoundsException (ClassCastException for object codes) in
  // the thread's current context.
  int64_t LoadInteger(int64_t displacement, int32_t code) const;
  double LoadDouble(int64_t displacement, int32_t code) const;
  bool StoreInteger(int64_t displacement, int32_t code, int64_t value);
  bool StoreDouble(int64_t displacement, int32_t code, double value);

  // The bytes from the offset to the upper bound (0 when none).
  int64_t GetElementCount() override { return m_upper > m_offset ? int64_t(m_upper) - m_offset : 0; }

  // This Pointer, with a reference added.
  LPointerObj* GetBufferPointer() override;
  LPointerObj* BorrowPointer() override { return this; }
  // The primitive pointee at the position (by the class's pointed type);
  // false for another pointee or outside the window.
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  // AsExpression without options.
  bool AsString(LString& text) override;
  // "null" without data or outside the window; "true"/"false", integers
  // by FormatIntegerForDisplay, floating values with 14 digits and exponent,
  // data arrays as "[ a, b ]" and structures as "{ name: value }" (options
  // bit 0: "[a,b]" and {"name":value}); false for other pointees. Beyond
  // 256 nested levels, or past the text cap, the text is "null".
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // To a pointer class: a new Pointer of that class over the same window.
  LObject* CastClass(LClass* target) override;
  // A new Pointer of the same class over the same window, attached.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;

  // A new share of the buffer (null when none).
  std::shared_ptr<LArrayBuffer> GetBuffer() const { return m_buffer; }
  // Moves the offset by count bytes, forwards or backwards (32-bit
  // arithmetic: a position outside the window then allows no access).
  LPointerObj* Move(int64_t count) {
    m_offset = uint32_t(uint64_t(m_offset) + uint64_t(count));
    return this;
  }
  // Opens access for one memory operation through this Pointer (see
  // LBufferAccess; over owning storage nothing to open); false once the
  // view behind it was revoked.
  bool BeginAccess(LBufferAccess& access) const { return !m_revoked || access.Begin(m_buffer); }
  // Re-reads the buffer's address and size; the upper bound is lowered to
  // the size.
  virtual void RefreshPointer();

  LPointerObj* m_previous = nullptr;
  LPointerObj* m_next = nullptr;
  std::shared_ptr<LArrayBuffer> m_buffer;
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  uint32_t m_offset = 0;
  uint32_t m_lower = 0;
  uint32_t m_upper = 0;
  // The revocation flag of an alias buffer (null over owning storage):
  // set, the cached data is no longer trusted.
  const std::atomic<bool>* m_revoked = nullptr;

 private:
  void Attach();
  void Detach();
};

// The decimal text of value, or "0x" and its hexadecimal digits when those
// read more evenly (a positive value whose decimal digits vary more).
void FormatIntegerForDisplay(LString& text, int64_t value);
// The same for an unsigned 64-bit value (a ulong above the signed range is
// no negative number).
void FormatUnsignedForDisplay(LString& text, uint64_t value);

}  // namespace Vantor
