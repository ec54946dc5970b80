// The root of every script object: its class, reference count and monitor
// words, and the virtual operations through which the interpreter, the
// compiler and natives reach an object's elements, convert and copy it.
//
// Objects are held through LPtr<LObject>; the count starts at 1 (the
// creator's reference). The class is not counted: classes outlive their
// instances. Every operation that returns an object hands one reference to
// the caller; SetElementAt/As take over the reference they are given and
// hand back one (the element replaced, or the given object when nothing
// was stored).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LArrayBuffer;
class LClass;
class LContext;
class LWaitingEntry;
struct LMonitorOwner;
class LPointerObj;
class LType;

class LObject : public Object {
 public:
  explicit LObject(LClass* objectClass = nullptr) : m_class(objectClass) {}
  // A copy is a new object: fresh count, free monitor.
  LObject(const LObject& other) : Object(), m_class(other.m_class) {}
  LObject& operator=(const LObject&) = delete;
  ~LObject() override = default;

  // Elements by index and by name. The defaults have none: 0, null, -1,
  // false, and the stores hand the given object back for release.
  virtual int64_t GetElementCount() { return 0; }
  virtual LObject* GetElementAt(int64_t index);
  virtual LObject* GetElementAs(const std::u16string& name);
  virtual int64_t FindElementAs(const std::u16string& name);
  virtual bool GetElementNameAt(LString& name, int64_t index);
  // The object type of the element's class; without an element the object
  // type without class.
  virtual void GetElementTypeAt(LType& type, int64_t index);
  virtual void GetElementTypeAs(LType& type, const std::u16string& name);
  virtual LObject* SetElementAt(int64_t index, LObject* object);
  virtual LObject* SetElementAs(const std::u16string& name, LObject* object);
  virtual void SetElementTypeAt(int64_t index, const LType& type);
  virtual void SetElementTypeAs(const std::u16string& name, const LType& type);
  // A Pointer object over the object's value data; null by default.
  virtual LPointerObj* GetBufferPointer();
  // The object itself when it is a Pointer, without a reference (whoever
  // holds the object holds it); null otherwise, GetBufferPointer then
  // gives the Pointer. Memory instructions read through it on every access.
  virtual LPointerObj* BorrowPointer() { return nullptr; }

  // Conversions of the object to a number or a text; false when it has none.
  virtual bool AsInteger(int64_t& value);
  virtual bool AsDouble(double& value);
  // Sets the empty text.
  virtual bool AsString(LString& text);
  // The object as source text; by default its AsString.
  virtual bool AsExpression(LString& text, int32_t indent, int32_t options);
  // The object as an instance of target (see the .cpp for the rule order),
  // or null.
  virtual LObject* CastClass(LClass* target);
  // A new object of the same class with the same value; null when memory
  // runs out. The default is a plain LObject.
  virtual LObject* CloneObject();
  virtual LObject* DuplicateObject();
  // Runs when the last reference is released, before destruction: hands
  // the object to its class.
  virtual void Dispose();
  // Drops what the object holds, before it is torn down.
  virtual void ReleaseContents() {}
  // Takes over the contents of source as the object's class defines;
  // whether it merged (false by default).
  virtual bool MergeFrom(LObject* source);

  // Values of elements; without a convertible element the value is read
  // through the object's own Pointer (a pointer class with a primitive
  // pointee by index, a layout member by name), else the default.
  virtual int64_t GetIntegerAt(int64_t index, int64_t defaultValue);
  virtual double GetDoubleAt(int64_t index, double defaultValue);
  virtual void GetStringAt(LString& text, int64_t index, const char16_t* defaultText);
  // The address of bytes bytes at the element's Pointer, or null.
  virtual uint8_t* GetPointerAt(int64_t index, int64_t bytes);
  virtual void GetNativeObjectAt(std::shared_ptr<Object>& native, int64_t index);
  virtual int64_t GetIntegerAs(const std::u16string& name, int64_t defaultValue);
  virtual double GetDoubleAs(const std::u16string& name, double defaultValue);
  virtual void GetStringAs(LString& text, const std::u16string& name, const char16_t* defaultText);
  virtual uint8_t* GetPointerAs(const std::u16string& name, int64_t bytes);
  virtual void GetNativeObjectAs(std::shared_ptr<Object>& native, const std::u16string& name);
  virtual void SetIntegerAt(int64_t index, int64_t value);
  virtual void SetDoubleAt(int64_t index, double value);
  // Stores a new StringBuf holding the text.
  virtual void SetStringAt(int64_t index, const LString& text);
  virtual void SetIntegerAs(const std::u16string& name, int64_t value);
  virtual void SetDoubleAs(const std::u16string& name, double value);
  virtual void SetStringAs(const std::u16string& name, const LString& text);
  // Stores a new Pointer over the whole buffer (null for a null buffer).
  virtual void SetPointerAs(const std::u16string& name, std::shared_ptr<LArrayBuffer> buffer);

  // Releases one reference of each object (null allowed), in order. Called
  // while another ReleaseFlat runs on the thread (from the destruction of an
  // object it released), it only queues them for that one, which releases
  // them, in order, before the rest of its own objects: containers and
  // chains of any length are freed on a flat stack. Empties objects.
  static void ReleaseFlat(std::vector<LObject*>& objects);

  // The object's AsExpression text; "null" for a null object or when that
  // fails.
  static void ToExpression(LString& text, LObject* object, int32_t indent = 0, int32_t options = 0);
  // An option of AsExpression: reals are written so that they read back
  // bit-equal (saved values), not with the 14 digits shown to a reader.
  static constexpr int32_t kExpressionExactReals = 2;

  LClass* m_class;
  std::atomic<int32_t> m_refCount{1};
  // Set when the class's finalizer ran on it: it never runs again.
  bool m_finalised = false;

  // The monitor: a re-entrant lock held by one context at a time, with
  // waiting entries (vantor_monitor.h). s_mutex guards every monitor word,
  // waiting list and entry of every object.
  // Free: owner becomes the owner (count 1); held by holder: count + 1;
  // held by another: holder's pending entry is linked here, false.
  bool TryLock(LMonitorOwner& owner, LContext* holder);
  // After a failed TryLock: waits (timeout above 0: once at most that
  // long; below 0: until free; 0: not at all), then takes the monitor
  // when free, dropping the pending entry.
  bool Lock(LMonitorOwner& owner, LContext* holder, int64_t timeoutMs);
  // Lowers holder's count; at 0 frees the monitor and wakes the entries
  // waiting for it (true only then). Drops holder's pending entry.
  bool Unlock(LContext* holder);
  // Gives the monitor up, waits for a notification (or the time-out),
  // takes it back with the same owner record. False with
  // IllegalMonitorStateException when holder does not own it; else
  // whether a notification ended the first wait.
  bool Wait(LContext* holder, int64_t timeoutMs);
  // The caller holds s_mutex. Removal keeps the other entries in order;
  // every removed entry is marked signalled and its condition signalled.
  void WakeAll(int32_t kind);
  void WakeOne(int32_t kind);
  void RemoveEntry(LWaitingEntry* entry);
  void LinkEntry(LWaitingEntry* entry);

  static std::mutex s_mutex;
  LMonitorOwner* m_monitorOwner = nullptr;
  LWaitingEntry* m_waitingList = nullptr;
};

}  // namespace Vantor
