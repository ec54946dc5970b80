// Native class descriptions: functions, variables with defaults and
// operators loaded from their texts.
#include <gtest/gtest.h>

#include <cstring>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_native_class_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;

void Routine(LContext&) {}
uint64_t Equal(uint64_t, uint64_t, int64_t) { return 1; }
uint64_t Plus(uint64_t, uint64_t, int64_t) { return 2; }

class VantorNativeClass : public BalancedTest {
 protected:
  void SetUp() override {
    BalancedTest::SetUp();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
  }
  void TearDown() override {
    LPtr<LVirtualMachine>::Release(m_vm);
    BalancedTest::TearDown();
  }
  // A class derived from base (Object when null), registered and complete.
  LClass* NewClass(const char16_t* name, LClass* base = nullptr, bool withPrototype = true) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    LPtr<LClass>::Release(cls);
    if (withPrototype || base) cls->AddSuperClass(base ? base : m_vm->GetObjectClass());
    cls->CompleteClass();
    return cls;
  }
  int32_t CountNamed(LClass* cls, const char16_t* name) {
    auto found = cls->GetFunctionTable().m_names.find(name);
    return found == cls->GetFunctionTable().m_names.end() ? 0 : int32_t(found->second.size());
  }
  LVirtualMachine* m_vm = nullptr;
};

TEST_F(VantorNativeClass, EmptyDescriptionChangesNothing) {
  LClass* cls = NewClass(u"Plain");
  const size_t functions = cls->GetFunctionTable().m_functions.size();
  const size_t operators = cls->m_binaryOperators.size();
  const int32_t size = cls->m_prototypeArrangement.m_size;
  cls->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(cls->GetFunctionTable().m_functions.size(), functions);
  EXPECT_EQ(cls->m_binaryOperators.size(), operators);
  EXPECT_EQ(cls->m_prototypeArrangement.m_size, size);
  EXPECT_EQ(cls->m_comment, nullptr);
}

TEST_F(VantorNativeClass, FunctionsOwnersAndMatchedOverloads) {
  LClass* base = NewClass(u"Base");
  static const LNativeFuncDesc kBase[] = {
      {u"add", Routine, 0, u"public", u"void", u"Object obj", nullptr, nullptr},
      {u"get", Routine, 0, u"public", u"int", u"int i", nullptr, nullptr},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
  base->ImplementNativeClass(LNativeClassDesc{kBase, nullptr, nullptr, nullptr, u"基底"});
  ASSERT_NE(base->m_comment, nullptr);
  LClass* derived = NewClass(u"Derived", base);
  ASSERT_EQ(CountNamed(derived, u"add"), 1);
  static const LNativeFuncDesc kDerived[] = {
      // Replaces the inherited add(Object) instead of overloading it.
      {u"add", Routine, 1, u"public", u"void", u"String s", u"追加", u"Object obj"},
      // A static record in the member table has no owner.
      {u"make", nullptr, 0, u"public static", u"Derived", u"long n = -1, String t = \"a,b\"", nullptr, nullptr},
      // The same parameters, another return type: the inherited one is
      // hidden, not replaced.
      {u"get", Routine, 0, u"public", u"long", u"int i", nullptr, nullptr},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
  RecordingCompiler outer;
  derived->ImplementNativeClass(LNativeClassDesc{kDerived, nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(LCompiler::GetCurrent(), &outer);
  EXPECT_TRUE(outer.m_reports.empty());
  LFunctionTable& table = derived->GetFunctionTable();
  ASSERT_EQ(CountNamed(derived, u"add"), 1);
  LFunctionObj* add = table.m_functions[table.m_names[u"add"][0]].Ptr();
  EXPECT_EQ(add->m_prototype->m_arguments.at(0).m_type.m_class, m_vm->GetStringClass());
  EXPECT_EQ(add->m_prototype->m_ownerClass, derived);
  EXPECT_EQ(add->m_constExpr, 1);
  ASSERT_NE(add->m_prototype->m_comment, nullptr);
  EXPECT_EQ(std::u16string(*add->m_prototype->m_comment), u"追加");
  ASSERT_EQ(CountNamed(derived, u"make"), 1);
  LFunctionObj* make = table.m_functions[table.m_names[u"make"][0]].Ptr();
  EXPECT_EQ(make->m_prototype->m_ownerClass, nullptr);
  EXPECT_FALSE(make->m_native);  // declared without body
  ASSERT_EQ(make->m_prototype->m_arguments.size(), 2u);
  EXPECT_EQ(make->m_prototype->m_arguments[0].AsInteger(), -1);
  LString text;
  make->m_prototype->m_arguments[1].AsString(text);
  EXPECT_EQ(std::u16string(text), u"a,b");
  EXPECT_EQ(CountNamed(derived, u"get"), 2);
  // A static function table goes into the namespace part.
  static const LNativeFuncDesc kStatics[] = {{u"create", Routine, 0, u"public static", u"int", u"", nullptr, nullptr},
                                             {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
  derived->ImplementNativeClass(LNativeClassDesc{nullptr, kStatics, nullptr, nullptr, nullptr});
  EXPECT_NE(derived->GetFunctionListAs(u"create"), nullptr);
}

TEST_F(VantorNativeClass, VariablesAndTheirDefaults) {
  LClass* cls = NewClass(u"Values");
  const LValue three7(typeDouble, [] {
    double d = 3.7;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
  }());
  const LValue two(typeInt32, 2);
  const LNativeVariableDesc variables[] = {
      {u"i", u"public", u"int", nullptr, &three7, nullptr},
      {u"d", u"public", u"double", nullptr, &two, nullptr},
      {u"m", u"public", u"int", u"-1", nullptr, nullptr},
      {u"h", u"public", u"long", u"0x10", nullptr, u"十六"},
      {u"i", u"public", u"short", u"5", nullptr, nullptr},  // name taken: kept, size grows
      {u"s", u"public static", u"int", u"9", nullptr, nullptr},
      {u"text", u"public", u"String", u"\"x\"", nullptr, nullptr},
      {u"shared", u"public static", u"String", u"\"y\"", nullptr, nullptr},
      {u"bad", u"public", u"String", u"1 + f()", nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  cls->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, variables, nullptr, nullptr});
  LArrangementBuffer& arrangement = cls->m_prototypeArrangement;
  LArrangement::Element i, d, m, h;
  ASSERT_TRUE(arrangement.GetElement(i, u"i"));
  ASSERT_TRUE(arrangement.GetElement(d, u"d"));
  ASSERT_TRUE(arrangement.GetElement(m, u"m"));
  ASSERT_TRUE(arrangement.GetElement(h, u"h"));
  EXPECT_EQ(i.type.m_code, typeInt32);  // the first "i" stays
  EXPECT_GE(arrangement.m_size, 4 + 4 + 8 + 4 + 8 + 2);
  auto image = arrangement.GetBuffer();
  int32_t intValue;
  double doubleValue;
  int64_t longValue;
  std::memcpy(&intValue, image->data() + i.offset, 4);
  EXPECT_EQ(intValue, 5);  // the second record's default is written there
  std::memcpy(&doubleValue, image->data() + d.offset, 8);
  EXPECT_EQ(doubleValue, 2.0);
  std::memcpy(&intValue, image->data() + m.offset, 4);
  EXPECT_EQ(intValue, -1);
  std::memcpy(&longValue, image->data() + h.offset, 8);
  EXPECT_EQ(longValue, 16);
  LArrangement::Element s;
  ASSERT_TRUE(cls->m_staticArrangement.GetElement(s, u"s"));
  std::memcpy(&intValue, cls->m_staticArrangement.GetBuffer()->data() + s.offset, 4);
  EXPECT_EQ(intValue, 9);
  // Object members: an instance one in the prototype, a static one in the
  // namespace; a non-constant initial value gives null.
  LPtr<LObject> prototype(cls->GetPrototypeObject());
  LPtr<LObject> text(prototype->GetElementAs(u"text"));
  ASSERT_NE(text.Ptr(), nullptr);
  EXPECT_NE(cls->FindElementAs(u"shared"), -1);
  EXPECT_NE(prototype->FindElementAs(u"bad"), -1);
  LPtr<LObject> bad(prototype->GetElementAs(u"bad"));
  EXPECT_EQ(bad.Ptr(), nullptr);

  // A class without prototype drops instance object members.
  LClass* bare = NewClass(u"Bare", nullptr, false);
  ASSERT_EQ(bare->m_prototypeObject.Ptr(), nullptr);
  const LNativeVariableDesc objects[] = {{u"a", u"public", u"String", u"\"x\"", nullptr, nullptr},
                                         {u"b", u"public static", u"String", u"\"y\"", nullptr, nullptr},
                                         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  bare->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, objects, nullptr, nullptr});
  EXPECT_EQ(bare->FindElementAs(u"a"), -1);
  EXPECT_NE(bare->FindElementAs(u"b"), -1);
}

TEST_F(VantorNativeClass, OperatorsReplaceByMatchAndPrecedeInherited) {
  LClass* base = NewClass(u"OpBase");
  static const LNativeOperatorDesc kBase[] = {{u"==", Equal, 0x100, u"boolean", u"Object", nullptr, nullptr},
                                              {u"+", Plus, 0x101, u"OpBase", u"int", nullptr, nullptr},
                                              {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
  base->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, nullptr, kBase, nullptr});
  // The own "==" of right type Object replaced the one inherited from
  // Object: one "==" record, this class's.
  const LBinaryOperator* ownEqual = nullptr;
  int32_t baseEquals = 0;
  for (const LBinaryOperator& op : base->m_binaryOperators) {
    if (op.code == OperatorCodeOfSymbol(u"==")) baseEquals++, ownEqual = &op;
  }
  ASSERT_EQ(baseEquals, 1);
  EXPECT_EQ(ownEqual->ownerClass, base);
  EXPECT_EQ(ownEqual->constSafe, 1);
  EXPECT_EQ(ownEqual->operatorFlag, 0);
  EXPECT_EQ(ownEqual->routine, &Equal);
  LClass* derived = NewClass(u"OpDerived", base);
  static const LNativeOperatorDesc kDerived[] = {
      {u"==", Equal, 0x101, u"boolean", u"OpDerived", nullptr, u"Object"},
      {u"+", Plus, 0x101, u"OpDerived", u"double", nullptr, nullptr},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
  derived->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, nullptr, kDerived, nullptr});
  const int32_t eq = OperatorCodeOfSymbol(u"=="), plus = OperatorCodeOfSymbol(u"+");
  int32_t equals = 0;
  for (const LBinaryOperator& op : derived->m_binaryOperators) {
    if (op.code == eq) {
      equals++;
      EXPECT_EQ(op.rightType.m_class, derived);
    }
  }
  EXPECT_EQ(equals, 1);
  // The own "+" comes before the inherited one.
  int32_t ownPlus = -1, inheritedPlus = -1;
  for (size_t k = 0; k < derived->m_binaryOperators.size(); k++) {
    const LBinaryOperator& op = derived->m_binaryOperators[k];
    if (op.code != plus) continue;
    (op.ownerClass == derived ? ownPlus : inheritedPlus) = int32_t(k);
  }
  ASSERT_GE(ownPlus, 0);
  ASSERT_GE(inheritedPlus, 0);
  EXPECT_LT(ownPlus, inheritedPlus);
}

TEST_F(VantorNativeClass, StringComparisonsTakeThePlaceOfObjects) {
  // The machine's String replaced Object's "==" and "!=" (operand Object)
  // by its own (operand String): one record of each, String's.
  LClass* string = m_vm->GetStringClass();
  for (const char16_t* symbol : {u"==", u"!="}) {
    const int32_t code = OperatorCodeOfSymbol(symbol);
    std::vector<const LBinaryOperator*> found;
    for (const LBinaryOperator& op : string->m_binaryOperators) {
      if (op.code == code) found.push_back(&op);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->ownerClass, string);
    EXPECT_EQ(found[0]->rightType.m_class, string);
  }
}

TEST_F(VantorNativeClass, AReplacedTypeThatNamesNoTypeCountsAsNone) {
  // The base's "-" has an operand type that does not read (the plain
  // object type); the derived record stores a parameter name where the
  // replaced type stands. It must not match the base's record by that.
  LClass* base = NewClass(u"DtBase");
  static const LNativeOperatorDesc kBase[] = {{u"-", Plus, 0x101, u"long", u"NoSuchType", nullptr, nullptr},
                                              {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
  base->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, nullptr, kBase, nullptr});
  LClass* derived = NewClass(u"DtDerived", base);
  static const LNativeOperatorDesc kDerived[] = {{u"-", Equal, 0x101, u"long", u"DtDerived", nullptr, u"dt"},
                                                 {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
  derived->ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, nullptr, kDerived, nullptr});
  const int32_t minus = OperatorCodeOfSymbol(u"-");
  std::vector<LClass*> owners;
  for (const LBinaryOperator& op : derived->m_binaryOperators) {
    if (op.code == minus) owners.push_back(op.ownerClass);
  }
  EXPECT_EQ(owners, (std::vector<LClass*>{derived, base}));
}

TEST_F(VantorNativeClass, CompilerRestoredAfterErrorsAndModifierWords) {
  RecordingCompiler outer;
  LClass* cls = NewClass(u"Broken");
  static const LNativeFuncDesc kBroken[] = {
      {u"f", Routine, 0, u"public", u"NoSuchType", u"Missing m, int", nullptr, nullptr},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
  cls->ImplementNativeClass(LNativeClassDesc{kBroken, nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(LCompiler::GetCurrent(), &outer);
  EXPECT_TRUE(outer.m_reports.empty());  // the temporary compiler took them
  EXPECT_EQ(CountNamed(cls, u"f"), 1);
  EXPECT_EQ(ParseModifierWord(u"public const"), accessPublic | modifierConst);
  EXPECT_EQ(ParseModifierWord(u"private static synchronized"), accessPrivate | modifierStatic | modifierSynchronized);
  EXPECT_EQ(ParseModifierWord(u"protected native fetch_addr abstract @override @deprecated"),
            accessProtected | modifierNative | modifierFetchAddr | modifierAbstract | modifierOverride |
                modifierDeprecated);
  EXPECT_EQ(ParseModifierWord(nullptr), 0u);
  EXPECT_EQ(ParseModifierWord(u"unknown"), 0u);
  EXPECT_EQ(OperatorCodeOfSymbol(u"no such"), -1);
}

}  // namespace
