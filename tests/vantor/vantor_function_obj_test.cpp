// Prototypes, function tables and code buffers.
#include <gtest/gtest.h>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor_test_machine.h"

using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

namespace {

class VantorFunctions : public BalancedTest {
 protected:
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  std::shared_ptr<LPrototype> Prototype(int32_t returnCode, std::vector<int32_t> parameters, uint32_t modifiers = 1) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_returnType = LType(returnCode);
    prototype->m_modifiers = modifiers;
    for (int32_t code : parameters) prototype->m_arguments.emplace_back(code, 0);
    return prototype;
  }
  LFunctionObj* Function(std::shared_ptr<LPrototype> prototype) {
    return new LFunctionObj(m_vm->GetFunctionClass(), std::move(prototype));
  }
  TestMachine m_vm;
};

}  // namespace

TEST_F(VantorFunctions, CallableWithDefaultsAndConversions) {
  // An object parameter whose default is the null object of no class has
  // no default; the int parameter defaults to 5.
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_arguments.emplace_back();
  prototype->m_arguments.emplace_back(typeInt32, 5);
  const LType object, integer(typeInt32);
  const struct {
    std::vector<LType> arguments;
    bool callable;
  } cases[] = {
      {{}, false},
      {{object}, true},
      {{object, integer}, true},
      {{object, LType(typeInt8)}, true},
      {{object, integer, integer}, false},
      {{integer}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(prototype->IsCallableWith(k.arguments), k.callable) << k.arguments.size();
}

TEST_F(VantorFunctions, PrototypeTextsAndEquivalence) {
  LClass* owner = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Owner"));
  auto plain = Prototype(typeInt64, {});
  LString text;
  plain->GetPrototypeString(text);
  EXPECT_EQ(text, u"long()");
  auto method = Prototype(typeInt64, {typeInt32, typeDouble}, accessPublic | modifierConst);
  method->m_ownerClass = owner;
  method->m_captureTypes = {LType(typeInt8)};
  method->GetPrototypeString(text);
  EXPECT_EQ(text, u"long(int,double)[byte]const Owner");
  auto copy = std::make_shared<LPrototype>(*method);
  EXPECT_TRUE(copy->IsEquivalent(*method));
  copy->m_modifiers &= ~modifierConst;
  EXPECT_FALSE(copy->IsEquivalent(*method));
  EXPECT_TRUE(copy->IsEqualArguments({LType(typeInt32), LType(typeDouble)}));
  EXPECT_FALSE(copy->IsEqualArguments({LType(typeInt32), LType(typeDouble, modifierConst)}));
  EXPECT_FALSE(copy->IsEqualArguments({LType(typeInt32)}));
}

TEST_F(VantorFunctions, TableAdditionsAndLookups) {
  LFunctionTable table;
  LPtr<LFunctionObj> a(Function(Prototype(typeInt64, {typeInt32})));
  LPtr<LFunctionObj> b(Function(Prototype(typeInt64, {typeDouble})));
  LPtr<LFunctionObj> secret(Function(Prototype(typeInt64, {}, accessPrivate)));
  LFunctionTable::AddResult result;
  table.AddFunction(result, u"f", a.Ptr());
  EXPECT_EQ(result.index, 0);
  table.AddFunction(result, u"f", b.Ptr());
  EXPECT_EQ(result.index, 1);
  EXPECT_EQ(b->m_overloadIndex, 1u);
  EXPECT_EQ(table.AppendFunction(u"Secret", secret.Ptr()), 2);
  // Override-only without an exact match adds nothing.
  LPtr<LFunctionObj> stray(Function(Prototype(typeInt64, {typeInt8})));
  table.AddFunction(result, u"f", stray.Ptr(), nullptr, true);
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.index, 3);
  EXPECT_EQ(table.GetFunctionCount(), 3u);
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeDouble)}, nullptr, accessPublic), 1);
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeInt8)}, nullptr, accessPublic), -1);
  EXPECT_EQ(table.FindFunction(u"Secret", {}, nullptr, accessPublic), -1);
  EXPECT_EQ(table.FindFunction(u"Secret", {}, nullptr, accessPrivate), 2);
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeDouble)}, m_vm->GetObjectClass(), accessPublic), -1);
  LPtr<LFunctionObj> at(table.GetFunctionAt(1));
  EXPECT_EQ(at.Ptr(), b.Ptr());
  EXPECT_EQ(table.GetFunctionAt(3), nullptr);
  EXPECT_EQ(table.GetFunctionAt(-1), nullptr);
  EXPECT_EQ(*table.GetFunctionNames(), (std::vector<LString>{u"Secret", u"f"}));
  LFunctionTable copy = table;
  copy.HidePrivateFunctions();
  EXPECT_EQ(copy.m_functions[2]->GetAccess(), accessHidden);
  EXPECT_EQ(secret->GetAccess(), accessPrivate);
  EXPECT_EQ(a->m_refCount.load(), 3);  // the test, the table and its copy
  // A list of the functions of indices, in their order, out of range skipped.
  auto list = table.MakeFunctionList({1, 7, -1, 0});
  ASSERT_EQ(list->m_functions.size(), 2u);
  EXPECT_EQ(list->m_functions[0].Ptr(), b.Ptr());
  EXPECT_EQ(list->m_functions[1].Ptr(), a.Ptr());
  EXPECT_EQ(a->m_refCount.load(), 4);
  list.reset();
  EXPECT_EQ(a->m_refCount.load(), 3);
}

TEST(VantorCodeBuffer, WordsAndLocalScopes) {
  static_assert(sizeof(LCodeBuffer::Word) == 16);
  LCodeBuffer code;
  EXPECT_EQ(code.Begin(), code.End());
  auto outer = std::make_shared<LLocalVarArray>();
  auto inner = std::make_shared<LLocalVarArray>();
  code.m_localScopes = {{outer, 0, 10}, {inner, 3, 5}};
  const struct {
    int32_t index;
    size_t count;
  } cases[] = {{0, 1}, {3, 2}, {4, 2}, {5, 1}, {9, 1}, {10, 0}, {-1, 0}};
  for (const auto& k : cases) {
    std::vector<LCodeBuffer::LocalScope> scopes;
    code.GetLocalVarArraysAt(k.index, scopes);
    EXPECT_EQ(scopes.size(), k.count) << k.index;
  }
  std::vector<LCodeBuffer::LocalScope> scopes;
  code.GetLocalVarArraysAt(4, scopes);
  EXPECT_EQ(scopes[1].variables, inner);
  EXPECT_EQ(inner.use_count(), 3);
}
