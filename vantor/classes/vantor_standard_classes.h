// The standard classes that the machine makes at initialisation beside
// the built-in ones: Console, DateTime, Clock, Math, File, OutputStream and
// the language class Vantor, with the enumeration classes. Their native
// members are filled in by the standard class library.
#pragma once
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"

namespace Vantor {

class LContext;

#define VANTOR_STANDARD_CLASS_KIND(Name, Base)                                   \
  class Name : public Base {                                                     \
   public:                                                                       \
    using Base::Base;                                                            \
    Name(const Name& other) = default;                                           \
    LObject* CloneObject() override { return new Name(*this); }                  \
    LObject* DuplicateObject() override { return new Name(*this); }              \
    void ImplementClass() override;                                              \
  };

VANTOR_STANDARD_CLASS_KIND(LClockClass, LClass)
VANTOR_STANDARD_CLASS_KIND(LMathClass, LClass)
VANTOR_STANDARD_CLASS_KIND(LDateTimeStructure, LStructureClass)
// Native-object classes: their prototype holds no native object.
VANTOR_STANDARD_CLASS_KIND(LFileClass, LNativeObjClass)
VANTOR_STANDARD_CLASS_KIND(LOutputStreamClass, LNativeObjClass)

#undef VANTOR_STANDARD_CLASS_KIND

// The console's output mode is kept as saved (0) and never changed: the
// terminal is left as the process found it.
class LConsoleClass : public LClass {
 public:
  using LClass::LClass;
  LConsoleClass(const LConsoleClass& other) = default;
  LObject* CloneObject() override { return new LConsoleClass(*this); }
  LObject* DuplicateObject() override { return new LConsoleClass(*this); }
  void ImplementClass() override;
  // The native of "input": waits for a line, one time slice at a time.
  static void method_input(LContext& context);
  uint32_t m_savedConsoleMode = 0;
};

class LContext;
class LFunctionObj;
class LStringBufObj;

// The language class: its prototype is a new machine, made by the machine
// constructor only; scripts fill it with "<init>" and end it with
// "release", include scripts into it and compile texts against it.
class LVantorClass : public LClass {
 public:
  using LClass::LClass;
  LVantorClass(const LVantorClass& other) = default;
  LObject* CloneObject() override { return new LVantorClass(*this); }
  LObject* DuplicateObject() override { return new LVantorClass(*this); }
  // Its members, statics and the constant expressJSON.
  void ImplementClass() override;

  // A compiler that also appends every message line to a script's text
  // (vantor/classes/vantor_language_compiler.h).
  class Compiler;

  // text compiled against target as the body of a function returning
  // returnType ("return " text " ;" unless it is the void marker, the
  // plain object type); the function object (one reference) is of the
  // caller's function class for its prototype. Null after any error; every
  // message goes to output when given.
  static LFunctionObj* CompileAsFunction(LVirtualMachine* caller, LVirtualMachine* target, const LString& text,
                                         LStringBufObj* output, const LType& returnType);

  static void method_includeScript(LContext& context);
  static void method_compileAsInteger(LContext& context);
  static void method_compileAsNumber(LContext& context);
  static void method_compileAsObject(LContext& context);
  static void method_compileAsVoid(LContext& context);
  static void method_getCurrent(LContext& context);
  static void method_express(LContext& context);
  static void method_evalConstExpr(LContext& context);
  static void method_traceLocalVars(LContext& context);
};

// An enumeration: a class whose values are of its element type (int when
// the declaration names none). The compiler ORs each integral enumerator
// into the mask and sets "using" when the declaration carries the word.
// A clone or duplicate copies all three.
class LEnumerativeClass : public LClass {
 public:
  // A plain object type (no type named) stands for int.
  LEnumerativeClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
                    const LType& elementType)
      : LClass(machine, parent, classOfClass, name),
        m_elementType(elementType.IsPlainObject() ? LType(typeInt32) : elementType) {}
  LEnumerativeClass(const LEnumerativeClass& other) = default;
  LObject* CloneObject() override { return new LEnumerativeClass(*this); }
  LObject* DuplicateObject() override { return new LEnumerativeClass(*this); }
  const LType& GetElementTypeRef() const { return m_elementType; }
  void SetUsingScope(bool usingScope) { m_flagUsing = usingScope ? 1 : 0; }
  bool IsUsingScope() const { return m_flagUsing != 0; }
  void SetValueMask(uint64_t mask) { m_mask = mask; }
  uint64_t GetValueMask() const { return m_mask; }
  // Whether a constant is one of the enumeration's values: for an integer
  // base type an integer (codes 1-8) with no bit outside the mask; for a
  // floating one a float or double equal to one of the enumerators; for a
  // String one a text equal unit by unit. Kinds that differ give false.
  bool IsEnumValue(const LValue& value);
  LType m_elementType;
  uint8_t m_flagUsing = 0;  // declared with "using"
  uint64_t m_mask = 0;      // the OR of the integral enumerators' values
};

}  // namespace Vantor
