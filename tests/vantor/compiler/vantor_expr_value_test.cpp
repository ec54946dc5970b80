// The compiler's expression values: what each constructor sets, kinds and
// their marks, constants through compound values, and the references a
// copy holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_expr_value.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor_compiler_fixture.h"

namespace VantorCompilerTest {
namespace vantor_expr_value_test {

using Shared = LExprValue::Shared;

// Builds expression values by hand, gives them a kind and operands, and reads back their flags,
// payloads and reference counts. The answers about a value (constant, stored, holding an object)
// depend on its flags, its kind and its operands together, so the tests tend to change one of
// these and ask again. The plain tests need no virtual machine; those on the fixture take real
// classes and the global namespace from it. Where counts are compared, inner blocks end a value's
// life so that the references it gave back can be seen.
const LType kInt(typeInt32);

// Whether the value holds no payload nor operand.
::testing::AssertionResult NoPayload(const LExprValue& v) {
  // A function list can be borrowed through the raw pointer or co-owned through the shared one, so
  // both members are tested.
  if (v.m_pFuncList || v.m_spFuncList || v.m_pFuncClass || v.m_pFuncIndices || v.m_pOperatorDef || v.m_pNamespace ||
      v.m_spOperand1 || v.m_spOperand2) {
    return ::testing::AssertionFailure() << "a payload or operand is set";
  }
  return ::testing::AssertionSuccess();
}

TEST(VantorExprValueKinds, MarkAndUnmarkOverEveryKind) {
  // Marking turns 0 into 1 and 6 into 7, and unmarking turns them back. The other kinds pass
  // through both calls unchanged.
  const struct {
    int32_t kind, marked, unmarked;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4},   {5, 5, 5},
               {6, 7, 6}, {7, 7, 6}, {8, 8, 8}, {9, 9, 9}, {10, 10, 10}};
  for (const auto& c : cases) {
    LExprValue v;
    v.SetKind(c.kind);
    // MarkKind returns the kind held before the change: for 6 it returns 6 while the value becomes
    // 7.
    EXPECT_EQ(v.MarkKind(), c.kind);
    EXPECT_EQ(v.GetKind(), c.marked) << c.kind;
    EXPECT_EQ(v.IsMarkedKind(), c.marked == 1 || c.marked == 7) << c.kind;
    // The kind is set again because MarkKind may have changed it; without this, row 0 would start
    // the unmark test from 1.
    v.SetKind(c.kind);
    EXPECT_EQ(v.UnmarkKind(), c.kind);
    EXPECT_EQ(v.GetKind(), c.unmarked) << c.kind;
    v.SetKind(c.kind);
    EXPECT_EQ(v.IsElement(), c.kind == 8 || c.kind == 9) << c.kind;
    // Storage by kind alone: 1, 7, 8, 9.
    EXPECT_EQ(v.IsStoredKind(), c.kind == 1 || c.kind == 7 || c.kind == 8 || c.kind == 9) << c.kind;
  }
}

TEST(VantorExprValueKinds, ConstructorsSetOnlyWhatTheyName) {
  // The values below keep plain pointers to this list and to the indices, so both are declared
  // before the cases and outlive them.
  LFunctionList list;
  const std::vector<int32_t> indices{1, 2};
  struct Case {
    const char* name;
    Shared value;
    int32_t code, kind;
    bool constant;
  };
  // The checks after the loop pick rows 2, 4 and 7 by position, so a row inserted before them
  // shifts what they test.
  const Case cases[] = {
      {"default", std::make_shared<LExprValue>(), typeObject, 0, true},
      {"general", std::make_shared<LExprValue>(kInt, nullptr, false, true, 6), typeInt32, 6, false},
      {"primitive", std::make_shared<LExprValue>(typeInt64, uint64_t(-5), true), typeInt64, 0, true},
      {"non-constant primitive", std::make_shared<LExprValue>(typeDouble, uint64_t(0), false), typeDouble, 0, false},
      {"value", std::make_shared<LExprValue>(LValue(typeInt16, 7)), typeInt16, 0, true},
      {"function list", std::make_shared<LExprValue>(static_cast<LClass*>(nullptr), &list), typeObject, 2, true},
      {"class functions", std::make_shared<LExprValue>(nullptr, nullptr, &indices), typeObject, 3, false},
      {"namespace", std::make_shared<LExprValue>(static_cast<LNamespace*>(nullptr)), typeObject, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LExprValue& v = *c.value;
    EXPECT_EQ(v.m_value.m_type.m_code, c.code);
    EXPECT_EQ(v.GetKind(), c.kind);
    EXPECT_EQ(v.m_flagConstExpr, c.constant);
    EXPECT_FALSE(v.m_flagVariable);
    // The "general" row is the one that passes true for the sharing argument.
    EXPECT_EQ(v.m_flagShareObject, std::string(c.name) == "general");
    EXPECT_FALSE(v.m_value.m_object);
    if (c.kind == 2) {
      EXPECT_EQ(v.m_pFuncList, &list);
      EXPECT_TRUE(v.IsKind2WithList());
    } else if (c.kind == 3) {
      EXPECT_EQ(v.m_pFuncIndices, &indices);
      EXPECT_FALSE(v.IsKind3WithTable());  // no class to search
    } else {
      EXPECT_TRUE(NoPayload(v));
    }
  }
  // The constructor was given the raw 64-bit pattern of -5; read through the type typeInt64 it is
  // signed again.
  EXPECT_EQ(cases[2].value->m_value.AsInteger(), -5);
  EXPECT_EQ(cases[4].value->m_value.AsInteger(), 7);
  EXPECT_FALSE(cases[7].value->IsKind5WithNamespace());  // kind 5 without its namespace
}

TEST(VantorExprValueKinds, SettersAndTheConstantFlag) {
  LExprValue v(LValue(typeInt32, 3));
  // Changing the type discards the constant as well: the 3 becomes 0 and the flag is cleared, so a
  // stale value cannot be folded under the new type.
  v.SetType(LType(typeInt64));
  EXPECT_FALSE(v.m_flagConstExpr);
  EXPECT_FALSE(v.IsConstExpr());
  EXPECT_EQ(v.m_value.m_type.m_code, typeInt64);
  EXPECT_EQ(v.m_value.AsInteger(), 0);  // the old value is gone
  v.SetConstValue(LValue(typeInt8, 9));
  EXPECT_TRUE(v.IsConstExpr());
  EXPECT_EQ(v.m_value.AsInteger(), 9);
  EXPECT_FALSE(v.IsShareableConst());
  // Sharing needs both flags. Setting this one completes the pair, and the SetType below breaks it
  // again by clearing the constant flag.
  v.m_flagShareObject = true;
  EXPECT_TRUE(v.IsShareableConst());
  v.SetType(kInt);
  EXPECT_FALSE(v.IsShareableConst());

  auto single = LExprValue::ConstFloat(0.1);
  EXPECT_EQ(single->m_value.m_type.m_code, typeFloat);
  // A trip through float would give about 0.10000000149, and this exact comparison would fail.
  EXPECT_EQ(single->m_value.AsDouble(), 0.1);  // held as the double, not rounded to float
}

// An element or address of constant operands is constant only when every
// operand is: the flag alone does not tell.
TEST(VantorExprValueKinds, ConstantsThroughCompoundValues) {
  // The third constructor argument is the constant flag; this index is the one operand here that
  // is not constant.
  auto index = std::make_shared<LExprValue>(kInt, nullptr, false, false, 0);
  auto array = std::make_shared<LExprValue>(LType(typeObject), nullptr, true, true, 0);
  LExprValue element(kInt, nullptr, true, true, 0);
  element.SetKindWith(LExprValue::exprElementAt, array, index);
  // SetKindWith leaves the value's own flag alone, so the flag stays true over a non-constant
  // index. IsConstExpr also asks the operands, hence the different answer.
  EXPECT_TRUE(element.m_flagConstExpr);
  EXPECT_FALSE(element.IsConstExpr());
  element.SetKindWith(LExprValue::exprElementAt, array, LExprValue::ConstInteger(1));
  EXPECT_TRUE(element.IsConstExpr());
  // A non-constant deeper down counts too.
  auto address = std::make_shared<LExprValue>(kInt, nullptr, true, false, 0);
  // The address has its own flag set and hides the non-constant index one level down, so the test
  // below passes only if the operands are followed recursively.
  address->SetKindWith(LExprValue::exprAddress, array, index);
  element.SetKindWith(LExprValue::exprElementAs, address, LExprValue::ConstInteger(1));
  EXPECT_FALSE(element.IsConstExpr());
}

TEST(VantorExprValueKinds, VariablesAssignmentAndFetchAddr) {
  LLocalVarArray table;
  auto variable = table.AllocLocalVar(kInt);
  EXPECT_TRUE(variable->m_flagVariable);
  EXPECT_TRUE(variable->IsStoredKind());
  LExprValue copy(*variable);
  // Copying drops the variable flag, and the copy stops counting as storage with it.
  EXPECT_FALSE(copy.m_flagVariable);
  EXPECT_FALSE(copy.IsStoredKind());
  // Assigning keeps the target's own flag.
  LExprValue assigned;
  assigned = *variable;
  EXPECT_FALSE(assigned.m_flagVariable);
  // The cast selects the assignment of LExprValue itself, whatever type the table hands out for
  // its variables.
  static_cast<LExprValue&>(*variable) = copy;
  EXPECT_TRUE(variable->m_flagVariable);

  // An address over a variable is storage; over a copy it is not.
  LExprValue address;
  address.SetKindWith(LExprValue::exprAddress, variable, LExprValue::ConstInteger(0));
  EXPECT_TRUE(address.IsStoredKind());
  address.SetKindWith(LExprValue::exprAddress, std::make_shared<LExprValue>(copy), nullptr);
  EXPECT_FALSE(address.IsStoredKind());

  // A kind 7 over a kind 6 over a fetch_addr variable.
  auto fetch = table.AllocLocalVar(LType(typePointer, modifierFetchAddr));
  auto inner = std::make_shared<LExprValue>(kInt, nullptr, false, false, 0);
  // The chain is outer (kind 7), inner (kind 6), then the variable. GetInnermostFirst follows the
  // first operands down to it, and IsFetchAddrType finds the modifier there, not on the int type
  // of the outer value.
  inner->SetKindWith(LExprValue::exprAddress, fetch, nullptr);
  LExprValue outer(kInt, nullptr, false, false, 0);
  outer.SetKindWith(LExprValue::exprDerefAddress, inner, LExprValue::ConstInteger(4));
  EXPECT_TRUE(outer.IsFetchAddrType());
  EXPECT_EQ(outer.GetInnermostFirst(), fetch);
  EXPECT_FALSE(fetch->IsObject());  // a fetch_addr pointer is no object
  EXPECT_TRUE(LExprValue(LType(typePointer), nullptr, false, false, 0).IsObject());
  // Element kinds are not looked through.
  outer.SetKind(LExprValue::exprElementAt);
  // Only the kind was changed and the operands are still in place, so the kind alone stops the
  // search.
  EXPECT_FALSE(outer.IsFetchAddrType());
}

// Runs the tests that need live classes, objects and namespaces.
class VantorExprValueObjects : public CompilerFixture {};

TEST_F(VantorExprValueObjects, PayloadTestsNeedTheirPayload) {
  LClass* cls = m_vm->GetStringClass();
  const std::vector<int32_t> indices{0};
  // The first argument becomes the class of the value's type; the second is the class whose
  // functions the indices select. Leaving out the second or the indices makes the test fail,
  // though the kind stays 3.
  EXPECT_TRUE(LExprValue(cls, cls, &indices).IsKind3WithTable());
  EXPECT_FALSE(LExprValue(cls, nullptr, &indices).IsKind3WithTable());
  EXPECT_FALSE(LExprValue(cls, cls, nullptr).IsKind3WithTable());
  EXPECT_EQ(LExprValue(cls, cls, &indices).m_value.m_type.m_class, cls);
  EXPECT_FALSE(LExprValue(cls, static_cast<LFunctionList*>(nullptr)).IsKind2WithList());

  LExprValue def;
  def.SetKind(LExprValue::exprOperatorDef);
  EXPECT_FALSE(def.IsKind4WithDef());
  // The address of an unrelated vector is enough here, since the answer turns on whether the
  // pointer is set.
  def.m_pOperatorDef = &indices;
  EXPECT_TRUE(def.IsKind4WithDef());

  LExprValue bound;
  // With the second operand null the kind is already 10, but the value does not count as complete
  // until SetOperand2 supplies it.
  bound.SetKindWith(LExprValue::exprBoundMethod, LExprValue::ConstInteger(1), nullptr);
  EXPECT_FALSE(bound.IsKind10WithOperands());
  bound.SetOperand2(LExprValue::ConstInteger(2));
  EXPECT_TRUE(bound.IsKind10WithOperands());
  Shared second = bound.GetOperand2();
  // One reference is the value's own and one is the local's; the temporary passed to SetOperand2
  // is gone.
  EXPECT_EQ(second.use_count(), 2);  // a shared copy
  EXPECT_EQ(bound.GetOperand1()->m_value.AsInteger(), 1);
}

TEST_F(VantorExprValueObjects, NamespacesAndSharedListsAreHeld) {
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  // The virtual machine holds references of its own, so the counts are compared with this starting
  // number, not with fixed ones.
  const int32_t before = global->m_refCount.load();
  auto list = std::make_shared<LFunctionList>();
  {
    LExprValue scope(global);
    EXPECT_EQ(global->m_refCount.load(), before + 1);
    EXPECT_TRUE(scope.IsKind5WithNamespace());
    EXPECT_TRUE(scope.m_flagConstExpr);
    EXPECT_TRUE(scope.m_value.IsNullObject());
    EXPECT_EQ(scope.GetNamespace().Ptr(), global);

    // Given a shared list, the value becomes a co-owner and also sets the raw pointer, so readers
    // of m_pFuncList need not know which form was used.
    LExprValue functions(m_vm->GetStringClass(), list);
    EXPECT_EQ(functions.m_pFuncList, list.get());
    EXPECT_EQ(list.use_count(), 2);
    EXPECT_TRUE(functions.IsKind2WithList());
    EXPECT_TRUE(functions.m_flagConstExpr);
  }
  EXPECT_EQ(global->m_refCount.load(), before);
  EXPECT_EQ(list.use_count(), 1);
}

// A copy holds its own references: the object, the namespace, the owned
// list and both operands outlive the original.
TEST_F(VantorExprValueObjects, ACopyOutlivesTheOriginal) {
  LPtr<LObject> object(new LArrayObj(m_vm->GetArrayClass()));
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  const int32_t globalCount = global->m_refCount.load();
  auto list = std::make_shared<LFunctionList>();
  std::unique_ptr<LExprValue> copy;
  std::weak_ptr<LExprValue> operand1, operand2;
  {
    // The constructor takes over a reference and adds none, so one is added for it first. The
    // count goes 1 for the local, 2 with the original, 3 with the copy.
    LPtr<LObject>::AddRef(object.Ptr());
    auto original = std::make_unique<LExprValue>(LType(m_vm->GetArrayClass()), object.Ptr(), true, true, 0);
    // The member is assigned directly, so its reference has to be added by hand; the original
    // gives it back when destroyed.
    LPtr<LNamespace>::AddRef(global);
    original->m_pNamespace = global;
    original->m_spFuncList = list;
    auto first = LExprValue::ConstInteger(11);
    auto second = LExprValue::ConstInteger(22);
    // Weak pointers watch the operands without keeping them alive. As the shared ones are moved
    // into the original, only the original and its copy can own them afterwards.
    operand1 = first;
    operand2 = second;
    original->SetKindWith(LExprValue::exprElementAt, std::move(first), std::move(second));
    original->m_flagVariable = true;
    copy = std::make_unique<LExprValue>(*original);
    EXPECT_EQ(object->m_refCount.load(), 3);
  }
  EXPECT_EQ(object->m_refCount.load(), 2);
  EXPECT_EQ(global->m_refCount.load(), globalCount + 1);
  EXPECT_EQ(list.use_count(), 2);
  ASSERT_FALSE(operand1.expired());
  ASSERT_FALSE(operand2.expired());
  EXPECT_EQ(copy->GetOperand1()->m_value.AsInteger(), 11);
  EXPECT_EQ(copy->GetOperand2()->m_value.AsInteger(), 22);
  EXPECT_TRUE(copy->IsShareableConst());
  EXPECT_FALSE(copy->m_flagVariable);
  // The copy is the last owner now, so dropping it must free the operands and bring both counts
  // back to where they began.
  copy.reset();
  EXPECT_TRUE(operand1.expired());
  EXPECT_EQ(object->m_refCount.load(), 1);
  EXPECT_EQ(global->m_refCount.load(), globalCount);
}

TEST_F(VantorExprValueObjects, ConstantAndHeldClassesAndFunctions) {
  LClass* cls = m_vm->GetIntegerClass();
  // The value takes over one reference, and the virtual machine must keep its own, so one is added
  // before the hand-over.
  LPtr<LObject>::AddRef(cls);
  LExprValue classValue(LType(m_vm->GetClassClass()), cls, false, false, 0);
  EXPECT_EQ(classValue.GetConstClass(), nullptr);  // not constant
  EXPECT_EQ(classValue.GetObjectClass(), cls);
  // GetConstClass wants the constant flag as well as the object; GetObjectClass is content with
  // the object.
  classValue.m_flagConstExpr = true;
  EXPECT_EQ(classValue.GetConstClass(), cls);
  EXPECT_FALSE(classValue.GetObjectFunction());
  classValue.SetKind(LExprValue::exprAddress);
  EXPECT_EQ(classValue.GetObjectClass(), nullptr);  // kinds 6 and above hold no object

  // A new object starts with one reference and the value below takes it over, so no AddRef is
  // needed here, unlike for the class above.
  auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
  LExprValue functionValue(LType(m_vm->GetFunctionClass()), function, false, false, 0);
  EXPECT_EQ(functionValue.GetConstFunction(), nullptr);
  {
    // The returned pointer holds a reference of its own: 2 inside this block, 1 again after it.
    LPtr<LFunctionObj> held = functionValue.GetObjectFunction();
    EXPECT_EQ(held.Ptr(), function);
    EXPECT_EQ(function->m_refCount.load(), 2);
  }
  EXPECT_EQ(function->m_refCount.load(), 1);
  // The value does hold an object, but it is a function and not a class, so the answer is null.
  EXPECT_EQ(functionValue.GetObjectClass(), nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest
