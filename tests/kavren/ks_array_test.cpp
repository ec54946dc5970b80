/*
 * Exercises arrays and their classes straight from C++: element reads and stores, limits,
 * conversions, copies, text forms, casts and release. Ownership runs through all of it: stores and
 * appends take over the reference they are given, GetElementAt hands one back that must be
 * released, and GetItem only lends the element. The Arrays fixture keeps objects in a list and
 * releases them before the machine goes away. The tests at the end build a machine of their own
 * and take it down completely, so that the heap can be checked for balance.
 */
#include "kavren/ks_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"


namespace ks_array_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;

class Arrays : public MachineTest {
 protected:
  // The held objects need the context for their release, so they go before the base class takes
  // its part down.
  void TearDown() override {
    for (KSObject* object : held) ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  // Takes over the caller's reference and returns the same pointer. A held object must not be
  // released by the test as well; whoever hands it to a store or append needs an AddRef first.
  KSObject* Hold(KSObject* object) {
    held.push_back(object);
    return object;
  }
  // The array belongs to the held list, so callers use the pointer without releasing it.
  KSArray* NewArray(KSClass* element = nullptr, uint32_t limit = KSArray::kGrowableLimit) {
    return ks_cast<KSArray>(Hold(ctx->NewArray(limit, element)));
  }
  // Returns a fresh reference that must be passed to something that takes it over, held, or
  // released.
  KSObject* Int(int64_t v) { return ctx->NewInteger(v, kIntegerInt64); }
  KSClass* Builtin(KSBuiltinClass slot) { return vm->GetBuiltinClass(slot); }

  std::vector<KSObject*> held;
};

TEST_F(Arrays, MissingElementsOfAnUntypedArrayAreReferences) {
  KSArray* a = NewArray();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetClass(), ctx->GetArrayClass());
  KSObject* element = a->GetElementAt(ctx, 5);
  ASSERT_NE(ks_cast<KSReferenceElement>(element), nullptr);
  EXPECT_EQ(ObjectText(element), u"undefined");
  EXPECT_EQ(a->GetElementCount(), 0);
  // OpAssign borrows its operand, which is why the new integer is held, but returns a reference
  // that has to be released.
  ctx->ReleaseObject(element->OpAssign(ctx, Hold(Int(7))));
  ctx->ReleaseObject(element);
  EXPECT_EQ(a->GetElementCount(), 6);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a->GetItem(i), nullptr);
  EXPECT_EQ(ObjectText(a->GetItem(5)), u"7");
  // A null element prints as nothing between the commas: five empty slots, then 7.
  EXPECT_EQ(ObjectText(a), u"[,,,,,7]");
}

// A typed array behaves the other way round: the read itself grows it to 6 elements and puts a
// default int, 0, into slot 5. What comes back is the stored element itself, with a reference of
// its own.
TEST_F(Arrays, MissingElementsOfATypedArrayAreCreated) {
  KSArray* a = NewArray(Builtin(kBuiltinInt));
  KSObject* element = a->GetElementAt(ctx, 5);
  EXPECT_EQ(a->GetElementCount(), 6);
  EXPECT_EQ(a->GetItem(5), element);
  EXPECT_EQ(ObjectText(element), u"0");
  EXPECT_EQ(element->GetClass(), Builtin(kBuiltinInt));
  ctx->ReleaseObject(element);
  EXPECT_EQ(a->GetClass()->GetName().Compare(u"int[]"), 0);
}

TEST_F(Arrays, IndexesAreComparedUnsignedAgainstTheLimit) {
  KSArray* a = NewArray();
  // Taken as unsigned, -1 is far above any limit, so one comparison covers negative indexes too.
  // The read raises, yet it still returns a reference object, empty, that must be released.
  KSObject* element = a->GetElementAt(ctx, -1);
  EXPECT_EQ(PendingMessage(ctx), u"配列の指標が範囲を超えています");
  ASSERT_NE(ks_cast<KSReference>(element), nullptr);
  EXPECT_EQ(element->GetObject(), nullptr);
  ctx->ReleaseObject(element);
  ctx->ClearException();

  // A store at or above the limit hands the value back unstored.
  KSArray* small = NewArray(nullptr, 2);
  KSObject* value = Int(1);
  KSObject* back = small->SetElementAt(ctx, 2, value);
  EXPECT_EQ(back, value);
  EXPECT_EQ(small->GetElementCount(), 0);
  EXPECT_FALSE(ctx->HasException());
  ctx->ReleaseObject(back);
  // GetLength answers the limit, not the number of elements: 2 here with nothing stored, and the
  // largest 32-bit signed value for a growable array.
  EXPECT_EQ(small->GetLength(), 2);
  EXPECT_EQ(a->GetLength(), 2147483647);
  // An index of 2^32 + 1 is not index 1.
  ctx->ReleaseObject(small->SetElementAt(ctx, (int64_t{1} << 32) + 1, Int(5)));
  EXPECT_EQ(small->GetElementCount(), 0);
}

TEST_F(Arrays, SparseIndexesBeyondTheElementCapAreRefused) {
  KSArray* a = NewArray();
  KSObject* value = Int(1);
  // The index is below the growable limit, so the refusal comes from the cap on elements. Unlike a
  // store past the limit, this one raises and answers null, and the value is not handed back.
  EXPECT_EQ(a->SetElementAt(ctx, 200000000, value), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"配列長を拡張できません");
  auto* exception = ctx->GetPendingException();
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->GetClass()->GetName().Compare(u"ArrayIndexOutOfBoundsException"), 0);
  EXPECT_EQ(a->GetElementCount(), 0);
  ctx->ClearException();
  EXPECT_EQ(a->SetElementAt(ctx, 2000000000, Int(1)), nullptr);
  EXPECT_EQ(a->GetElementCount(), 0);
  ctx->ClearException();

  KSArray* typed = NewArray(Builtin(kBuiltinInt));
  // A read of a typed array has to create the element, so it meets the same cap as a store and
  // must leave the array empty.
  KSObject* read = typed->GetElementAt(ctx, 200000000);
  EXPECT_EQ(PendingMessage(ctx), u"配列長を拡張できません");
  EXPECT_EQ(typed->GetElementCount(), 0);
  ctx->ReleaseObject(read);
  ctx->ClearException();

  // Just below the cap is a store like any other (the list is sparse
  // only in the script's view: the test keeps it small).
  EXPECT_FALSE(a->SetCount(ctx, static_cast<uint32_t>(kMaxArrayElements) + 1));
}

TEST_F(Arrays, CountsTextsAndRefusedTypedStores) {
  KSArray* a = NewArray();
  a->AppendInteger(ctx, 1);
  a->AppendString(ctx, u"a\"b");
  a->AppendObject(ctx, nullptr);
  EXPECT_EQ(a->GetElementCount(), 3);
  // Strings are quoted and escaped inside an array's text; the final comma stands before the null
  // element.
  EXPECT_EQ(ObjectText(a), u"[1,\"a\\\"b\",]");
  EXPECT_EQ(ObjectText(NewArray()), u"[]");
  KSArray* oneNull = NewArray();
  oneNull->AppendObject(ctx, nullptr);
  // A single null has no comma to show it, so this text is the same as that of an empty array. Use
  // the count to tell them apart.
  EXPECT_EQ(ObjectText(oneNull), u"[]");

  KSArray* numbers = NewArray(Builtin(kBuiltinNumber));
  // The slot is made before the value is converted, so a refused store leaves one null element
  // behind.
  KSObject* stored = numbers->SetElementAt(ctx, 0, ctx->NewArray(3, nullptr));
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Number へ型変換できません");
  EXPECT_EQ(numbers->GetElementCount(), 1);
  EXPECT_EQ(numbers->GetItem(0), nullptr);
  ctx->ClearException();
  // Typed stores convert strictly.
  KSArray* bytes = NewArray(Builtin(kBuiltinByte));
  // 300 is outside the range of a byte, and a strict conversion raises instead of keeping the low
  // bits.
  ctx->ReleaseObject(bytes->SetElementAt(ctx, 0, Int(300)));
  EXPECT_EQ(PendingMessage(ctx), u"byte へ型変換できません");
  ctx->ClearException();
  // 100 fits, but the stored object is of class byte, not the 64-bit integer passed in.
  ctx->ReleaseObject(bytes->SetElementAt(ctx, 1, Int(100)));
  EXPECT_EQ(ObjectText(bytes->GetItem(1)), u"100");
  EXPECT_EQ(bytes->GetItem(1)->GetClass(), Builtin(kBuiltinByte));
}

// Null elements are skipped without renumbering the others, so [2] follows [0]. The prefix is
// repeated after each line break.
TEST_F(Arrays, AppendTextDumpsEachElement) {
  KSArray* a = NewArray();
  a->AppendInteger(ctx, 1);
  a->AppendObject(ctx, nullptr);
  a->AppendString(ctx, u"s");
  kavren_test::TextSink sink;
  a->AppendText(&sink, 0, MSystem::SString(u">"));
  EXPECT_EQ(sink.Text(), u"\r\n>[0] Integer : 1\r\n>[2] String : \"s\"");
}

TEST_F(Arrays, CopiesAreDeepAndCycleSafe) {
  KSArray* inner = NewArray();
  inner->AppendInteger(ctx, 2);
  KSArray* a = NewArray(nullptr, 10);
  a->AppendInteger(ctx, 1);
  a->AppendObject(ctx, nullptr);
  // inner is also in the held list, so the array gets a reference of its own.
  a->AppendObject(ctx, KSObject::AddRef(inner));
  KSObject* copy = Hold(a->Duplicate(ctx));
  auto* c = ks_cast<KSArray>(copy);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ObjectText(c), u"[1,,[2]]");
  // The limit is copied along with the elements; the copy holds three but still answers 10.
  EXPECT_EQ(c->GetLength(), 10);
  EXPECT_NE(c->GetItem(2), inner);
  // Even plain integers are duplicated, so changing an element of the copy in place cannot reach
  // the original.
  EXPECT_NE(c->GetItem(0), a->GetItem(0));
  KSObject* clone = Hold(a->Clone(ctx));
  EXPECT_EQ(ObjectText(clone), u"[1,,[2]]");

  KSArray* target = NewArray();
  target->AppendInteger(ctx, 9);
  target->AppendInteger(ctx, 9);
  target->AppendInteger(ctx, 9);
  target->AppendInteger(ctx, 9);
  // The target starts with four elements and the source has three, so copying must also cut off
  // the surplus. The method answers 0 on success and 1 for a source that is not an array.
  EXPECT_EQ(target->CopyMembersFrom(ctx, a), 0);
  EXPECT_EQ(ObjectText(target), u"[1,,[2]]");
  EXPECT_EQ(target->CopyMembersFrom(ctx, Hold(Int(1))), 1);

  // An array that holds itself prints, copies and is released.
  KSArray* self = NewArray();
  // The array now owns a reference to itself, so its count cannot reach zero until that slot is
  // emptied.
  self->AppendObject(ctx, KSObject::AddRef(self));
  // The inner mention of an array already being printed becomes [...], which ends the recursion.
  EXPECT_EQ(ObjectText(self), u"[[...]]");
  KSObject* selfCopy = Hold(self->Duplicate(ctx));
  EXPECT_NE(selfCopy, nullptr);
  kavren_test::TextSink sink;
  self->AppendText(&sink, 0, MSystem::SString());
  self->ReleaseAll(ctx);  // breaks the cycle
  auto* sc = ks_cast<KSArray>(selfCopy);
  ASSERT_NE(sc, nullptr);
  // The copy's only slot is emptied as well, so that a cycle within the copy cannot keep it alive
  // after the held list lets go.
  ctx->ReleaseObject(sc->SetElementAt(ctx, 0, nullptr));
}

// The source of a copy held only by the target itself: its slot is
// overwritten (or cut off) while it is being read.
TEST_F(Arrays, CopyMembersFromAnArrayHeldOnlyByTheTarget) {
  KSArray* a = NewArray();
  KSObject* b = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
  ks_cast<KSArray>(b)->AppendInteger(ctx, 1);
  ks_cast<KSArray>(b)->AppendInteger(ctx, 2);
  // The append takes over the only reference. From here on b lives just as long as its slot in a,
  // and the pointer must not be used after the copy.
  a->AppendObject(ctx, b);
  EXPECT_EQ(a->CopyMembersFrom(ctx, b), 0);
  EXPECT_EQ(ObjectText(a), u"[1,2]");

  KSArray* c = NewArray();
  c->AppendInteger(ctx, 1);
  c->AppendInteger(ctx, 2);
  KSObject* d = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
  ks_cast<KSArray>(d)->AppendInteger(ctx, 7);
  c->AppendObject(ctx, d);
  // The target shrinks from three elements to one, so slot 2, the sole owner of d, is cut off. The
  // source must stay alive until its 7 has been copied.
  EXPECT_EQ(c->CopyMembersFrom(ctx, d), 0);
  EXPECT_EQ(ObjectText(c), u"[7]");
}

// An array that holds the previous one twice, forty times over, has a text
// of 2^40 elements: its text form answers no text once the text outgrows
// what the heap gives, instead of ending the process or running on.
TEST_F(Arrays, TextFormsThatOutgrowTheHeapAnswerNoText) {
  KSObject* level = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
  std::u16string leaf(1000, u'x');
  ks_cast<KSArray>(level)->AppendString(ctx, leaf.c_str());
  KSObject* small = nullptr;
  for (int n = 0; n < 40; ++n) {
    KSObject* next = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
    ks_cast<KSArray>(next)->AppendObject(ctx, KSObject::AddRef(level));
    // The first append adds a reference and the second hands over the loop's own, so the new array
    // ends up owning the level below twice.
    ks_cast<KSArray>(next)->AppendObject(ctx, level);
    level = next;
    // After two rounds the array holds four leaves, small enough to print once the heap answers
    // normally again.
    if (n == 1) small = KSObject::AddRef(level);
  }
  Hold(level);
  Hold(small);
  MSystem::SString text(u"kept");
  {
    // Large blocks are refused only within this scope, so the failure comes early instead of after
    // the machine's memory is used up.
    kavren_test::RefusingLargeBlocks refusing;
    EXPECT_FALSE(level->ToString(text));
    // Held in a third array, it fails the same way.
    KSArray* outer = NewArray();
    outer->AppendInteger(ctx, 1);
    outer->AppendObject(ctx, KSObject::AddRef(level));
    EXPECT_FALSE(outer->ToString(text));
    // Assigned to a string, it raises as a value without text does.
    KSObject* string = Hold(ctx->NewString(u"x"));
    EXPECT_EQ(string->OpAssign(ctx, level), nullptr);
    EXPECT_EQ(PendingMessage(ctx), u"文字列へ変換できません");
    ctx->ClearException();
  }
  // A string element is escaped into a buffer of four units per unit; one
  // whose buffer the heap refuses makes no text either.
  KSArray* holder = NewArray();
  holder->AppendString(ctx, std::u16string(200000, u'\n').c_str());
  {
    kavren_test::RefusingLargeBlocks refusing;
    EXPECT_FALSE(holder->ToString(text));
  }
  // Each of the 200000 line breaks becomes two units, a backslash and a letter, plus two quotes
  // and two brackets: 400004.
  EXPECT_EQ(ObjectText(holder).size(), 400004u);
  // The thread's next text forms are whole again.
  std::u16string one = u"[\"" + leaf + u"\"]";
  // A failed text form must leave no nesting or failure state behind on the thread; otherwise this
  // small array would print cut short or not at all.
  EXPECT_EQ(ObjectText(small), u"[[" + one + u"," + one + u"],[" + one + u"," + one + u"]]");
}

// Asking for two dimensions first also builds the class for one, and each class caches the next:
// String leads to String[], and that to String[][]. Later requests must find the same objects, and
// dimension 0 is the element class itself.
TEST_F(Arrays, ArrayClassesAreMadeOncePerDimension) {
  KSClass* string = Builtin(kBuiltinString);
  KSClass* two = vm->GetArrayClass(string, 2);
  ASSERT_NE(two, nullptr);
  KSClass* one = string->GetArrayClassCache();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetName().Compare(u"String[]"), 0);
  EXPECT_EQ(two->GetName().Compare(u"String[][]"), 0);
  EXPECT_EQ(one->GetArrayClassCache(), two);
  EXPECT_EQ(vm->GetArrayClass(string, 2), two);
  EXPECT_EQ(vm->GetArrayClass(string, 1), one);
  EXPECT_EQ(vm->GetArrayClass(string, 0), string);
  EXPECT_EQ(vm->FindClass(u"String[]"), one);
  EXPECT_TRUE(one->IsDerivedFrom(ctx->GetArrayClass()));
  EXPECT_EQ(ks_cast<KSGenericArrayClass>(one)->GetElementClass(), string);
}

TEST_F(Arrays, ArrayClassesAssignAndCast) {
  KSClass* intArray = vm->GetArrayClass(Builtin(kBuiltinInt), 1);
  KSClass* doubleArray = vm->GetArrayClass(Builtin(kBuiltinDouble), 1);
  KSClass* untyped = ctx->GetArrayClass();
  KSArray* ints = ks_cast<KSArray>(Hold(intArray->NewInstance(ctx, nullptr)));
  ASSERT_NE(ints, nullptr);
  ctx->ReleaseObject(ints->SetElementAt(ctx, 0, Int(3)));
  ctx->ReleaseObject(ints->SetElementAt(ctx, 1, Int(-4)));
  // Any typed array is accepted where an untyped one is expected, but int[] does not pass for
  // double[], though int values convert to double. Null fits every array class.
  EXPECT_TRUE(untyped->IsAssignable(ints, 0));
  EXPECT_TRUE(intArray->IsAssignable(ints, 0));
  EXPECT_FALSE(doubleArray->IsAssignable(ints, 0));
  EXPECT_FALSE(intArray->IsAssignable(Hold(Int(1)), 0));
  EXPECT_TRUE(intArray->IsAssignable(nullptr, 0));

  EXPECT_EQ(doubleArray->CastValue(ctx, ints, 0), nullptr);
  // A cast to the array's own class gives the same object with one more reference, so it is
  // released apart from the held one.
  KSObject* same = intArray->CastValue(ctx, ints, 0);
  EXPECT_EQ(same, ints);
  ctx->ReleaseObject(same);
  auto* doubles = ks_cast<KSArray>(Hold(doubleArray->CastValue(ctx, ints, 1)));
  ASSERT_NE(doubles, nullptr);
  EXPECT_EQ(doubles->GetElementClass(), Builtin(kBuiltinDouble));
  EXPECT_EQ(ObjectText(doubles), u"[3,-4]");

  // A forced cast that meets an element the class refuses gives nothing.
  KSArray* mixed = NewArray();
  mixed->AppendInteger(ctx, 1);
  mixed->AppendObject(ctx, ctx->NewArray(3, nullptr));
  // The first element would convert but the second, an array, cannot become an int. The result is
  // null as a whole, never a partly filled array, and no exception stays pending.
  EXPECT_EQ(intArray->CastValue(ctx, mixed, 1), nullptr);
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(Arrays, CreateInstanceHandsAnEmptyArgumentArray) {
  KSObject* zero = Hold(ctx->CreateInstance(Builtin(kBuiltinNumber)));
  EXPECT_EQ(ObjectText(zero), u"0.");
  KSObject* made = Hold(ctx->CreateInstance(ctx->GetArrayClass()));
  EXPECT_NE(ks_cast<KSArray>(made), nullptr);
}

TEST_F(Arrays, ConstructionArgumentsComeFromAnArray) {
  KSArray* arguments = NewArray();
  arguments->AppendObject(ctx, nullptr);
  // A null argument differs from no argument: the test above gets a zero from an empty list, while
  // a null in the list is refused as an initial value.
  EXPECT_EQ(Builtin(kBuiltinNumber)->NewInstance(ctx, arguments), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Number の初期値が不正です");
  ctx->ClearException();
  EXPECT_EQ(Builtin(kBuiltinBoolean)->NewInstance(ctx, arguments), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"boolean の初期値が不正です");
  ctx->ClearException();
  // Empties the array so that the string becomes the first and only argument; without this the
  // null would still come first.
  arguments->ReleaseAll(ctx);
  arguments->AppendString(ctx, u"12");
  KSObject* n = Hold(Builtin(kBuiltinShort)->NewInstance(ctx, arguments));
  EXPECT_EQ(ObjectText(n), u"12");
  EXPECT_EQ(n->GetClass(), Builtin(kBuiltinShort));
}

TEST_F(Arrays, ThreadsAskingForOneArrayClassGetTheSameObject) {
  KSClass* element = Builtin(kBuiltinChar);
  KSClass* results[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes to its own slot, and the slots are read only after the joins, so the
  // results need no lock.
  for (auto& result : results) threads.emplace_back([&] { result = vm->GetArrayClass(element, 3); });
  for (auto& thread : threads) thread.join();
  for (KSClass* result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(results[0]->GetName().Compare(u"char[][][]"), 0);
}

// A release that called itself for each nested array would go 200000 levels deep and exhaust the
// stack. Both ways of releasing are tried, each on a chain of its own.
TEST_F(Arrays, LongChainsOfArraysAreReleasedWithoutDeepRecursion) {
  for (int pass = 0; pass < 2; ++pass) {
    KSObject* head = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
    KSObject* last = head;
    for (int n = 0; n < 200000; ++n) {
      KSObject* next = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
      // The array takes over the new link, so last stays valid through its owner and releasing
      // head frees the whole chain.
      ks_cast<KSArray>(last)->AppendObject(ctx, next);
      last = next;
    }
    // Deep nesting prints and copies only down to the nesting limit.
    std::u16string text = ObjectText(head);
    EXPECT_NE(text.find(u"[...]"), std::u16string::npos);
    EXPECT_LT(text.size(), 1000u);
    KSObject* copy = head->Duplicate(ctx);
    EXPECT_NE(copy, nullptr);
    ctx->ReleaseObject(copy);
    kavren_test::TextSink sink;
    head->AppendText(&sink, 0, MSystem::SString());
    // Through the context (pooling), then plainly.
    if (pass == 0)
      ctx->ReleaseObject(head);
    else
      KSObject::ReleaseWithoutContext(head);
  }
}

using ArrayLife = HeapBalancedTest;

TEST_F(ArrayLife, AMachineWithArrayClassesAndArraysLeavesTheHeapBalanced) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  KSClass* cls = vm->GetArrayClass(vm->GetBuiltinClass(kBuiltinNumber), 3);
  KSObject* array = ctx->NewArray(5, vm->GetBuiltinClass(kBuiltinNumber));
  // Reading slot 3 of a typed array creates an element, which gives the teardown something to free
  // beyond the array itself.
  ctx->ReleaseObject(array->GetElementAt(ctx, 3));
  KSObject* untyped = ctx->NewArray(KSArray::kGrowableLimit, nullptr);
  // The array now has two owners, this slot and the local variable, and must be freed only when
  // both are gone.
  ctx->ReleaseObject(untyped->SetElementAt(ctx, 2, KSObject::AddRef(array)));
  KSObject* text = ctx->NewString(u"ab");
  KSObject* times = ctx->NewInteger(3, kIntegerInt64);
  ctx->ReleaseObject(text->OpMultiply(ctx, times));
  ctx->ReleaseObject(times->OpAdd(ctx, text));
  EXPECT_NE(cls, nullptr);
  ctx->ReleaseObject(array);
  ctx->ReleaseObject(untyped);
  ctx->ReleaseObject(text);
  ctx->ReleaseObject(times);
  // The order matters: objects released through the context go first, then the context, and the
  // machine last, after Reset.
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// Threads that ask at once for the array class of a new element class
// all get one finished class (its base set, defined), never one that
// another thread is still building; the classes built and dropped by the
// losers leave nothing behind.
TEST_F(ArrayLife, ThreadsNeverSeeAHalfBuiltArrayClass) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  constexpr int kThreads = 4;
  int unfinished = 0;
  int differing = 0;
  for (int round = 0; round < 60; ++round) {
    MSystem::SString name(u"Element");
    MSystem::SString number;
    number.SetInteger(round);
    name += number;
    // A new element class for every round, because its array class is built once and then found
    // again: only the first request can race.
    auto* element = new KSClass(vm->GetBuiltinClass(kBuiltinClass), name.GetString(), 0);
    element->Initialize(ctx);
    std::atomic<int> ready{0};
    KSClass* got[kThreads] = {};
    bool finished[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread waits until all four have arrived, so that the requests start as close
        // together as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[t] = vm->GetArrayClass(element, 1);
        // Checked in the thread as soon as the class arrives. After the joins a class handed out
        // too early would already be finished, and the test would miss it.
        finished[t] = got[t] && got[t]->IsDefined() && got[t]->GetBaseClass() == ctx->GetArrayClass();
      });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      // Counted after the joins by one thread, so plain integers are enough.
      unfinished += finished[t] ? 0 : 1;
      differing += got[t] == got[0] ? 0 : 1;
    }
    KSObject::ReleaseWithoutContext(element);
  }
  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(differing, 0);
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace
