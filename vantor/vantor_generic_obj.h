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
#include "vantor/vantor_type.h"

namespace Vantor {

class LCodeBuffer;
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
  // The copy shares the native object (read under its lock).
  LNativeObj(const LNativeObj& other) : LGenericObj(other), m_native(other.GetNativeObject()) {}

  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  void ReleaseContents() override;
  // A holder of the same native object.
  LGenericObj* NewCloneShell() override;

  // Takes a share of native (null allowed), then drops the previous one.
  // The share is swapped under a lock that GetNativeObject takes too, so
  // one thread may close a holder while another uses it.
  void SetNativeObject(std::shared_ptr<Object> native);
  // A share of the native object (null when none).
  std::shared_ptr<Object> GetNativeObject() const;
  // The same on any object: nothing unless it is a native holder.
  static void SetNativeObject(LObject* object, std::shared_ptr<Object> native);

  // Read through GetNativeObject and changed through SetNativeObject
  // wherever another thread may hold the object.
  std::shared_ptr<Object> m_native;
};

// The object of the class Exception and of every exception class.
class LExceptionObj : public LGenericObj {
 public:
  // Null is the empty message; no thrown code, position 0.
  LExceptionObj(LClass* objectClass, const char16_t* message)
      : LGenericObj(objectClass), m_message(message ? message : u"") {}
  LExceptionObj(const LExceptionObj& other) = default;

  // The message.
  bool AsString(LString& text) override;
  // new <class full name>("<message escaped>")
  bool AsExpression(LString& text, int32_t indent, int32_t options) override;
  // Copy construction: the copy shares the elements.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  LGenericObj* NewCloneShell() override { return nullptr; }

  LString m_message;
  // The code that was running when the exception was raised (not owned) and
  // the instruction index in it; set when it is first raised.
  const LCodeBuffer* m_thrownCode = nullptr;
  // A share of that code (when it is shared), so the position stays
  // readable after its function is gone.
  std::shared_ptr<const LCodeBuffer> m_thrownCodeShare;
  uint32_t m_thrownPosition = 0;
};

}  // namespace Vantor
