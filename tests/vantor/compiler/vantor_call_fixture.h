// Calls, stores and the operators of structures and classes: a fixture
// over the emit fixture with locals, test callees and the test classes (a
// structure TVec {int x, y, z} with an int "+" and a public unary "-", a
// class Cmp with "==" and a private "-", and objects counting their life).
#pragma once
#include <atomic>
#include <cstring>

#include "vantor_code_emit_test.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {

// Objects that count themselves: made and freed by the compiled code.
inline std::atomic<int64_t> g_countedLive{0};

// The live count moves in the constructor and the destructor alone, so a test that lets go of all
// its instances should find g_countedLive back at zero.
class CountedObj : public LObject {
 public:
  explicit CountedObj(LClass* cls) : LObject(cls) { g_countedLive++; }
  ~CountedObj() override { g_countedLive--; }
  // Both copies are built anew from the class, so they pass through the counting constructor;
  // nothing but the class is carried over.
  LObject* CloneObject() override { return new CountedObj(m_class); }
  LObject* DuplicateObject() override { return new CountedObj(m_class); }
};

// The sum of the three ints a TVec Pointer addresses plus right; -1 when the
// pointer does not resolve.
inline uint64_t TVecPlus(uint64_t pointer, uint64_t right, int64_t) {
  // The operand arrives as a bare machine word holding the address of the Pointer object, which
  // must be resolved to the structure's storage before the ints can be read.
  const uint8_t* at = ResolvePointerAddress(reinterpret_cast<LObject*>(pointer));
  if (!at) return uint64_t(-1);
  int32_t v[3];
  std::memcpy(v, at, sizeof v);
  // The first int is widened before the additions, so large fields do not overflow 32 bits. Fields
  // 1, 2, 3 with right 4 give 10.
  return uint64_t(int64_t(v[0]) + v[1] + v[2] + int64_t(right));
}
// Built on TVecPlus with a right operand of 0: fields 1, 2, 3 give -6, and a pointer that does not
// resolve gives 1, the negated -1.
inline uint64_t TVecNegate(uint64_t pointer, int64_t) { return uint64_t(-int64_t(TVecPlus(pointer, 0, 0))); }
// The operands are ignored; 7 is neither 0 nor 1, so a test can tell this callee's raw result from
// an ordinary comparison.
inline uint64_t CmpEqual(uint64_t, uint64_t, int64_t) { return 7; }

class CallFixture : public EmitFixture {
 protected:
  void SetUp() override {
    EmitFixture::SetUp();
    // The counter is shared by the whole process, so each test must start it from zero again.
    g_countedLive = 0;
    MakeTVec();
    MakeCmp();
  }

  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  // The cast is unchecked: value must really be a local variable, such as one returned by Local.
  std::shared_ptr<LLocalVar> VarOf(const XValue& value) {
    return std::static_pointer_cast<LLocalVar>(value);
  }
  int32_t SlotOf(const XValue& value) { return C().FindLocalVarOf(value); }
  LType PointerTo(const LType& type, uint32_t modifiers = 0) {
    return LType(m_vm->GetPointerClassOf(type), modifiers);
  }
  // A local pointer as base and hidden offset.
  XValue PointerLocal(const char16_t* name, const LType& type) {
    XValue p = Local(name, type);
    // The hidden offset sits two slots after the base: with the base in slot 3, the offset is the
    // variable in slot 5.
    return At(LExprValue::exprAddress, type, p, C().GetLocalVarAt(SlotOf(p) + 2));
  }
  static XValue At(int32_t kind, const LType& type, XValue base, XValue offset) {
    auto value = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
    value->SetKindWith(kind, std::move(base), std::move(offset));
    return value;
  }
  // The storage of a by-value structure local.
  XValue StructureRef(const XValue& local) {
    // A constant offset of 0 makes the reference start at the first byte of the structure.
    return At(LExprValue::exprDerefAddress, local->m_value.m_type, local, LExprValue::ConstInteger(0));
  }
  XValue StackOf(const LType& type) {
    // This relies on the order of the type codes: those up to typeDouble are pushed as plain
    // values, later ones are made as objects on the stack.
    if (type.m_code <= typeDouble) {
      auto value = std::make_shared<LExprValue>(type.m_code, 0, false);
      // The constructor gets only the type code, so the full type is put back before the value is
      // pushed.
      value->m_value.m_type = type;
      C().PushExprValue(value);
      return value;
    }
    XValue value = StackObject();
    value->m_value.m_type = type;
    return value;
  }
  static XValue Int(int64_t value) { return std::make_shared<LExprValue>(typeInt32, uint64_t(value), true); }

  // Lets one test emit several pieces of code: afterwards CountOf, Find and Said see only what
  // came after this call. The method itself removes neither locals nor functions made earlier.
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    m_compiler->warningLevels.clear();
    m_compiler->lines.clear();
    NextStatement();
  }
  bool Said(const std::u16string& text) const {
    for (const auto& line : m_compiler->lines)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
  int32_t CountOf(int32_t code) const {
    int32_t n = 0;
    for (const Word& word : Code()) n += word.code == code;
    return n;
  }
  // Gives the first match only, and null when the code was not emitted, so callers must check
  // before reading the word.
  const Word* Find(int32_t code) const {
    for (const Word& word : Code())
      if (word.code == code) return &word;
    return nullptr;
  }

  // A function of the prototype's parts, kept until the test ends.
  LFunctionObj* MakeFunction(const char16_t* name, const LType& returnType, std::vector<LValue> arguments,
                             LClass* owner = nullptr, uint32_t modifiers = accessPublic) {
    auto prototype = std::make_shared<LPrototype>(owner, modifiers);
    prototype->m_returnType = returnType;
    prototype->m_arguments = std::move(arguments);
    // Names are matched to arguments by position, so there must be one for each; they may all be
    // the same here.
    for (size_t i = 0; i < prototype->m_arguments.size(); i++) prototype->m_argNames.push_back(u"a");
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), prototype);
    function->m_name = name;
    function->m_ownerClass = owner;
    m_functions.emplace_back(function);
    return function;
  }
  static LValue Param(int32_t code, uint64_t defaultWord = 0) { return LValue(code, defaultWord); }
  static LValue ObjectParam(const LType& type) { return LValue(type, nullptr); }

  void MakeTVec() {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"TVec");
    m_vm->m_globalNamespace->AddClassAs(u"TVec", s);
    // The namespace entry now keeps the class alive, which is why s can still be used below after
    // the creator's reference is dropped.
    LPtr<LClass>::Release(s);
    ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
    static const LNativeVariableDesc variables[] = {
        {u"x", u"public", u"int", nullptr, nullptr, nullptr},
        {u"y", u"public", u"int", nullptr, nullptr, nullptr},
        {u"z", u"public", u"int", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // These entries carry no native function address; they only declare the signatures of the
    // constructor and the copy. As in the other tables, a null entry marks the end.
    static const LNativeFuncDesc functions[] = {
        {u"<init>", nullptr, 0, u"public", u"void", u"int x, int y, int z", nullptr, nullptr},
        {u"copy", nullptr, 0, u"public", u"void", u"const TVec* source, int bytes", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeOperatorDesc operators[] = {
        {u"+", TVecPlus, 0x0001, u"long", u"int", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    };
    const LNativeClassDesc description{functions, nullptr, variables, operators, nullptr};
    s->ImplementNativeClass(description);
    // The unary minus is added directly rather than through the table, with operator code 1, the
    // same code MakeCmp gives its binary minus.
    s->AddUnaryOperator(1, LType(typeInt64), TVecNegate, 0, 1, 1, nullptr);
    // The size is worked out once the variables are in place, and completing the class comes last,
    // after its members and operators.
    s->UpdateInstanceDataSize();
    s->CompleteClass();
    m_tvec = s;
  }

  void MakeCmp() {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Cmp");
    m_vm->m_globalNamespace->AddClassAs(u"Cmp", cls);
    LPtr<LClass>::Release(cls);
    ASSERT_TRUE(cls->AddSuperClass(m_vm->GetObjectClass()));
    cls->AddBinaryOperator(11, LType(typeBoolean), LType(cls), CmpEqual, 0, 1, 1, nullptr);
    // Unlike "==", which is bound to a native address, this operator is a function object with a
    // class as owner and private access, so its record is filled by hand and stored before the
    // class is completed.
    LFunctionObj* minus = MakeFunction(u"operator -", LType(typeInt64), {ObjectParam(LType(cls))}, cls, accessPrivate);
    LBinaryOperator record;
    record.code = 1;
    record.constSafe = 1;
    record.resultType = LType(typeInt64);
    record.ownerClass = cls;
    record.rightType = LType(cls);
    record.function = minus;
    cls->StoreBinaryOperator(record);
    cls->CompleteClass();
    m_cmp = cls;
    m_cmpMinus = minus;
  }

  // Plain pointers that own nothing; they stay null if the making of the class stops at a failed
  // assertion.
  LStructureClass* m_tvec = nullptr;
  LClass* m_cmp = nullptr;
  LFunctionObj* m_cmpMinus = nullptr;
};

}  // namespace VantorCompilerTest
