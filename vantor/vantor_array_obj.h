// Array objects: ordered lists of counted object references (null allowed).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantor/vantor_limits.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"

namespace Vantor {

class LContext;

// The containers being walked on this thread (texts, casts, copies): an
// object met again on its own path, or a walk deeper than 256, is refused.
class LWalkStep {
 public:
  explicit LWalkStep(const LObject* object);
  ~LWalkStep();
  LWalkStep(const LWalkStep&) = delete;
  LWalkStep& operator=(const LWalkStep&) = delete;
  // False when the object is already on the path or the path is too deep.
  explicit operator bool() const { return m_entered; }

 private:
  bool m_entered = false;
};

class LArrayObj : public LObject {
 public:
  explicit LArrayObj(LClass* arrayClass) : LObject(arrayClass) {}
  // The same element references, each counted again; the flag starts free.
  LArrayObj(const LArrayObj& other);
  ~LArrayObj() override { RemoveAll(); }

  // A new array of the same class and maximum length whose elements are
  // clones of the non-null elements (an element met again inside its own
  // clone becomes that clone; beyond 256 nested clones the elements are
  // shared); null when memory runs out.
  LObject* CloneObject() override;
  // The same element references, each counted again.
  LObject* DuplicateObject() override;
  int64_t GetElementCount() override;
  // The element with a reference added; null outside the list.
  LObject* GetElementAt(int64_t index) override;
  // Takes over object's reference and returns the previous element for the
  // caller to release; the list grows with nulls up to the index. At or
  // beyond the maximum length nothing is stored, object is released and
  // null returned.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // Releases the element and moves the following ones down.
  virtual void RemoveAt(int64_t index);
  virtual void RemoveAll();
  void ReleaseContents() override { RemoveAll(); }
  // The element class's object type (Object's for the generic class), the
  // type without class for an array without class.
  void GetElementTypeAt(LType& type, int64_t index) override;
  // The expression text with flags 0.
  bool AsString(LString& text) override;
  // "[ a, b ]" (flags bit 0 clear) or "[a,b]"; an array met again inside
  // its own text, or nested deeper than 256, writes "null".
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // The object's own casts; then for an array class the array itself (the
  // generic class) or a new typed array of the elements' casts (null when
  // one fails).
  LObject* CastClass(LClass* target) override;
  // The source cast to this array's class, copied in with clones.
  bool MergeFrom(LObject* source) override;

  // The element class of the array's class; null for the generic class
  // and an array without class.
  LClass* GetElementClass() const;
  // object converted to the element class (a new reference; object itself
  // counted again when it already fits, null stays null). False with
  // ClassCastException "要素の型が一致しません" when it does not convert.
  bool ConvertElement(LObject* object, LPtr<LObject>& converted);
  // Resizes to the source's length and puts clones of the source's
  // non-null elements in place; entries where the source holds null keep
  // what they held. The source's elements are read first, so the source
  // may be this array.
  void CopyWithClonesFrom(LArrayObj& source);

  // The natives of the Array classes.
  static void method_length(LContext& context);
  static void method_add(LContext& context);
  static void method_pop(LContext& context);
  static void method_insert(LContext& context);
  static void method_merge(LContext& context);
  static void method_remove(LContext& context);
  static void method_findPtr(LContext& context);
  static void method_clear(LContext& context);

  // The spin flag over the elements (1 held, 0 free).
  void LockElements() {
    while (m_elementLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockElements() { m_elementLock.store(0, std::memory_order_release); }

  // Replaces every non-null element of a private copy by its clone.
  static void CloneElementsOf(LArrayObj& copy, LArrayObj& source);

  std::vector<LObject*> m_elements;
  uint32_t m_maxLength = 0xFFFFFFFF;

 protected:
  // The class and maximum length of other, no elements (a map copies them
  // with its names under both flags).
  struct WithoutElements {};
  LArrayObj(const LArrayObj& other, WithoutElements) : LObject(other), m_maxLength(other.m_maxLength) {}

 public:
  std::atomic<int32_t> m_elementLock{0};
};

// An array whose elements may also have names (unique; each maps to an
// index below the count). The name flag is always taken before the element
// flag.
class LMapObj : public LArrayObj {
 public:
  explicit LMapObj(LClass* mapClass) : LArrayObj(mapClass) {}
  LMapObj(const LMapObj& other);
  ~LMapObj() override = default;

  // A copy of the names with the elements cloned as an array's are.
  LObject* CloneObject() override;
  // The element class's object type (Object's for the generic class), the
  // type without class for a map without class.
  void GetElementTypeAt(LType& type, int64_t index) override;
  void GetElementTypeAs(LType& type, const std::u16string& name) override;
  bool AsString(LString& text) override;
  // "{ a: 1, "my key": 2 }" (flags bit 0 clear) or "{a:1,"my key":2}" in
  // name order; unnamed elements are left out, a map met again inside its
  // own text writes "null".
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // The object's own casts; then for a map class the map itself (the
  // generic class) or a new typed map with the names and the elements'
  // casts (null when one fails).
  LObject* CastClass(LClass* target) override;
  // The source cast to this map's class, copied in by CloneFrom.
  bool MergeFrom(LObject* source) override;
  // The source's names and clones of its elements (the names first, then
  // the array's copying with clones). Reads the source before changing
  // this map, so the source may be this map.
  void CloneFrom(LMapObj& source);
  // The element class of the map's class, or null.
  LClass* GetMapElementClass() const;
  // Whether object may be stored: null, classless, or of the element
  // class; else ClassCastException.
  bool FitsElementClass(LObject* object);

  // The natives of the Map classes.
  static void method_size(LContext& context);
  static void method_has(LContext& context);
  static void method_find(LContext& context);
  static void method_keyAt(LContext& context);
  static void method_removeAt(LContext& context);
  static void method_removeAs(LContext& context);
  // The names and the same element references.
  LObject* DuplicateObject() override;

  LObject* GetElementAs(const std::u16string& name) override;
  int64_t FindElementAs(const std::u16string& name) override;
  // The first name in name order with that index.
  bool GetElementNameAt(LString& name, int64_t index) override;
  // Only at an existing index: a map does not grow by index. Beyond the
  // count IndexOutOfBoundsException, the object released and null
  // returned; an object of the wrong class is handed back.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // Stores under an existing name, or appends a new named element (then
  // null is returned).
  LObject* SetElementAs(const std::u16string& name, LObject* object) override;
  // Removes the element; the names after it are renumbered, its own erased.
  void RemoveAt(int64_t index) override;
  void RemoveAll() override;
  void RemoveAs(const std::u16string& name);

  void LockNames() {
    while (m_nameLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockNames() { m_nameLock.store(0, std::memory_order_release); }

  std::map<std::u16string, uint32_t> m_names;
  std::atomic<int32_t> m_nameLock{0};
};

}  // namespace Vantor
