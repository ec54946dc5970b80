// The Array classes: their natives called through the machine's function
// objects, their operator routines as the interpreter calls them, and the
// element slots, with the context current.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_container_natives.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace vantor_container_natives_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Calls the Array natives through the machine's function objects, the operator routines directly,
// and the element methods on the objects themselves. Objects a test makes or receives go into
// m_objects, which holds one reference for each entry until TearDown. Obj adds a reference for a
// call argument, and Result takes over the one a routine returns. Exceptions arrive in two ways:
// Call returns them in its result, while direct calls leave them pending in the context, where
// PendingException reads and clears them. The Map fixture further down builds on the same helpers.
class VantorArrayNatives : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The operator routines receive just operand words, so they can reach the context, and leave
    // an exception in it, only when it is the current one.
    m_context->SetCurrent();
  }
  void TearDown() override {
    // The kept objects are released while the context is still current and the machine still
    // exists. The context is then cleared and detached before the base fixture takes over.
    m_objects.clear();
    m_context->ClearException();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  LClass* Arrays() { return m_vm->GetArrayClass(); }
  LClass* StringArrays() { return m_vm->GetArrayClassOf(m_vm->GetStringClass()); }

  // Looks the name up in the class's function table and takes the first function listed under it;
  // a missing name gives null. The table keeps its reference, so the result is borrowed and must
  // not be released.
  LFunctionObj* Method(const char16_t* name, LClass* cls = nullptr) {
    LFunctionTable& table = (cls ? cls : Arrays())->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }

  template <class T>
  T* Keep(T* object) {
    // Takes over the reference the object was created with. If the object is also put into a
    // container, the container needs an AddRef of its own.
    m_objects.emplace_back(object);
    return object;
  }
  LIntegerObj* Int(int64_t value) { return Keep(new LIntegerObj(m_vm->GetIntegerClass(), value)); }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(m_vm->GetStringClass(), LString(text))); }
  // A generic array of Integers (kNull: a null element).
  static constexpr int64_t kNull = -1000;
  // The elements are raw pointers, and the array takes over the reference each new Integer starts
  // with, so they are not kept in m_objects as well.
  LArrayObj* Array(std::initializer_list<int64_t> values, LClass* cls = nullptr) {
    auto* array = Keep(new LArrayObj(cls ? cls : Arrays()));
    for (int64_t value : values) {
      LObject* element = nullptr;
      if (value != kNull) element = new LIntegerObj(m_vm->GetIntegerClass(), value);
      array->m_elements.push_back(element);
    }
    return array;
  }
  // Flag 1 gives the compact form, as in "[1,null]"; flag 0 gives the spaced form, as in "[ 1,
  // null ]".
  static std::u16string Text(LObject* object, int32_t flags = 1) {
    LString text;
    LObject::ToExpression(text, object, 0, flags);
    return text;
  }

  // The extra reference belongs to the value, so the object kept in m_objects outlives the call
  // that uses up its arguments.
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  static LValue Long(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  // The first argument is the object the method works on; passing LValue() there calls the method
  // on null.
  LContext::CallResult Call(const char16_t* method, std::initializer_list<LValue> arguments, LClass* cls = nullptr) {
    LFunctionObj* function = Method(method, cls);
    EXPECT_TRUE(function);
    std::vector<LValue> list(arguments);
    return m_context->SyncCallFunction(function, list.data(), int32_t(list.size()));
  }
  static uint64_t Word(LObject* object) { return reinterpret_cast<uint64_t>(object); }
  // Keeps the returned object without an AddRef. A routine that returns its left operand therefore
  // has to return it with a fresh reference, and the object then has two entries in m_objects. A
  // zero word gives null and keeps nothing.
  LObject* Result(uint64_t word) {
    auto* object = reinterpret_cast<LObject*>(word);
    if (object) m_objects.emplace_back(object);
    return object;
  }
  static std::u16string ExceptionClass(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }
  // The name is copied before the exception is cleared, since clearing may free it. Clearing also
  // lets the next check start from nothing pending.
  std::u16string PendingException() {
    LObject* pending = m_context->except;
    std::u16string name = pending ? std::u16string(pending->m_class->m_name) : u"";
    m_context->ClearException();
    return name;
  }

  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorArrayNatives, RecordsAreWiredToTheNatives) {
  for (const char16_t* name :
       {u"length", u"add", u"push", u"pop", u"insert", u"merge", u"remove", u"findPtr", u"clear"}) {
    LFunctionObj* function = Method(name);
    ASSERT_TRUE(function);
  }
  int32_t routines = 0;
  for (const LBinaryOperator& op : Arrays()->m_binaryOperators) routines += op.routine ? 1 : 0;
  // A lower bound, so further operators can be added to the class without touching this test.
  EXPECT_GE(routines, 4);
  ASSERT_TRUE(Arrays()->m_comment);
  EXPECT_EQ(std::u16string(*Arrays()->m_comment), u"配列を保持するクラスです");
}

TEST_F(VantorArrayNatives, AddPushLengthPopRemove) {
  LArrayObj* array = Array({});
  LContext::CallResult first = Call(u"add", {Obj(array), Obj(Int(5))});
  LContext::CallResult second = Call(u"push", {Obj(array), Obj(Int(6))});
  // add and push both return the index of the new element, 0 and then 1, not the new length.
  EXPECT_EQ(first.value.AsInteger(), 0);
  EXPECT_EQ(second.value.AsInteger(), 1);
  EXPECT_EQ(Call(u"length", {Obj(array)}).value.AsInteger(), 2);

  LArrayObj* one = Array({7});
  // An index beyond the end removes nothing and gives null without an exception, as does a pop
  // from an empty array below.
  LContext::CallResult removed = Call(u"remove", {Obj(one), Long(5)});
  EXPECT_FALSE(removed.exception);
  EXPECT_TRUE(removed.value.IsNullObject());
  EXPECT_EQ(Text(one), u"[7]");
  LContext::CallResult popped = Call(u"pop", {Obj(one)});
  EXPECT_EQ(Text(popped.value.m_object.Ptr()), u"7");
  EXPECT_TRUE(Call(u"pop", {Obj(one)}).value.IsNullObject());
  EXPECT_EQ(Text(one), u"[]");

  LArrayObj* three = Array({1, 2, 3});
  // The index is cut to its low 32 bits: 0x100000001 becomes 1, so the second element, 2, is
  // removed.
  EXPECT_EQ(Text(Call(u"remove", {Obj(three), Long(0x100000001)}).value.m_object.Ptr()), u"2");
  EXPECT_EQ(Text(three), u"[1,3]");
  Call(u"clear", {Obj(three)});
  EXPECT_EQ(three->GetElementCount(), 0);

  EXPECT_EQ(ExceptionClass(Call(u"length", {LValue()})), u"NullPointerException");
}

TEST_F(VantorArrayNatives, InsertAndMergePositions) {
  const struct {
    std::initializer_list<int64_t> target;
    int64_t index;
    std::initializer_list<int64_t> source;  // empty: insert 9
    int64_t first;
    int64_t count;  // kNull: the record's default
    const char16_t* expected;
  } cases[] = {
      {{1, 2}, -1, {}, 0, 0, u"[1,2,9]"},
      {{1, 2}, 0, {}, 0, 0, u"[9,1,2]"},
      {{1, 2}, 1, {}, 0, 0, u"[1,9,2]"},
      {{1, 2}, 1, {7, 8, 9}, 1, kNull, u"[1,8,9,2]"},
      {{1, 2}, 0, {7, 8}, 0, 1, u"[7,1,2]"},
      {{1, 2}, 5, {7, 8, 9}, 0, -1, u"[1,2,7,8,9]"},
      {{1, 2}, 0, {7, 8, 9}, 2, -1, u"[9,1,2]"},
      {{1, 2}, 0, {7, 8, 9}, 3, -1, u"[1,2]"},
      {{1, 2}, 0, {7, 8, 9}, -1, -1, u"[1,2]"},
      // Only the count's low 32 bits count, its sign from the whole word.
      {{1, 2}, 0, {7, 8, 9}, 0, 0x100000001, u"[7,1,2]"},
      {{}, 0, {7, 8, 9}, 1, 0xFFFFFFFF, u"[8,9]"},
  };
  for (const auto& c : cases) {
    LArrayObj* target = Array(c.target);
    LContext::CallResult result;
    // An empty source selects insert, so no row of the table merges an empty array.
    if (c.source.size() == 0) {
      result = Call(u"insert", {Obj(target), Long(c.index), Obj(Int(9))});
    } else if (c.count == kNull) {
      // The count is left out so that the record's default applies. In the row using it, a start
      // of 1 in [7,8,9] takes the rest, 8 and 9.
      result = Call(u"merge", {Obj(target), Long(c.index), Obj(Array(c.source)), Long(c.first)});
    } else {
      // A count of -1 takes everything from the start index on. A start of 3, just past the
      // source, or of -1 copies nothing, and a target index of 5 in a two-element array appends.
      result = Call(u"merge", {Obj(target), Long(c.index), Obj(Array(c.source)), Long(c.first), Long(c.count)});
    }
    EXPECT_FALSE(result.exception);
    EXPECT_EQ(Text(target), c.expected) << c.index << " " << c.first << " " << c.count;
  }
  // Merged elements are shared, not cloned.
  LArrayObj* source = Array({4});
  LArrayObj* target = Array({});
  Call(u"merge", {Obj(target), Long(0), Obj(source)});
  // The same pointer in both arrays shows that merge adds references and does not clone.
  EXPECT_EQ(target->m_elements[0], source->m_elements[0]);
  // A null source changes nothing.
  EXPECT_FALSE(Call(u"merge", {Obj(target), Long(0), LValue()}).exception);
  EXPECT_EQ(Text(target), u"[4]");
}

TEST_F(VantorArrayNatives, MergeWithItselfCopiesItsOwnElementsOnce) {
  LArrayObj* array = Array({1, 2});
  EXPECT_FALSE(Call(u"merge", {Obj(array), Long(1), Obj(array)}).exception);
  // The two original elements go in at index 1, between 1 and 2. They are fixed before the array
  // grows; reading while inserting would meet elements already copied.
  EXPECT_EQ(Text(array), u"[1,1,2,2]");
  // Source and target are one array with one lock here, so whatever was taken on it must have been
  // given back in full.
  EXPECT_EQ(array->m_elementLock.load(), 0);
}

TEST_F(VantorArrayNatives, FindPtrComparesIdentity) {
  LStringObj* x = Str(u"x");
  LArrayObj* array = Keep(new LArrayObj(Arrays()));
  array->m_elements = {nullptr, x};
  // The array was given x as a raw pointer and needs a reference besides the one Str put into
  // m_objects.
  LPtr<LObject>::AddRef(x);
  // Another String with the same text is not found, because addresses are compared and not
  // contents.
  EXPECT_EQ(Call(u"findPtr", {Obj(array), Obj(Str(u"x"))}).value.AsInteger(), -1);
  EXPECT_EQ(Call(u"findPtr", {Obj(array), Obj(x)}).value.AsInteger(), 1);
  // A null argument finds the null element at index 0.
  EXPECT_EQ(Call(u"findPtr", {Obj(array), LValue()}).value.AsInteger(), 0);
}

TEST_F(VantorArrayNatives, ElementStoreGrowsWithinTheCap) {
  LArrayObj* array = Array({});
  LIntegerObj* x = Int(1);
  // SetElementAt takes over a reference, so one is added for it and the kept one stays with the
  // fixture.
  LPtr<LObject>::AddRef(x);
  // Storing at index 3 of an empty array fills 0 to 2 with nulls first. The null result means
  // there is nothing for the caller to release.
  EXPECT_EQ(array->SetElementAt(3, x), nullptr);
  EXPECT_EQ(Text(array), u"[null,null,null,1]");
  EXPECT_EQ(PendingException(), u"");

  // Indices the maximum length allows but memory cannot hold: refused
  // without making the nulls.
  for (int64_t index : {int64_t(kMaxArrayElements), int64_t(0xFFFFFFFE), int64_t(-1), int64_t(1) << 40}) {
    LIntegerObj* y = Int(2);
    LPtr<LObject>::AddRef(y);
    // A refused index also returns null, and the test releases nothing afterwards: the reference
    // passed in is used up even though the element was not stored.
    EXPECT_EQ(array->SetElementAt(index, y), nullptr);
    EXPECT_EQ(PendingException(), u"IndexOutOfBoundsException") << index;
    // The length stays 4, so a refused store leaves no padding behind.
    EXPECT_EQ(array->GetElementCount(), 4);
  }
  // With a maximum length of 4 the valid indices are 0 to 3, so 4 is the first one refused.
  array->m_maxLength = 4;
  LIntegerObj* z = Int(3);
  LPtr<LObject>::AddRef(z);
  EXPECT_EQ(array->SetElementAt(4, z), nullptr);
  EXPECT_EQ(PendingException(), u"IndexOutOfBoundsException");
}

TEST_F(VantorArrayNatives, TypedArraysConvertOrRefuse) {
  LArrayObj* strings = Keep(new LArrayObj(StringArrays()));
  // add converts to the element class: the Integer 12 is stored as a new String "12", and the
  // Integer itself stays out of the array.
  LContext::CallResult added = Call(u"add", {Obj(strings), Obj(Int(12))});
  EXPECT_FALSE(added.exception);
  ASSERT_EQ(strings->GetElementCount(), 1);
  LObject* element = strings->m_elements[0];
  EXPECT_TRUE(dynamic_cast<LStringObj*>(element));
  EXPECT_EQ(Text(strings, 0), u"[ \"12\" ]");

  // The element store checks the class without converting.
  LIntegerObj* x = Int(1);
  LPtr<LObject>::AddRef(x);
  LObject* handedBack = strings->SetElementAt(0, x);
  // On a class mismatch the element itself comes back with its reference, and the caller has to
  // release it. This differs from a refused index, where null is returned.
  EXPECT_EQ(handedBack, x);
  LPtr<LObject>::Release(handedBack);
  EXPECT_EQ(PendingException(), u"ClassCastException");
  // The refused store must leave the old element in place, not an empty slot.
  EXPECT_EQ(strings->m_elements[0], element);

  // An element with no String conversion (an object of no class's
  // conversion) is refused by add, the operators and insert.
  LObject* plain = Keep(new LObject(m_vm->GetObjectClass()));
  LArrayObj* integers = Keep(new LArrayObj(m_vm->GetArrayClassOf(m_vm->GetIntegerClass())));
  EXPECT_EQ(ExceptionClass(Call(u"add", {Obj(integers), Obj(plain)})), u"ClassCastException");
  // Called directly, the operator returns 0 and leaves the exception pending, whereas add and
  // insert, called through the context, return it in the call result.
  EXPECT_EQ(OpArrayAppend(Word(integers), Word(plain), 0), 0u);
  EXPECT_EQ(PendingException(), u"ClassCastException");
  EXPECT_EQ(OpArrayAdd(Word(integers), Word(plain), 0), 0u);
  EXPECT_EQ(PendingException(), u"ClassCastException");
  EXPECT_EQ(ExceptionClass(Call(u"insert", {Obj(integers), Long(0), Obj(plain)})), u"ClassCastException");
  // Four refusals, and none of them has left an element behind.
  EXPECT_EQ(integers->GetElementCount(), 0);
  // Null goes in unchecked.
  EXPECT_FALSE(Call(u"add", {Obj(integers), LValue()}).exception);
  EXPECT_EQ(Text(integers), u"[null]");
}

TEST_F(VantorArrayNatives, Operators) {
  LArrayObj* a = Array({1});
  LIntegerObj* x = Int(2);
  LObject* sum = Result(OpArrayAdd(Word(a), Word(x), 0));
  ASSERT_TRUE(sum);
  EXPECT_EQ(Text(sum), u"[1,2]");
  EXPECT_EQ(Text(a), u"[1]");
  // The sum is a new array of the same class that shares the old elements; the left operand keeps
  // its length.
  EXPECT_EQ(static_cast<LArrayObj*>(sum)->m_elements[0], a->m_elements[0]);
  EXPECT_EQ(sum->m_class, a->m_class);

  // Append changes the left operand and returns it, where add above built a new array.
  LObject* appended = Result(OpArrayAppend(Word(a), Word(x), 0));
  EXPECT_EQ(appended, a);
  EXPECT_EQ(Text(a), u"[1,2]");

  // ":=" clones: a StringBuf changed afterwards stays apart.
  auto* buffer = new LStringBufObj(m_vm->GetStringBufClass(), LString(std::u16string(u"b")));
  LArrayObj* b = Keep(new LArrayObj(Arrays()));
  // The array takes over the reference from new, which is why buffer is not passed to Keep.
  b->m_elements.push_back(buffer);
  EXPECT_EQ(Result(OpArrayAssign(Word(a), Word(b), 0)), a);
  ASSERT_EQ(a->GetElementCount(), 1);
  EXPECT_NE(a->m_elements[0], buffer);
  // Writing to the copy in a and then reading b shows that the two texts are separate; with a
  // shared element both would read "changed".
  static_cast<LStringBufObj*>(a->m_elements[0])->m_text = std::u16string(u"changed");
  EXPECT_EQ(Text(b), u"[\"b\"]");
  EXPECT_EQ(Text(a), u"[\"changed\"]");

  // Assigned to itself the array stays as it is.
  LArrayObj* self = Array({1, 2});
  // The first element's address is remembered because the text alone could not tell an untouched
  // array from one refilled with clones.
  LObject* before = self->m_elements[0];
  EXPECT_EQ(Result(OpArrayAssign(Word(self), Word(self), 0)), self);
  EXPECT_EQ(self->m_elements[0], before);
  EXPECT_EQ(Text(self), u"[1,2]");

  // Operands that are no arrays.
  const struct {
    uint64_t (*routine)(uint64_t, uint64_t, int64_t);
    uint64_t left;
    uint64_t right;
  } refused[] = {
      {OpArrayAssign, 0, Word(b)},
      {OpArrayAssign, Word(b), 0},
      {OpArrayAssign, Word(x), Word(b)},
      {OpArrayAppend, 0, Word(x)},
      {OpArrayAdd, Word(x), Word(x)},
  };
  for (const auto& r : refused) {
    // x is an Integer, so an operand that is not null but not an array either is refused with the
    // same exception as a null one.
    EXPECT_EQ(r.routine(r.left, r.right, 0), 0u);
    EXPECT_EQ(PendingException(), u"NullPointerException");
  }
}

TEST_F(VantorArrayNatives, ExpressionTexts) {
  LArrayObj* array = Array({1});
  array->m_elements.push_back(new LStringObj(m_vm->GetStringClass(), LString(std::u16string(u"x"))));
  array->m_elements.push_back(nullptr);
  EXPECT_EQ(Text(array, 0), u"[ 1, \"x\", null ]");
  EXPECT_EQ(Text(array, 1), u"[1,\"x\",null]");
  LString plain;
  EXPECT_TRUE(array->AsString(plain));
  // AsString gives the spaced form, the same text as flag 0.
  EXPECT_EQ(std::u16string(plain), u"[ 1, \"x\", null ]");
  // The spaced form writes the blank after the opening bracket and the one before the closing
  // bracket even when nothing stands between them, so an empty array has two.
  EXPECT_EQ(Text(Array({}), 0), u"[  ]");
  EXPECT_EQ(Text(Array({}), 1), u"[]");
  // Nested arrays.
  LArrayObj* outer = Array({1});
  // array is already held by m_objects, and outer becomes a second holder that releases it too.
  LPtr<LObject>::AddRef(array);
  outer->m_elements.push_back(array);
  EXPECT_EQ(Text(outer, 1), u"[1,[1,\"x\",null]]");
}

TEST_F(VantorArrayNatives, CastsAndMerges) {
  LArrayObj* mixed = Array({1, kNull});
  // The cast builds a new array with converted elements: 1 becomes "1" and null stays null. The
  // source is left as it was.
  LObject* cast = Result(reinterpret_cast<uint64_t>(mixed->CastClass(StringArrays())));
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->m_class, StringArrays());
  EXPECT_EQ(Text(cast), u"[\"1\",null]");
  EXPECT_EQ(Text(mixed), u"[1,null]");
  // To the generic class: the array itself.
  LObject* same = Result(reinterpret_cast<uint64_t>(cast->CastClass(Arrays())));
  // A typed array already fits the generic class, so nothing is copied; the same object comes back
  // with a further reference for Result to keep.
  EXPECT_EQ(same, cast);
  // An element that does not convert fails the whole cast.
  LArrayObj* withPlain = Array({});
  withPlain->m_elements.push_back(new LObject(m_vm->GetObjectClass()));
  // One element that cannot be converted makes the result null, not an array with a gap.
  EXPECT_EQ(withPlain->CastClass(m_vm->GetArrayClassOf(m_vm->GetIntegerClass())), nullptr);

  LArrayObj* strings = Keep(new LArrayObj(StringArrays()));
  EXPECT_TRUE(strings->MergeFrom(Array({3, 4})));
  // Merging converts to the target's element class, as add does.
  EXPECT_EQ(Text(strings), u"[\"3\",\"4\"]");
  EXPECT_FALSE(strings->MergeFrom(Int(1)));
  EXPECT_FALSE(strings->MergeFrom(nullptr));
  EXPECT_EQ(Text(strings), u"[\"3\",\"4\"]");
  // Null source entries keep what the target held there.
  LArrayObj* target = Array({7, 8, 9});
  EXPECT_TRUE(target->MergeFrom(Array({kNull, 5})));
  // Index 0 is null in the source, so 7 stays; index 1 becomes 5; the length follows the source,
  // so the 9 at index 2 is dropped.
  EXPECT_EQ(Text(target), u"[7,5]");
}

TEST_F(VantorArrayNatives, ElementTypes) {
  LType type;
  Array({})->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_class, m_vm->GetObjectClass());
  // The array is empty and index 7 does not exist: the type comes from the array's class and not
  // from an element.
  Keep(new LArrayObj(StringArrays()))->GetElementTypeAt(type, 7);
  EXPECT_EQ(type.m_class, m_vm->GetStringClass());
  Keep(new LArrayObj(nullptr))->GetElementTypeAt(type, 0);
  // Without a class there is no element class to name, and the type falls back to a plain object.
  EXPECT_TRUE(type.IsPlainObject());
}

TEST_F(VantorArrayNatives, ArraysHoldingThemselves) {
  LArrayObj* a = Array({1});
  LPtr<LObject>::AddRef(a);
  // The array now holds a reference to itself, so its count cannot reach zero until the element is
  // removed.
  a->m_elements.push_back(a);
  // An array met again while its own text is being written is printed as null, which ends the
  // recursion.
  EXPECT_EQ(Text(a, 0), u"[ 1, null ]");
  // Merged into itself: the element that is the array is shared.
  EXPECT_TRUE(a->MergeFrom(a));
  EXPECT_EQ(a->m_elements[1], a);
  // A cast meeting the array inside itself fails.
  LArrayObj* only = Array({});
  LPtr<LObject>::AddRef(only);
  only->m_elements.push_back(only);
  // The only element is the array being cast, so its conversion would need the result that is
  // still being built; the cast gives null.
  EXPECT_EQ(only->CastClass(m_vm->GetArrayClassOf(StringArrays())), nullptr);
  // Removing the element breaks the cycle, so that m_objects holds the last reference.
  only->RemoveAll();
  // Through a second array.
  LArrayObj* b = Array({});
  LPtr<LObject>::AddRef(a);
  b->m_elements.push_back(a);
  LPtr<LObject>::AddRef(b);
  a->m_elements.push_back(b);
  // b holds a, and a holds 1, itself and b. While a is written both arrays are already on the
  // path, so its last two elements print as null.
  EXPECT_EQ(Text(b, 1), u"[[1,null,null]]");

  LObject* clone = Result(reinterpret_cast<uint64_t>(a->CloneObject()));
  ASSERT_TRUE(clone);
  // Written from a, the second element is a itself and prints null; the third is b, whose single
  // element is a again.
  EXPECT_EQ(Text(clone, 1), u"[1,null,[null]]");
  EXPECT_EQ(Result(OpArrayAssign(Word(a), Word(a), 0)), a);
  EXPECT_EQ(a->GetElementCount(), 3);
  EXPECT_FALSE(Call(u"merge", {Obj(a), Long(0), Obj(a)}).exception);
  // The three elements are inserted once each, giving 6, even though two of them lead back to the
  // array being merged.
  EXPECT_EQ(a->GetElementCount(), 6);
  // b := a: a held inside b stays alive while b is refilled.
  EXPECT_EQ(Result(OpArrayAssign(Word(b), Word(a), 0)), b);
  EXPECT_EQ(b->GetElementCount(), 6);
  // The cycles are broken so the counts can return.
  a->RemoveAll();
  b->RemoveAll();
  // The clone may hold a cycle of its own, which clearing a and b does not reach.
  if (auto* cloned = dynamic_cast<LArrayObj*>(clone)) cloned->RemoveAll();
}

TEST_F(VantorArrayNatives, ReserveRefreshesAttachedPointers) {
  auto buffer = std::make_shared<LArrayBufStorage>(size_t(1));
  buffer->data()[0] = 42;
  auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(typeUint8))));
  pointer->SetPointer(buffer, 0, 1);
  // Growing from one byte to 1 << 20 may move the storage, and a pointer attached to it has to
  // follow.
  ASSERT_TRUE(buffer->Reserve(1 << 20));
  EXPECT_GE(buffer->capacity(), size_t(1) << 20);
  // Reserve changes the capacity and leaves the size alone.
  EXPECT_EQ(buffer->size(), 1u);
  uint8_t* at = pointer->GetPointer(0, 1);
  ASSERT_TRUE(at);
  // The attached pointer gives the buffer's present address, not the one it saw when it was
  // attached.
  EXPECT_EQ(at, buffer->data());
  EXPECT_EQ(*at, 42);
  // One byte above the limit is refused with false, not with an exception.
  EXPECT_FALSE(buffer->Reserve(kMaxBufferBytes + 1));

  // A copy holds its own bytes and no pointers.
  LArrayBufStorage copy(*buffer);
  // Attached pointers stay with the original. If the copy took over the list, two buffers would
  // lay claim to the same pointers.
  EXPECT_EQ(copy.m_pFirstPointer, nullptr);
  EXPECT_NE(copy.data(), buffer->data());
  EXPECT_EQ(copy.data()[0], 42);
}

// Reuses the array fixture for maps, including its rules for ownership and exceptions, and adds a
// builder and a call helper that default to the Map class.
class VantorMapNatives : public VantorArrayNatives {
 protected:
  LClass* Maps() { return m_vm->GetMapClass(); }
  // A map of Integers (kNull: a null element) under the names given, in
  // that element order.
  LMapObj* Map(std::initializer_list<std::pair<const char16_t*, int64_t>> entries, LClass* cls = nullptr) {
    auto* map = Keep(new LMapObj(cls ? cls : Maps()));
    for (const auto& [name, value] : entries) {
      LObject* element = value == kNull ? nullptr : new LIntegerObj(m_vm->GetIntegerClass(), value);
      // The map takes over the new Integer's reference. Names are added in the order given, so the
      // first entry has index 0.
      map->SetElementAs(name, element);
    }
    return map;
  }
  LContext::CallResult MapCall(const char16_t* method, std::initializer_list<LValue> arguments) {
    return Call(method, arguments, Maps());
  }
  LValue StrArg(const std::u16string& text) { return Obj(Str(text)); }
};

TEST_F(VantorMapNatives, NamesOrderIndicesAndTexts) {
  LMapObj* map = Map({{u"b", kNull}, {u"a", kNull}, {u"c", kNull}});
  EXPECT_EQ(map->FindElementAs(u"b"), 0);
  EXPECT_EQ(map->FindElementAs(u"a"), 1);
  EXPECT_EQ(map->FindElementAs(u"c"), 2);
  LContext::CallResult key = MapCall(u"keyAt", {Obj(map), Long(1)});
  EXPECT_EQ(Text(key.value.m_object.Ptr(), 0), u"\"a\"");
  // Indices follow insertion, b, a, c, while the text is sorted by name, so the two orders differ
  // here on purpose.
  EXPECT_EQ(Text(map, 0), u"{ a: null, b: null, c: null }");
  EXPECT_EQ(Text(map, 1), u"{\"a\":null,\"b\":null,\"c\":null}");
  EXPECT_EQ(MapCall(u"size", {Obj(map)}).value.AsInteger(), 3);

  const struct {
    const char16_t* name;
    const char16_t* expected;
  } names[] = {
      {u"1x", u"{ \"1x\": 1 }"},
      {u"my key", u"{ \"my key\": 1 }"},
      {u"a?b", u"{ a?b: 1 }"},
      {u"q\"", u"{ \"q\\\"\": 1 }"},
      {u"", u"{ \"\": 1 }"},
  };
  // The spaced form quotes a name only where it must: one that starts with a digit, holds a space
  // or a quote, or is empty. "a?b" is written bare, and a quote inside a name is escaped.
  for (const auto& n : names) EXPECT_EQ(Text(Map({{n.name, 1}}), 0), n.expected);
  // Unsigned unit order, a prefix first; an unnamed element left out.
  LMapObj* ordered = Map({{u"\u00E9", 1}, {u"ab", 2}, {u"a", 3}, {u"B", 4}});
  // Pushing straight into m_elements adds an element without a name. It has index 4, the text
  // leaves it out, and keyAt gives an empty string for it.
  ordered->m_elements.push_back(new LIntegerObj(m_vm->GetIntegerClass(), 5));
  EXPECT_EQ(Text(ordered, 0), u"{ B: 4, a: 3, ab: 2, \u00E9: 1 }");
  EXPECT_EQ(Text(MapCall(u"keyAt", {Obj(ordered), Long(4)}).value.m_object.Ptr(), 0), u"\"\"");
  // The index is cut to its low 32 bits, 2, which is where "a" was added.
  EXPECT_EQ(Text(MapCall(u"keyAt", {Obj(ordered), Long(0x100000002)}).value.m_object.Ptr(), 0), u"\"a\"");
  EXPECT_EQ(Text(Map({}), 0), u"{  }");
  // A class reads as its name, not as a map of its members.
  EXPECT_EQ(Text(Maps(), 0), u"Map");
}

TEST_F(VantorMapNatives, LookUpAndRemoval) {
  LMapObj* map = Map({{u"Key", 1}});
  EXPECT_TRUE(MapCall(u"has", {Obj(map), StrArg(u"Key")}).value.AsBoolean());
  // Names are compared with regard to case: "key" does not find "Key".
  EXPECT_FALSE(MapCall(u"has", {Obj(map), StrArg(u"key")}).value.AsBoolean());
  EXPECT_EQ(MapCall(u"find", {Obj(map), StrArg(u"key")}).value.AsInteger(), -1);

  LMapObj* abc = Map({{u"a", 1}, {u"b", 2}, {u"c", 3}});
  for (int64_t index : {int64_t(-1), int64_t(3)}) {
    LContext::CallResult none = MapCall(u"removeAt", {Obj(abc), Long(index)});
    EXPECT_FALSE(none.exception);
    // Both ends are covered, -1 and the element count 3. Each gives null without an exception and
    // leaves the map as it was.
    EXPECT_TRUE(none.value.IsNullObject());
    EXPECT_EQ(Text(abc, 1), u"{\"a\":1,\"b\":2,\"c\":3}");
  }
  LMapObj* bac = Map({{u"b", 2}, {u"a", 1}, {u"c", 3}});
  LContext::CallResult removed = MapCall(u"removeAt", {Obj(bac), Long(0)});
  EXPECT_EQ(Text(removed.value.m_object.Ptr()), u"2");
  // Taking out index 0 moves the later elements down, and the names have to follow: a goes from 1
  // to 0 and c from 2 to 1.
  EXPECT_EQ(bac->FindElementAs(u"a"), 0);
  EXPECT_EQ(bac->FindElementAs(u"c"), 1);
  EXPECT_EQ(bac->FindElementAs(u"b"), -1);
  LContext::CallResult byName = MapCall(u"removeAs", {Obj(bac), StrArg(u"a")});
  EXPECT_EQ(Text(byName.value.m_object.Ptr()), u"1");
  EXPECT_EQ(bac->FindElementAs(u"c"), 0);
  EXPECT_TRUE(MapCall(u"removeAs", {Obj(bac), StrArg(u"zz")}).value.IsNullObject());
  EXPECT_EQ(ExceptionClass(MapCall(u"size", {LValue()})), u"NullPointerException");
}

TEST_F(VantorMapNatives, StoresByIndexAndName) {
  LMapObj* map = Map({{u"a", 1}, {u"b", 2}, {u"c", 3}});
  LIntegerObj* x = Int(9);
  LPtr<LObject>::AddRef(x);
  // Index 3 equals the element count. An array would grow here, but a map refuses, since an index
  // brings no name for the new element.
  EXPECT_EQ(map->SetElementAt(3, x), nullptr);
  EXPECT_EQ(PendingException(), u"IndexOutOfBoundsException");
  EXPECT_EQ(map->GetElementCount(), 3);

  LMapObj* strings = Keep(new LMapObj(m_vm->GetMapClassOf(m_vm->GetStringClass())));
  LIntegerObj* y = Int(1);
  LPtr<LObject>::AddRef(y);
  // As with arrays, a mismatched element is handed back with its reference for the caller to
  // release.
  LObject* handed = strings->SetElementAs(u"n", y);
  EXPECT_EQ(handed, y);
  LPtr<LObject>::Release(handed);
  EXPECT_EQ(PendingException(), u"ClassCastException");
  // The name must not stay behind after the refusal, or it would lead to an element that was never
  // stored.
  EXPECT_EQ(strings->FindElementAs(u"n"), -1);
  EXPECT_EQ(strings->GetElementCount(), 0);
  LType type;
  strings->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_class, m_vm->GetStringClass());
}

TEST_F(VantorMapNatives, AssignCastAndMerge) {
  auto* buffer = new LStringBufObj(m_vm->GetStringBufClass(), LString(std::u16string(u"v")));
  LMapObj* right = Map({{u"x", 1}});
  right->SetElementAs(u"s", buffer);
  LMapObj* left = Map({{u"old", 5}});
  EXPECT_EQ(Result(OpMapAssign(Word(left), Word(right), 0)), left);
  // Assignment replaces the whole content: names that only the left map had are gone.
  EXPECT_EQ(left->FindElementAs(u"old"), -1);
  EXPECT_EQ(Text(left, 1), u"{\"s\":\"v\",\"x\":1}");
  // x was added first, so index 1 is the element of s, and it has to be a clone of the StringBuf.
  EXPECT_NE(left->m_elements[1], buffer);
  // Assigned to itself the map stays as it is.
  LObject* before = left->m_elements[0];
  EXPECT_EQ(Result(OpMapAssign(Word(left), Word(left), 0)), left);
  EXPECT_EQ(left->m_elements[0], before);
  // An array is no map, so it is refused as a right operand in the same way as null would be for
  // arrays.
  EXPECT_EQ(OpMapAssign(Word(left), Word(Array({})), 0), 0u);
  EXPECT_EQ(PendingException(), u"NullPointerException");

  LClass* stringMaps = m_vm->GetMapClassOf(m_vm->GetStringClass());
  LObject* cast = Result(reinterpret_cast<uint64_t>(right->CastClass(stringMaps)));
  ASSERT_TRUE(cast);
  EXPECT_EQ(Text(cast, 1), u"{\"s\":\"v\",\"x\":\"1\"}");
  // A map does not convert to an array, even when the element class would fit.
  EXPECT_EQ(right->CastClass(m_vm->GetArrayClassOf(m_vm->GetStringClass())), nullptr);

  LMapObj* typed = Keep(new LMapObj(stringMaps));
  EXPECT_TRUE(typed->MergeFrom(Map({{u"k", 7}})));
  EXPECT_EQ(Text(typed, 1), u"{\"k\":\"7\"}");
  // Something other than a map is turned down with false, as in the array's MergeFrom.
  EXPECT_FALSE(typed->MergeFrom(Int(3)));
}

TEST_F(VantorMapNatives, MapsHoldingThemselvesOrEachOther) {
  LMapObj* a = Map({{u"n", 1}});
  LPtr<LObject>::AddRef(a);
  a->SetElementAs(u"self", a);
  EXPECT_EQ(Text(a, 0), u"{ n: 1, self: null }");
  LMapObj* b = Map({});
  LMapObj* c = Map({});
  LPtr<LObject>::AddRef(c);
  b->SetElementAs(u"c", c);
  LPtr<LObject>::AddRef(b);
  c->SetElementAs(u"b", b);
  // b and c hold each other: b is on the path when c is written, so c's entry for it prints null.
  EXPECT_EQ(Text(b, 1), u"{\"c\":{\"b\":null}}");
  LObject* clone = Result(reinterpret_cast<uint64_t>(b->CloneObject()));
  ASSERT_TRUE(clone);
  EXPECT_EQ(Text(clone, 1), u"{\"c\":{\"b\":null}}");
  EXPECT_EQ(Result(OpMapAssign(Word(a), Word(a), 0)), a);
  // c holds b, so the map being refilled is also part of what is being copied.
  EXPECT_EQ(Result(OpMapAssign(Word(b), Word(c), 0)), b);
  // Any element converts to a String by its text; the map being cast is
  // on the walk's path, so its own text there is "null".
  LObject* texts = Result(reinterpret_cast<uint64_t>(a->CastClass(m_vm->GetMapClassOf(m_vm->GetStringClass()))));
  EXPECT_EQ(Text(texts, 1), u"{\"n\":\"1\",\"self\":\"null\"}");
  // A typed cast meeting the map inside itself fails.
  LMapObj* only = Map({});
  LPtr<LObject>::AddRef(only);
  only->SetElementAs(u"self", only);
  LClass* integerMaps = m_vm->GetMapClassOf(m_vm->GetIntegerClass());
  // The value under "self" is the map being cast, and its conversion to an Integer map cannot
  // finish before the outer one, so the result is null.
  EXPECT_EQ(only->CastClass(m_vm->GetMapClassOf(integerMaps)), nullptr);
  only->RemoveAll();
  EXPECT_TRUE(a->MergeFrom(a));
  // The maps hold references to themselves and to each other; emptying them lets the counts fall
  // to the ones in m_objects.
  a->RemoveAll();
  b->RemoveAll();
  c->RemoveAll();
  if (auto* cloned = dynamic_cast<LMapObj*>(clone)) {
    // The inner map is fetched and held before the outer one is emptied. Once the entry is gone
    // there would be no way left to reach it and break its side of the cycle.
    LPtr<LObject> inner(cloned->GetElementAs(u"c"));
    cloned->RemoveAll();
    if (auto* innerMap = dynamic_cast<LMapObj*>(inner.Ptr())) innerMap->RemoveAll();
  }
}

}  // namespace
