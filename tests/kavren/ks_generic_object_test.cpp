/*
 * Tests the two member-holding objects of the script engine: the generic object, whose names must
 * be created before they can be assigned, and the dynamic object, a map that grows on assignment.
 * Both are checked through their text form, the pending exception message and exact reference
 * counts. The ownership rule behind most tests is that storing a value uses up the caller's
 * reference, while a returned member brings a reference the caller must release. Tests that
 * provoke an error read its message and clear it before going on. The last tests cover cyclic and
 * very deep structures, whose printing must end.
 */
#include "kavren/ks_generic_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "kavren_test_support.h"


namespace ks_generic_object_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;
using kavren_test::TextSink;

TEST(MemberTable, KeepsNamesInUnitOrderWithPrefixesFirst) {
  KSGenericObject::MemberTable table;
  // Inserted out of order, the names come back as a, ab, b: a name that is a prefix of another
  // sorts before it.
  for (const char16_t* name : {u"ab", u"a", u"b"}) ASSERT_TRUE(table.Insert(name, nullptr));
  ASSERT_EQ(table.GetCount(), 3);
  EXPECT_EQ(std::u16string(table.GetNameAt(0)), u"a");
  EXPECT_EQ(std::u16string(table.GetNameAt(1)), u"ab");
  EXPECT_EQ(std::u16string(table.GetNameAt(2)), u"b");
  EXPECT_EQ(table.FindIndex(u"abc"), -1);
  EXPECT_EQ(table.FindIndex(nullptr), -1);
  EXPECT_EQ(table.GetNameAt(3), nullptr);
  EXPECT_EQ(table.GetNameAt(-1), nullptr);
  // Units compare unsigned: a unit above 0x7FFF sorts after ASCII.
  ASSERT_TRUE(table.Insert(u"\xFF21", nullptr));
  // The empty name sorts before all others and moves each of them up by one, which is why U+FF21
  // is next found at index 4 and not 3.
  ASSERT_TRUE(table.Insert(u"", nullptr));
  EXPECT_EQ(std::u16string(table.GetNameAt(4)), u"\xFF21");
  EXPECT_EQ(table.FindIndex(nullptr), 0);  // a null key finds the empty name
  // Outside the BMP: the surrogate units (D83D DE00) sort below U+FF21.
  ASSERT_TRUE(table.Insert(u"\U0001F600", nullptr));
  // By code point U+1F600 would sort after U+FF21. By units its first half D83D is below FF21, so
  // it takes index 4 and pushes U+FF21 to 5.
  EXPECT_EQ(table.FindIndex(u"\U0001F600"), 4);
  EXPECT_EQ(table.FindIndex(u"\xD83D"), -1);  // a prefix of it is another name
  EXPECT_EQ(std::u16string(table.GetNameAt(5)), u"\xFF21");
}

// Fixture with an object that holds a = 1 and b = 2. The members are created with b first, so a
// text that begins with a also shows that the table sorts.
class GenericObjectTest : public MachineTest {
 protected:
  // The base set-up comes first because it provides `ctx`. CreateMember returns the member with a
  // reference for the caller, and releasing it leaves the table as the only owner.
  void SetUp() override {
    MachineTest::SetUp();
    object = new KSGenericObject(nullptr, kKindGenericObject, 0);
    ctx->ReleaseObject(object->CreateMember(ctx, u"b", ctx->NewInteger(2, kIntegerInt64)));
    ctx->ReleaseObject(object->CreateMember(ctx, u"a", ctx->NewInteger(1, kIntegerInt64)));
  }
  // A test that has already dropped the object sets the field to null, so that it is not released
  // a second time here.
  void TearDown() override {
    ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  KSGenericObject* object = nullptr;
};

TEST_F(GenericObjectTest, ObjectTextListsMembersInOrder) {
  EXPECT_EQ(ObjectText(object), u"{a:1,b:2,}");
  KSGenericObject empty(nullptr, kKindGenericObject, 0);
  EXPECT_EQ(ObjectText(&empty), u"{}");
}

// The two text forms differ on purpose-built members: the object text escapes the string and omits
// the null n, while the dump writes the string's characters raw and lists n as null.
TEST_F(GenericObjectTest, StringsAreEscapedAndQuotedAndNullMembersLeftOut) {
  ctx->ReleaseObject(object->CreateMember(ctx, u"s", ctx->NewString(u"x\"y\n")));
  ctx->ReleaseObject(object->CreateMember(ctx, u"n", nullptr));
  EXPECT_EQ(ObjectText(object), u"{a:1,b:2,s:\"x\\\"y\\n\",}");
  TextSink sink;
  object->AppendText(&sink, 2, MSystem::SString(u"  "));
  EXPECT_EQ(sink.Text(), u"\r\n  a = Integer : 1\r\n  b = Integer : 2\r\n  n =  : null\r\n  s = String : \"x\"y\n\"");
}

TEST_F(GenericObjectTest, AssigningAMissingNameIsRefusedAndLeavesTheTable) {
  KSObject* value = ctx->NewInteger(9, kIntegerInt64);
  // SetMember uses up one reference even when it refuses the value. This second one keeps the
  // value alive so that its count can be read afterwards.
  KSObject::AddRef(value);
  EXPECT_EQ(object->SetMember(ctx, u"c", value), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"c は未定義のメンバです");
  EXPECT_EQ(value->GetRefCount(), 1);  // released
  EXPECT_EQ(object->GetElementCount(), 2);
  ctx->ClearException();
  ctx->ReleaseObject(value);
}

TEST_F(GenericObjectTest, AssigningAssignsIntoTheMemberObject) {
  // Held across the assignment so that the address can be compared with what SetMember returns.
  KSObject* before = object->GetMember(ctx, u"a");
  KSObject* member = object->SetMember(ctx, u"a", ctx->NewInteger(5, kIntegerInt64));
  EXPECT_EQ(member, before);  // the same object, a new value
  EXPECT_EQ(ObjectText(member), u"5");
  ctx->ReleaseObject(member);
  ctx->ReleaseObject(before);
  // Unlike an unknown name, a refused null still returns the member, with the exception pending
  // and the old 5 in place. The result therefore has to be released here too.
  member = object->SetMember(ctx, u"a", nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"null を代入しようとしています");
  EXPECT_EQ(ObjectText(member), u"5");
  ctx->ClearException();
  ctx->ReleaseObject(member);
}

TEST_F(GenericObjectTest, CreatingATakenNameIsRefused) {
  EXPECT_EQ(object->CreateMember(ctx, u"a", ctx->NewInteger(7, kIntegerInt64)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"a は二重定義です");
  ctx->ClearException();
  KSObject* a = object->GetMember(ctx, u"a");
  EXPECT_EQ(ObjectText(a), u"1");
  ctx->ReleaseObject(a);
}

TEST_F(GenericObjectTest, DeletingHandsTheValueOver) {
  // The table's own reference passes to the caller, hence the count of exactly 1. Deleting an
  // unknown name gives null and raises nothing, unlike assigning to one.
  KSObject* removed = object->DeleteMember(ctx, u"a");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->GetRefCount(), 1);
  EXPECT_EQ(ObjectText(removed), u"1");
  ctx->ReleaseObject(removed);
  EXPECT_EQ(object->DeleteMember(ctx, u"missing"), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ObjectText(object), u"{b:2,}");
}

TEST_F(GenericObjectTest, AMemberHeldElsewhereKeepsItsValueWhenTheObjectDies) {
  // var m = a.s; then a dies: m still reads the text.
  ctx->ReleaseObject(object->CreateMember(ctx, u"s", ctx->NewString(u"kept")));
  // The reference got here is what keeps the string alive once its owner is gone.
  KSObject* m = object->GetMember(ctx, u"s");
  ctx->ReleaseObject(object);
  object = nullptr;
  EXPECT_EQ(ObjectText(m), u"kept");
  ctx->ReleaseObject(m);
}

TEST_F(GenericObjectTest, CopiesKeepTheAttributeWordAndCopyMembersKeepsOtherNames) {
  KSObject* a = object->GetMember(ctx, u"a");
  a->SetAttributes(kAccessPrivate | kAttributeConst);
  ctx->ReleaseObject(a);
  KSObject* copy = object->Duplicate(ctx);
  KSObject* copied = copy->GetMember(ctx, u"a");
  // `a` was released above, but the table of `object` still owns it, so its address cannot have
  // been reused for the copy.
  EXPECT_NE(copied, a);
  EXPECT_EQ(copied->GetAttributes(), static_cast<uint32_t>(kAccessPrivate | kAttributeConst));
  ctx->ReleaseObject(copied);

  auto* source = new KSGenericObject(nullptr, kKindGenericObject, 0);
  ctx->ReleaseObject(source->CreateMember(ctx, u"a", ctx->NewInteger(10, kIntegerInt64)));
  ctx->ReleaseObject(source->CreateMember(ctx, u"c", ctx->NewInteger(30, kIntegerInt64)));
  // Names found in both take the source's value, new ones are added and the others stay: a goes
  // from 1 to 10, c = 30 is added and b keeps 2. The const attribute on a does not stop this copy.
  EXPECT_EQ(copy->CopyMembersFrom(ctx, source), 0);
  EXPECT_EQ(ObjectText(copy), u"{a:10,b:2,c:30,}");
  // A null source is reported by the result 1; 0 means the copy was done.
  EXPECT_EQ(copy->CopyMembersFrom(ctx, nullptr), 1);
  EXPECT_EQ(copy->CopyMembersFrom(ctx, copy), 0);  // onto itself: unchanged
  EXPECT_EQ(ObjectText(copy), u"{a:10,b:2,c:30,}");
  ctx->ReleaseObject(source);
  ctx->ReleaseObject(copy);
}

// ---------------------------------------------------------------------------
// Dynamic objects

class DynamicObjectTest : public MachineTest {
 protected:
  // Here SetMember creates the missing name a, which a generic object would refuse.
  void SetUp() override {
    MachineTest::SetUp();
    map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
    ctx->ReleaseObject(map->SetMember(ctx, u"a", ctx->NewInteger(1, kIntegerInt64)));
  }
  void TearDown() override {
    ctx->ReleaseObject(map);
    MachineTest::TearDown();
  }
  KSDynamicObject* map = nullptr;
};

TEST_F(DynamicObjectTest, AMissedReadOfAnOpenMapGivesAPlaceholderThatCreatesTheMember) {
  // The read alone adds nothing to the map. The placeholder remembers the map and the name, and
  // the assignment through it is what creates x.
  KSObject* placeholder = map->GetMember(ctx, u"x");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(ObjectText(placeholder), u"undefined");
  // Until it is assigned, the placeholder compares equal to null.
  KSObject* equal = placeholder->OpEqual(ctx, nullptr);
  EXPECT_TRUE(equal->AsBoolean());
  ctx->ReleaseObject(equal);
  KSObject* five = ctx->NewInteger(5, kIntegerInt64);
  ctx->ReleaseObject(placeholder->OpAssign(ctx, five));
  // OpAssign leaves the caller's reference alone, so `five` is released here, whereas a value
  // passed to SetMember is not.
  ctx->ReleaseObject(five);
  ctx->ReleaseObject(placeholder);
  EXPECT_EQ(ObjectText(map), u"{a:1,x:5,}");
}

TEST_F(DynamicObjectTest, AFrozenMapChangesButDoesNotGrow) {
  // Freeze word 1 forbids new names but lets existing members change. A missed read then gives
  // null in place of a placeholder, since nothing could be created through one.
  map->SetFreezeWord(1);
  EXPECT_EQ(map->GetMember(ctx, u"x"), nullptr);
  EXPECT_EQ(map->SetMember(ctx, u"x", ctx->NewInteger(2, kIntegerInt64)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"メンバの追加は禁止されています");
  ctx->ClearException();
  ctx->ReleaseObject(map->SetMember(ctx, u"a", ctx->NewInteger(3, kIntegerInt64)));
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ObjectText(map), u"{a:3,}");

  // Freeze word 2 also refuses a change to an existing member, so a stays 3.
  map->SetFreezeWord(2);
  EXPECT_EQ(map->SetMember(ctx, u"a", ctx->NewInteger(4, kIntegerInt64)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"メンバの変更は禁止されています");
  ctx->ClearException();
  EXPECT_EQ(ObjectText(map), u"{a:3,}");

  // The map is frozen again before cloning, and the clone has freeze word 0: it takes over the
  // members but not the freeze, and can grow by y.
  map->SetFreezeWord(1);
  KSObject* clone = map->Clone(ctx);
  auto* open = ks_cast<KSDynamicObject>(clone);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->GetFreezeWord(), 0u);
  ctx->ReleaseObject(open->SetMember(ctx, u"y", ctx->NewInteger(6, kIntegerInt64)));
  EXPECT_EQ(ObjectText(open), u"{a:3,y:6,}");
  ctx->ReleaseObject(clone);
}

TEST_F(DynamicObjectTest, MembersAreHeldByPointersThatStoreWhatAReferenceRefersTo) {
  KSObject* target = ctx->NewString(u"t");
  // The reference takes over the added count, so `target` now has two owners, the test and the
  // reference.
  KSObject* reference = ctx->NewReference(KSObject::AddRef(target));
  KSObject* holder = map->SetMember(ctx, u"r", reference);
  auto* pointer = ks_cast<KSPointer>(holder);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->GetTarget(), target);
  // Re-assigning re-points the same holder.
  KSObject* again = map->SetMember(ctx, u"r", ctx->NewInteger(8, kIntegerInt64));
  EXPECT_EQ(again, holder);
  // Re-pointing the holder to 8 dropped its hold on the string, which leaves only the test's own.
  EXPECT_EQ(target->GetRefCount(), 1);
  // `again` and `holder` are one object, but each SetMember call gave out a reference, so both are
  // released.
  ctx->ReleaseObject(again);
  ctx->ReleaseObject(holder);
  ctx->ReleaseObject(target);
}

// In contrast to the generic object, which merges, a dynamic object ends up with the source's
// members alone: a is gone. Copying from itself must keep z, which would be lost if the map were
// emptied before the source was read.
TEST_F(DynamicObjectTest, CopyMembersFromReplacesEveryMember) {
  auto* source = new KSGenericObject(nullptr, kKindGenericObject, 0);
  ctx->ReleaseObject(source->CreateMember(ctx, u"z", ctx->NewInteger(26, kIntegerInt64)));
  EXPECT_EQ(map->CopyMembersFrom(ctx, source), 0);
  EXPECT_EQ(ObjectText(map), u"{z:26,}");
  EXPECT_EQ(map->CopyMembersFrom(ctx, map), 0);  // from itself: the same members
  EXPECT_EQ(ObjectText(map), u"{z:26,}");
  ctx->ReleaseObject(source);
}

TEST_F(DynamicObjectTest, ADefaultMemberIsDuplicatedOnAMissedRead) {
  map->SetDefaultMember(ctx, ctx->NewInteger(0, kIntegerInt64));
  // With a default set, the missed read itself stores a new member, without any assignment.
  KSObject* holder = map->GetMember(ctx, u"count");
  ASSERT_NE(ks_cast<KSPointer>(holder), nullptr);
  // The member gets a duplicate; sharing the default would let a change to count alter the value
  // given to later names.
  EXPECT_NE(holder->GetObject(), map->GetDefaultMember());
  ctx->ReleaseObject(holder);
  EXPECT_EQ(ObjectText(map), u"{a:1,count:0,}");
}

TEST_F(DynamicObjectTest, AValueClassThatRefusesNamesItself) {
  // Two unrelated classes: an instance of b cannot be converted to a. Both are initialized before
  // an instance is made.
  auto* a = new KSClass(ctx->GetClassClass(), u"A", 0);
  auto* b = new KSClass(ctx->GetClassClass(), u"B", 0);
  a->Initialize(ctx);
  b->Initialize(ctx);
  map->SetValueClass(a);
  KSObject* instance = b->NewInstance(ctx, nullptr);
  EXPECT_EQ(map->SetMember(ctx, u"v", instance), nullptr);
  // The message names the class the map demands, A, not the class of the refused value.
  EXPECT_EQ(PendingMessage(ctx), u"A へ型変換できません");
  ctx->ClearException();
  // null becomes the class's typed null.
  KSObject* holder = map->SetMember(ctx, u"n", nullptr);
  ASSERT_NE(holder, nullptr);
  // The member does exist, and its holder refers to no object.
  EXPECT_EQ(holder->GetObject(), nullptr);
  ctx->ReleaseObject(holder);
  // The map lives on until TearDown, so it has to let go of class A before the test releases that
  // class.
  map->SetValueClass(nullptr);
  for (KSClass* c : {a, b}) {
    c->ClearMembers();
    ctx->ReleaseObject(c);
  }
}

TEST_F(DynamicObjectTest, DeletingHandsTheHolderOver) {
  KSObject* removed = map->DeleteMember(ctx, u"a");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(ObjectText(removed), u"1");
  ctx->ReleaseObject(removed);
  EXPECT_EQ(map->DeleteMember(ctx, u"a"), nullptr);
  EXPECT_EQ(ObjectText(map), u"{}");
}

// Eight threads, each with its own context, share one map and one value:
// they take and drop references and put, read and delete members. The
// counts end exact.
TEST_F(DynamicObjectTest, ThreadsShareAMapAndItsValues) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12500;
  KSObject* shared = ctx->NewString(u"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, shared] {
      // Each thread works through a context of its own on the shared machine. The fixture's `ctx`
      // is used only before the threads start and after they have joined.
      KSContext context(vm, nullptr);
      const char16_t* names[] = {u"p", u"q", u"r", u"s"};
      for (int i = 0; i < kRounds; ++i) {
        // The thread number shifts the starting name: thread 5 begins with q, as does thread 1.
        // Different threads thus work on the same and on different names at once.
        const char16_t* name = names[(i + t) % 4];
        // SetMember uses up a reference, so every round takes a new one.
        KSObject* mine = KSObject::AddRef(shared);
        context.ReleaseObject(map->SetMember(&context, name, mine));
        // Another thread may have deleted the name since the line above, in which case this is a
        // placeholder. Either result is released the same way.
        context.ReleaseObject(map->GetMember(&context, name));
        if (i % 3 == 0) context.ReleaseObject(map->DeleteMember(&context, name));
        MSystem::SString text;
        // Prints while other threads change the table; with 12500 rounds this happens 25 times per
        // thread.
        if (i % 512 == 0) map->ToString(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Which names are left depends on the timing, so all four are deleted. After that only the test
  // itself may still hold the string, and any lost or doubled count shows up as a value other than
  // 1.
  ctx->ReleaseObject(map->DeleteMember(ctx, u"p"));
  ctx->ReleaseObject(map->DeleteMember(ctx, u"q"));
  ctx->ReleaseObject(map->DeleteMember(ctx, u"r"));
  ctx->ReleaseObject(map->DeleteMember(ctx, u"s"));
  EXPECT_EQ(shared->GetRefCount(), 1);
  EXPECT_EQ(map->GetRefCount(), 1);
  ctx->ReleaseObject(shared);
}

}  // namespace

namespace ks_generic_object_test {

TEST_F(DynamicObjectTest, AMapHoldingItselfPrintsAndDumpsWithoutEnd) {
  // SetMember takes over a reference, so the map needs an extra one to hold itself.
  ctx->ReleaseObject(map->SetMember(ctx, u"self", KSObject::AddRef(map)));
  // The map is met again while its own text is being written, and {...} stands in for it.
  EXPECT_EQ(ObjectText(map), u"{a:1,self:{...},}");
  TextSink sink;
  // The dump marks the return to the map with an arrow, so it ends in spite of the large limit.
  map->AppendText(&sink, 1000, MSystem::SString());
  EXPECT_NE(sink.Text().find(u"self = HashMap : --> HashMap (#"), std::u16string::npos);
  ctx->ReleaseObject(map->DeleteMember(ctx, u"self"));  // breaks the cycle
}

TEST_F(GenericObjectTest, DeepAndCyclicObjectTextsEnd) {
  // An object that holds itself directly, not through a reference.
  ctx->ReleaseObject(object->CreateMember(ctx, u"me", KSObject::AddRef(object)));
  EXPECT_EQ(ObjectText(object), u"{a:1,b:2,me:{...},}");
  TextSink sink;
  object->AppendText(&sink, 5, MSystem::SString());
  EXPECT_GT(sink.Size(), 0u);
  // Removes the object's hold on itself; otherwise the release in TearDown could not bring its
  // count to zero.
  ctx->ReleaseObject(object->DeleteMember(ctx, u"me"));

  // A chain nested deeper than the text limit is cut, not followed.
  KSObject* chain = nullptr;
  // Builds from the inside out. CreateMember takes over the reference to the previous link, so
  // only the outermost of the 400 is held by the test.
  for (int i = 0; i < 400; ++i) {
    auto* link = new KSGenericObject(nullptr, kKindGenericObject, 0);
    if (chain) ctx->ReleaseObject(link->CreateMember(ctx, u"n", chain));
    chain = link;
  }
  std::u16string text = ObjectText(chain);
  EXPECT_NE(text.find(u"{...}"), std::u16string::npos);
  // In full, each outer link adds the five units of {n: and ,} around an innermost {}, or 399 * 5
  // + 2 = 1997 units. Staying below 1600 shows that the text was cut.
  EXPECT_LT(text.size(), 400u * 4);
  TextSink deep;
  chain->AppendText(&deep, 1000, MSystem::SString());
  // Dropping the chain: each link releases the next through the context.
  while (chain) {
    // The next link is detached before its owner is released, so no release sets off a chain of
    // nested ones. The innermost link has no n, and the null it returns ends the loop.
    KSObject* next = chain->DeleteMember(ctx, u"n");
    ctx->ReleaseObject(chain);
    chain = next;
  }
}

}  // namespace
