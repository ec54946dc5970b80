// The root of every script object: its class, reference count and monitor
// words, and the conversions that script values reach through it.
//
// Objects are held through LPtr<LObject>; the count starts at 1 (the
// creator's reference). The class is not counted: classes outlive their
// instances.
#pragma once
#include <atomic>
#include <cstdint>

#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LClass;

class LObject : public Object {
 public:
  explicit LObject(LClass* objectClass = nullptr) : m_class(objectClass) {}
  // A copy is a new object: fresh count, free monitor.
  LObject(const LObject& other) : Object(), m_class(other.m_class) {}
  LObject& operator=(const LObject&) = delete;
  ~LObject() override = default;

  // Elements by index; a returned object carries one reference for the
  // caller. The defaults have none: 0, null, and the store hands the given
  // object back for release.
  virtual int64_t GetElementCount() { return 0; }
  virtual LObject* GetElementAt(int64_t index);
  virtual LObject* SetElementAt(int64_t index, LObject* object);
  // Elements by name; the defaults: null, -1, false, and the object handed
  // back.
  virtual LObject* GetElementAs(const std::u16string& name);
  virtual int64_t FindElementAs(const std::u16string& name);
  virtual bool GetElementNameAt(LString& name, int64_t index);
  virtual LObject* SetElementAs(const std::u16string& name, LObject* object);

  // Conversions of the object to a number or a text; false when it has none.
  virtual bool AsInteger(int64_t& value);
  virtual bool AsDouble(double& value);
  // Sets the empty text.
  virtual bool AsString(LString& text);
  // Runs when the last reference is released, before destruction.
  virtual void Dispose() {}

  LClass* m_class;
  std::atomic<int32_t> m_refCount{1};
  void* m_monitorOwner = nullptr;
  void* m_waitingList = nullptr;
};

}  // namespace Vantor
