// DravinGL::ScriptValue and DravinGL::ScriptEngine: a value of either script
// language and a binding to one engine that makes new values.
//
// A value's kind says which part is meant: -1 none, 0 the Kavren object
// reference (one reference held, given back through its context when it
// has one), 1 the Vantor value. Every conversion and member operation
// answers a neutral result (0, 0.0, empty text, kind -1, false) for kind
// -1, for kind 0 without an object and when the script operation fails;
// nothing is thrown and no Kavren exception is left pending by them.
//
// Saved form (SaveToXML): kind 0 appends one child, the object's value
// element, and sets "type" "kavren" and "kavren" to the child's index;
// kind 1 sets "type" "vantor" and "json" to the object's expression text
// (a primitive's literal; "null" without either). Reading back is restricted to what those
// forms can hold: a Kavren element makes only the classes the value
// reader makes (anything else reads null), a Vantor text must be one
// constant expression taking the whole text (no calls).
#pragma once
#include <cstdint>

#include "kavren/ks_reference.h"
#include "system/s_string.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_type.h"

namespace MSystem {
class SXMLDocument;
}
namespace Kavren {
class KSContext;
class KSObject;
}  // namespace Kavren
namespace Vantor {
class LClass;
class LObject;
class LTaskObj;
class LVirtualMachine;
}  // namespace Vantor

namespace DravinGL {

class ScriptEngine;

class ScriptValue {
 public:
  enum : int32_t { kindNone = -1, kindKavren = 0, kindVantor = 1 };

  ScriptValue() = default;
  ScriptValue(const ScriptValue& other);
  // Kind 0; a reference to object is added, the context kept.
  ScriptValue(Kavren::KSObject* object, Kavren::KSContext* context);
  // Kind 1.
  explicit ScriptValue(const Vantor::LValue& value);
  // Kind 1 holding the object with one reference added.
  explicit ScriptValue(Vantor::LObject* object);
  ~ScriptValue() = default;
  ScriptValue& operator=(const ScriptValue& other);

  // Member by member from and to the evaluator's result.
  static ScriptValue FromResult(const Vantor::LInstantEvaluator::Result& result);
  void ToResult(Vantor::LInstantEvaluator::Result& result) const;

  int32_t GetKind() const { return m_kind; }
  Kavren::KSObject* GetKavrenObject() const { return m_kavren.Get(); }
  Kavren::KSContext* GetKavrenContext() const { return m_kavren.GetContext(); }
  const Vantor::LValue& GetVantorValue() const { return m_vantor; }

  void SetKavren(Kavren::KSObject* object);
  void SetVantor(const Vantor::LValue& value);
  void SetVantorObject(Vantor::LObject* object);
  // Clears the Kavren reference and the Vantor value; the kind stays.
  void Clear();

  bool IsNull() const;
  Vantor::LClass* GetVantorClass() const;

  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsDouble() const;
  MSystem::SString AsString() const;

  bool SetInteger(int64_t value);
  bool SetDouble(double value);
  bool SetString(const char16_t* text);

  ScriptValue GetMember(ScriptEngine& engine, const char16_t* name) const;
  ScriptValue GetElementAt(ScriptEngine& engine, int64_t index) const;
  int64_t GetElementCount() const;
  MSystem::SString GetElementName(int64_t index) const;
  // True when stored; false for a value of the other language (a value of
  // kind -1 stores null).
  bool SetMember(ScriptEngine& engine, const char16_t* name, const ScriptValue& value);

  void SaveToXML(ScriptEngine& engine, MSystem::SXMLDocument* element) const;
  void LoadFromXML(ScriptEngine& engine, MSystem::SXMLDocument* element);

  // Kind 0 taking over the object's one reference (none added).
  static ScriptValue AdoptKavren(Kavren::KSObject* object, Kavren::KSContext* context);

 private:
  void AssignKavren(Kavren::KSObject* object);
  // Takes over one reference to object, held with context; the old object
  // is given back through its own context afterwards.
  void HoldKavren(Kavren::KSObject* object, Kavren::KSContext* context);
  Kavren::KSObject* LiveKavren() const { return m_kind == kindKavren ? m_kavren.Get() : nullptr; }

  int32_t m_kind = kindNone;
  Kavren::ReleaseObjectRef m_kavren;
  Vantor::LValue m_vantor;
};

class ScriptEngine {
 public:
  ScriptEngine() = default;
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;
  ~ScriptEngine() { Release(); }

  void Release();
  // Kind 0; the context is taken over.
  void SetKavren(Kavren::KSContext* context);
  // Kind 1; a reference to the task is added.
  void SetVantor(Vantor::LTaskObj* task);

  int32_t GetKind() const { return m_kind; }
  Kavren::KSContext* GetKavrenContext() const { return m_bHasKavrenContext ? m_pKavrenContext : nullptr; }
  // A new reference to the task (the caller releases it), or null.
  Vantor::LTaskObj* GetTask() const;
  Vantor::LVirtualMachine* GetVantorMachine() const;

  ScriptValue NewInteger();
  ScriptValue NewString();
  ScriptValue NewMap();

 private:
  int32_t m_kind = ScriptValue::kindNone;
  Kavren::KSContext* m_pKavrenContext = nullptr;
  int32_t m_bHasKavrenContext = 0;
  Vantor::LTaskObj* m_pTask = nullptr;
};

}  // namespace DravinGL
