// The script methods of arrays: lengths, insertion and removal with their
// range checks, typed stores and searches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren_test_support.h"

namespace ks_array_methods_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::PendingMessage;
using kavren_test::RunScript;

using Case = kavren_test::ScriptCase;

// Adds a way to call a single method from C++ with ready-made objects. A test can then work on an
// array built with a small fixed limit and also look at the class of the exception raised.
class ArrayMethodTest : public MachineTest {
 protected:
  // Calls the method on the object: the result's text, or "!" and the
  // message raised (cleared).
  std::u16string Call(KSObject* self, const char16_t* name, std::vector<KSObject*> arguments) {
    bool matched = false;
    KSObject* result = ctx->CallMethod(self, name, arguments.empty() ? nullptr : arguments.data(),
                                       static_cast<int32_t>(arguments.size()), 0, &matched);
    // The text has to be taken first: the message is read from the pending exception, and the
    // result's text from an object that is released a few lines below.
    std::u16string out = ctx->HasException() ? u"!" + PendingMessage(ctx) : kavren_test::ObjectText(result);
    KSObject* exception = ctx->GetPendingException();
    // Read before ClearException, since the class is reached through the pending exception. Each
    // call overwrites it, with an empty string when nothing was raised, so a test must check it
    // before the next Call.
    lastClass = exception && exception->GetClass() ? kavren_test::Text(exception->GetClass()->GetName()) : u"";
    ctx->ClearException();
    ctx->ReleaseObject(result);
    return out;
  }
  std::u16string lastClass;
};

// Each row pairs a script with the text of its result, or with "!" and the message raised. The
// rows pin down the range edges: with two elements, add accepts index 2 as an append and raises on
// 3, while remove(2) answers null, changes nothing, and only remove(3) raises. A negative start
// for indexOf searches from the front, and null can be searched for like a value.
TEST_F(ArrayMethodTest, MethodsFromScript) {
  const Case cases[] = {
      {u"var a = [1, 2, 3]; return a.length();", u"3"},
      {u"var a = [1, 2]; a.clear(); return a.length();", u"0"},
      {u"var a = [1, 2]; return a.add(3) + \",\" + a;", u"true,[1,2,3]"},
      {u"var a = [1, 2]; a.add(2, 9); return a;", u"[1,2,9]"},
      {u"var a = [1, 2]; a.add(0, 9); return a;", u"[9,1,2]"},
      {u"var a = [1, 2]; a.add(3, 9);", u"!指標が範囲内でないか配列長を拡張できません"},
      {u"var a = [1, 2]; a.add(-1, 9);", u"!指標が範囲内でないか配列長を拡張できません"},
      {u"var a = [1, 2]; var r = a.remove(2); return (r == null) + \",\" + a;", u"true,[1,2]"},
      {u"var a = [1, 2]; a.remove(3);", u"!指標が範囲内ではありません"},
      {u"var a = [1, 2]; a.remove(-1);", u"!指標が範囲内ではありません"},
      {u"var a = [1, 2, 3]; return a.remove(1) + \",\" + a;", u"2,[1,3]"},
      {u"var a = [1]; return a.push(5) + \",\" + a;", u"2,[1,5]"},
      {u"var a = [1, 2]; return a.pop() + \",\" + a;", u"2,[1]"},
      {u"var a = [1, 2]; return a.shift() + \",\" + a;", u"1,[2]"},
      {u"var a = []; var p = a.pop(); var s = a.shift(); return (p == null) + \",\" + (s == null);", u"true,true"},
      {u"var a = [1]; a.unshift(0); return a;", u"[0,1]"},
      {u"var a = [\"x\", \"y\", \"y\"]; return a.indexOf(\"y\");", u"1"},
      {u"var a = [\"x\", \"y\", \"y\"]; return a.indexOf(\"y\", 2);", u"2"},
      {u"var a = [\"x\", \"y\"]; return a.indexOf(\"x\", -5);", u"0"},
      {u"var a = [\"x\", \"y\"]; return a.indexOf(\"x\", 1);", u"-1"},
      {u"var a = []; return a.indexOf(\"x\");", u"-1"},
      {u"var a = []; return a.indexOf(null);", u"-1"},
      {u"var a = [1, null, 2]; return a.indexOf(null);", u"1"},
      {u"var a = [1, 2]; a.push(a.pop()); return a;", u"[1,2]"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The array may hold two elements. Once it is full, add without an index answers false, while
// push, unshift and add with an index raise; the contents must stay the same in all four cases.
TEST_F(ArrayMethodTest, LimitsRefuseGrowth) {
  KSObject* array = ctx->NewArray(2, nullptr);
  KSObject* one = ctx->NewInteger(1, 7);
  KSObject* zero = ctx->NewInteger(0, 7);
  // The arguments stay owned by the test: the same object is passed again and again and released
  // once at the end.
  EXPECT_EQ(Call(array, u"add", {one}), u"true");
  EXPECT_EQ(Call(array, u"add", {one}), u"true");
  EXPECT_EQ(Call(array, u"add", {one}), u"false");
  EXPECT_EQ(kavren_test::ObjectText(array), u"[1,1]");
  EXPECT_EQ(Call(array, u"push", {one}), u"!配列長を拡張できません");
  EXPECT_EQ(lastClass, u"ArrayIndexOutOfBoundsException");
  EXPECT_EQ(Call(array, u"unshift", {one}), u"!配列長を拡張できません");
  // Index 0 would be in range, so this refusal comes from the limit alone, although the message
  // covers both causes.
  EXPECT_EQ(Call(array, u"add", {zero, one}), u"!指標が範囲内でないか配列長を拡張できません");
  EXPECT_EQ(lastClass, u"ArrayIndexOutOfBoundsException");
  EXPECT_EQ(kavren_test::ObjectText(array), u"[1,1]");
  EXPECT_EQ(Call(array, u"pop", {}), u"1");
  EXPECT_EQ(Call(array, u"unshift", {zero}), u"<none>");
  EXPECT_EQ(kavren_test::ObjectText(array), u"[0,1]");
  KSObject* five = ctx->NewInteger(5, 7);
  EXPECT_EQ(Call(array, u"remove", {five}), u"!指標が範囲内ではありません");
  // Call borrows its arguments, so the integers are still owned here and are released together
  // with the array.
  for (KSObject* object : {array, one, zero, five}) ctx->ReleaseObject(object);
}

// A store converts the value to the element class and raises if it does not fit. A refused push
// still leaves its slot behind: after the caught exception the length is 1 and a[0] is null.
// Conversion to int is strict, so 2.5 is refused rather than cut to 2.
TEST_F(ArrayMethodTest, TypedArraysCastWhatTheyStore) {
  const Case cases[] = {
      {u"String[] a = new String[](); a.push(\"s\"); return a;", u"[\"s\"]"},
      {u"String[] a = new String[](); a.push(5);", u"!String へ型変換できません"},
      {u"String[] a = new String[](); try { a.push(5); } catch (e) { } return a.length() + \",\" + (a[0] == null);",
       u"1,true"},
      {u"int[] a = new int[](); a.add(2); a.unshift(1); return a;", u"[1,2]"},
      {u"int[] a = new int[](); a.add(2.5);", u"!int へ型変換できません"},
      {u"String[] a = new String[](); a.push(\"a\"); a.push(\"b\"); return a.indexOf(\"b\");", u"1"},
      {u"String[] a = new String[](); a.push(\"a\"); return a.getClass().getName() + a.pop();", u"String[]a"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The last argument of CastValue chooses the kind of cast: 1 converts element by element into a
// new array, 0 refuses an array of another element class.
TEST_F(ArrayMethodTest, CastsBetweenTypedArrays) {
  KSClass* ints = vm->GetArrayClass(ctx->GetBuiltinClass(kBuiltinInt), 1);
  KSClass* doubles = vm->GetArrayClass(ctx->GetBuiltinClass(kBuiltinDouble), 1);
  // Creating an array with an element class gives it the very class object that GetArrayClass
  // answers for one dimension, which is why the pointers can be compared below.
  KSObject* source = ctx->NewArray(KSArray::kGrowableLimit, ctx->GetBuiltinClass(kBuiltinInt));
  auto* array = ks_cast<KSArray>(source);
  ASSERT_NE(array, nullptr);
  array->AppendInteger(ctx, 1);
  array->AppendInteger(ctx, 2);
  EXPECT_EQ(array->GetClass(), ints);
  KSObject* forced = doubles->CastValue(ctx, source, 1);
  auto* converted = ks_cast<KSArray>(forced);
  ASSERT_NE(converted, nullptr);
  // The forced cast leaves the source alone and hands back a separate object, so both are released
  // at the end.
  EXPECT_NE(converted, array);
  EXPECT_EQ(converted->GetCount(), 2u);
  EXPECT_EQ(converted->GetElementClass(), ctx->GetBuiltinClass(kBuiltinDouble));
  EXPECT_EQ(kavren_test::ObjectText(converted), u"[1,2]");
  EXPECT_EQ(doubles->CastValue(ctx, source, 0), nullptr);
  ctx->ReleaseObject(forced);
  ctx->ReleaseObject(source);
}

// Array methods are run with a hash map as this. Both forms of add are covered, with one and two
// arguments, since each has to check its object itself.
TEST_F(ArrayMethodTest, MethodsOfOtherObjectsRaise) {
  struct MethodCase {
    const char16_t* name;
    int32_t count;
    const char16_t* message;
  };
  const MethodCase cases[] = {
      {u"clear", 0, u"Array.clear 関数の this が Array ではありません"},
      {u"add", 1, u"Array.add 関数の this が Array ではありません"},
      {u"add", 2, u"Array.add 関数の this が Array ではありません"},
      {u"remove", 1, u"Array.remove 関数の this が Array ではありません"},
      {u"push", 1, u"Array.push 関数の this が Array ではありません"},
      {u"pop", 0, u"Array.pop 関数の this が Array ではありません"},
      {u"shift", 0, u"Array.shift 関数の this が Array ではありません"},
      {u"unshift", 1, u"Array.unshift 関数の this が Array ではありません"},
  };
  KSObject* self = ctx->CreateInstance(ctx->GetHashMapClass());
  KSObject* zero = ctx->NewInteger(0, 5);
  // One argument list serves every case; the count in the case says how many of its entries are
  // passed.
  KSObject* arguments[] = {zero, zero};
  for (const MethodCase& c : cases) {
    bool matched = false;
    // The lookup is made in the array class instead of the class of self; a plain CallMethod would
    // search the hash map's own methods.
    ctx->ReleaseObject(ctx->CallMethodOfClass(self, ctx->GetArrayClass(), c.name, arguments, c.count, 0, &matched));
    EXPECT_EQ(PendingMessage(ctx), c.message);
    // Cleared in each round so that the message checked next belongs to the next method and not to
    // this one.
    ctx->ClearException();
  }
  bool matched = false;
  // Unlike the methods in the table, length does not raise for a foreign object but answers 0.
  KSObject* length = ctx->CallMethodOfClass(self, ctx->GetArrayClass(), u"length", nullptr, 0, 0, &matched);
  EXPECT_EQ(kavren_test::ObjectText(length), u"0");
  ctx->ReleaseObject(length);
  ctx->ReleaseObject(zero);
  ctx->ReleaseObject(self);
}

// Running the definition a second time must neither add methods nor pile up overloads on those
// already there.
TEST_F(ArrayMethodTest, ElementMembersCanBeDefinedAgain) {
  auto* array = ks_cast<KSArrayClass>(ctx->GetArrayClass());
  ASSERT_NE(array, nullptr);
  const int32_t before = array->GetMethodTable().GetCount();
  array->DefineElementMembers(ctx);
  EXPECT_EQ(array->GetMethodTable().GetCount(), before);
  KSObject* add = array->GetMethod(u"add");
  auto* function = ks_cast<KSFunctionObject>(add);
  ASSERT_NE(function, nullptr);
  // One prototype for each form of add, by value and by index with value. Had the second
  // definition appended its prototypes to the first, the count would be 4.
  EXPECT_EQ(function->GetPrototypeCount(), 2);
  // GetMethod hands out a reference that the caller has to give back, here and for indexOf below.
  ctx->ReleaseObject(add);
  KSObject* indexOf = array->GetMethod(u"indexOf");
  auto* search = ks_cast<KSFunctionObject>(indexOf);
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->GetPrimaryPrototype()->IsConstMethod());
  ctx->ReleaseObject(indexOf);
}

}  // namespace
