// Generic objects: the instances of script-defined classes, and the base of
// namespaces, native-object holders and exceptions.
//
// A generic object is a map of named elements (its object-typed members)
// plus a declared type per element index and a block of instance data for
// the fields that lie by value, at the offsets of its class's prototype
// arrangement. The map's name flag also guards the element types and the
// making of the buffer pointer; it is taken before the element flag.
#pragma once
#include <memory>
#include <vector>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LCodeBuffer;
class LContext;
class LPointerObj;

class LGenericObj : public LMapObj {
 public:
  // Instance data from the class's default image when the class has a
  // non-zero rounded instance size and an image.
  explicit LGenericObj(LClass* objectClass);
  // Copies elements (counted again), names, element types and the instance
  // bytes; no buffer pointer.
  LGenericObj(const LGenericObj& other);
  ~LGenericObj() override;

  // Under the name flag; an index past the list reads as the object type
  // without class.
  void GetElementTypeAt(LType& type, int64_t index) override;
  void GetElementTypeAs(LType& type, const std::u16string& name) override;
  // Grows the list up to an existing element's index; ignored past the
  // element count.
  void SetElementTypeAt(int64_t index, const LType& type) override;
  void SetElementTypeAs(const std::u16string& name, const LType& type) override;
  // A Pointer of the machine's generic Pointer class over the whole instance
  // data, made once and kept; null without instance data.
  LPointerObj* GetBufferPointer() override;
  // A new object of the class holding clones of the elements.
  LObject* CloneObject() override;
  // A copy sharing the elements, made under both flags of this object.
  LObject* DuplicateObject() override;
  void ReleaseContents() override;
  void RemoveAt(int64_t index) override;
  void RemoveAll() override;
  // The object literal with flags 0.
  bool AsString(LString& text) override;
  // "{ name: value, ... }" (flags bit 0: "{"name":value}") with the named
  // elements in name order, then the fields of the instance layout in
  // offset order; values always in their spaced form. An object met again
  // inside its own text writes "null".
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // By element name: into an element (cast to its declared class), else
  // into a field of the instance layout. False for a null source, a
  // nameless element, a name that is neither element nor field, and a
  // failed field store; what was merged before stays.
  bool MergeFrom(LObject* source) override;

  // Replaces the instance data by a copy of the source's, the element types
  // by the source's and the elements by clones of the source's. Nested
  // generic objects are cloned from a list, not by recursion, so a chain of
  // any length clones on a flat stack; an element met again inside its own
  // clone (a cycle) becomes that clone.
  void CopyContentsFrom(LGenericObj& source);
  // A new object of the same kind and class, without contents, that a clone
  // fills; null for kinds whose clone is not made from contents.
  virtual LGenericObj* NewCloneShell();
  // Grows the instance data to the class's rounded instance size, the new
  // bytes from the class's default image.
  void UpdateInstanceData();
  // The class's rounded instance size (0 without a class).
  int64_t GetInstanceDataSize() const;

  std::vector<LType> m_elementTypes;
  std::shared_ptr<LArrayBufStorage> m_instanceData;
  LPtr<LPointerObj> m_bufferPointer;
};

// A generic object that also holds a shared native (engine) object.
class LNativeObj : public LGenericObj {
 public:
  explicit LNativeObj(LClass* objectClass) : LGenericObj(objectClass) {}
  // A share of the other's native object; the flag starts free.
  LNativeObj(const LNativeObj& other);

  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  void ReleaseContents() override;
  // A holder of the same native object.
  LGenericObj* NewCloneShell() override;

  // Takes a share of native (null allowed), then drops the previous one
  // (outside the flag: its destruction may reach this holder).
  void SetNativeObject(std::shared_ptr<Object> native);
  // The same on any object: nothing unless it is a native holder.
  static void SetNativeObject(LObject* object, std::shared_ptr<Object> native);
  // A share of the native object, read under the flag.
  std::shared_ptr<Object> GetNativeObject();

  // dispose(): drops the native object.
  static void method_dispose(LContext& context);

  // A cast to a class the holder's own class is no instance of: when the
  // rule the bindings set answers that the native object also serves as a
  // target, a new holder of target sharing it; else the plain cast's answer.
  using CastRule = bool (*)(Object& native, LClass& target);
  static void SetCastRule(CastRule rule);
  LObject* CastClass(LClass* target) override;

  // Written and read under m_nativeLock (GetNativeObject), so threads that
  // dispose and read one holder at once never see a torn shared pointer.
  std::shared_ptr<Object> m_native;
  std::atomic<int32_t> m_nativeLock{0};

 private:
  void LockNative() {
    while (m_nativeLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockNative() { m_nativeLock.store(0, std::memory_order_release); }
};

// The object of the class Exception and of every exception class.
class LExceptionObj : public LGenericObj {
 public:
  // Null is the empty message; no thrown code, position 0.
  LExceptionObj(LClass* objectClass, const char16_t* message)
      : LGenericObj(objectClass), m_message(message ? message : u"") {}
  // The message and the thrown place (read under the other's flag).
  LExceptionObj(const LExceptionObj& other);

  // The message.
  bool AsString(LString& text) override;
  // new <class full name>("<message escaped>")
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // Copy construction: the copy shares the elements.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  LGenericObj* NewCloneShell() override { return nullptr; }

  // Records where the exception is raised, the first time only: the code
  // (a weak reference) and the index after the raising instruction. One
  // object may be raised on several threads at once: the place is written
  // and read under a flag of its own.
  void SetThrownPlace(const LCodeBuffer* code, uint32_t position);
  // The source file name of the thrown code and the line of the thrown
  // position (line, its first unit, the unit after its line feed). False
  // when never raised, when the code is gone, or without source, source
  // ranges or a position inside the text.
  bool GetThrownSource(LString& fileName, LStringParser::LineInfo& position) const;

  // <init>(String msg) and getThrownSource(long* lineNum).
  static void method_init(LContext& context);
  static void method_getThrownSource(LContext& context);

  LString m_message;
  // The code that was running when the exception was raised and the index
  // in it; set when it is first raised. The code is not kept alive: once
  // it is freed the exception has no source to tell.
  std::weak_ptr<const LCodeBuffer> m_thrownCode;
  bool m_thrown = false;
  uint32_t m_thrownPosition = 0;

 private:
  void LockPlace() const {
    while (m_placeLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockPlace() const { m_placeLock.store(0, std::memory_order_release); }
  mutable std::atomic<int32_t> m_placeLock{0};
};

}  // namespace Vantor
