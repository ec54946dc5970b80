/*
 * Checks how references, pointers and the two placeholder kinds pass reads, writes and comparisons
 * on to the object they hold, and what they answer when they hold nothing. The tests build objects
 * through the fixture's context, act on the wrapper and then look at the target, its text or the
 * pending message. Ownership decides much of the layout: factory calls and look-ups give the test
 * a count to release, while an object passed to NewReference or CreateMember without AddRef is
 * given away. An expected exception is cleared before the next failure is provoked, so that
 * message checks do not mix.
 */
#include "kavren/ks_reference.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "kavren/ks_generic_object.h"
#include "kavren/ks_number.h"
#include "kavren_test_support.h"


namespace ks_reference_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::TextSink;

using ReferenceTest = MachineTest;

TEST_F(ReferenceTest, AReferenceToAReferenceReachesTheTarget) {
  KSObject* five = ctx->NewInteger(5, kIntegerInt64);
  // five gets an extra count because the test goes on using it and releases it at the end. inner
  // is given away to outer on the next line, so releasing outer covers both references.
  KSObject* inner = ctx->NewReference(KSObject::AddRef(five));
  KSObject* outer = ctx->NewReference(inner);
  EXPECT_EQ(outer->GetObject(), five);
  int64_t value = 0;
  EXPECT_TRUE(outer->AsInteger(value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(outer->IsInteger());
  EXPECT_EQ(std::u16string(outer->GetTypeName()), u"Integer");
  EXPECT_EQ(ObjectText(outer), u"5");
  // A compound assignment through the reference changes the target.
  KSObject* two = ctx->NewInteger(2, kIntegerInt64);
  KSObject* one = ctx->NewInteger(1, kIntegerInt64);
  // The assignment hands back a counted result, released on the spot. The write lands in the
  // Integer itself, so five reads 2 from here on; rebinding outer instead would have left it at 5.
  ctx->ReleaseObject(outer->OpAssign(ctx, two));
  EXPECT_EQ(ObjectText(five), u"2");
  // Deleting through a reference keeps the root's refusal.
  EXPECT_EQ(outer->DeleteMember(ctx, u"x"), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"メンバの削除は禁止されています");
  ctx->ClearException();
  for (KSObject* o : {outer, two, one, five}) ctx->ReleaseObject(o);
}

TEST_F(ReferenceTest, NothingReadsAsUndefinedForAReferenceAndNullForAPointer) {
  KSObject* reference = ctx->NewReference(nullptr);
  KSObject* pointer = ctx->NewPointer(nullptr, nullptr);
  EXPECT_EQ(ObjectText(reference), u"undefined");
  EXPECT_EQ(ObjectText(pointer), u"null");
  // 77 is a marker: a failed conversion must leave the caller's variable as it was.
  int64_t value = 77;
  EXPECT_FALSE(reference->AsInteger(value));
  EXPECT_EQ(value, 77);  // not written
  EXPECT_FALSE(reference->AsBoolean());
  // Null here is a plain result without an exception, so a caller cannot take a null return as
  // proof that something was raised.
  EXPECT_EQ(reference->OpAdd(ctx, pointer), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_TRUE(reference->Equals(nullptr));
  EXPECT_TRUE(reference->Equals(pointer));
  KSObject* equal = pointer->OpEqual(ctx, reference);
  EXPECT_TRUE(equal->AsBoolean());
  TextSink sink;
  // The dump form puts an arrow before the target, unlike the plain text checked above.
  pointer->AppendText(&sink, 1, MSystem::SString());
  EXPECT_EQ(sink.Text(), u"--> null");
  for (KSObject* o : {equal, pointer, reference}) ctx->ReleaseObject(o);
}

TEST_F(ReferenceTest, AMemberReachedThroughAConstReferenceIsConst) {
  // object's first count goes to the reference below, so the test does not release it by name;
  // member is released because CreateMember returned a count of its own.
  auto* object = new KSGenericObject(nullptr, kKindGenericObject, 0);
  KSObject* member = object->CreateMember(ctx, u"m", ctx->NewInteger(1, kIntegerInt64));
  member->SetAttributes(kAccessProtected);
  KSObject* reference = ctx->NewReference(object);
  reference->SetAttributes(kAttributeConst);
  KSObject* seen = reference->GetMember(ctx, u"m");
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen, member);
  EXPECT_EQ(seen->GetObject(), member);
  // The wrapper joins both sides: protected comes from the member, const from the reference it was
  // reached through.
  EXPECT_EQ(seen->GetAttributes(), static_cast<uint32_t>(kAccessProtected | kAttributeConst));
  ctx->ReleaseObject(seen);
  reference->SetAttributes(0);
  seen = reference->GetMember(ctx, u"m");
  // Without the const attribute no wrapper is needed and the member itself comes back, counted
  // once more. That is why seen and member are both released although they are one object.
  EXPECT_EQ(seen, member);
  for (KSObject* o : {seen, member, reference}) ctx->ReleaseObject(o);
}

TEST_F(ReferenceTest, ATypedPointerTakesDerivedInstancesOnly) {
  auto* a = new KSClass(ctx->GetClassClass(), u"A", 0);
  auto* derived = new KSClass(ctx->GetClassClass(), u"D", 0);
  auto* b = new KSClass(ctx->GetClassClass(), u"B", 0);
  a->Initialize(ctx);
  derived->SetBaseClass(ctx, a);
  derived->Initialize(ctx);
  b->Initialize(ctx);
  KSObject* pointer = a->NewNullValue(ctx);
  KSObject* good = derived->NewInstance(ctx, nullptr);
  KSObject* bad = b->NewInstance(ctx, nullptr);
  KSObject* result = pointer->OpAssign(ctx, good);
  // Assignment answers the pointer itself with an added count, so result is released separately
  // while pointer stays in use.
  EXPECT_EQ(result, pointer);
  EXPECT_EQ(pointer->GetObject(), good);
  ctx->ReleaseObject(result);
  // B is not derived from A, so the assignment is refused before the old target is let go.
  EXPECT_EQ(pointer->OpAssign(ctx, bad), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"B から A へ型変換できません");
  EXPECT_EQ(pointer->GetObject(), good);  // unchanged
  ctx->ClearException();
  // A reference to nothing makes it null.
  KSObject* nothing = ctx->NewReference(nullptr);
  ctx->ReleaseObject(pointer->OpAssign(ctx, nothing));
  EXPECT_EQ(pointer->GetObject(), nullptr);
  // Emptying the pointer drops its target but keeps its type.
  EXPECT_EQ(pointer->GetObjectClass(), a);
  for (KSObject* o : {nothing, pointer, good, bad}) ctx->ReleaseObject(o);
  for (KSClass* c : {derived, a, b}) c->ClearMembers();
  for (KSClass* c : {derived, a, b}) ctx->ReleaseObject(c);
}

TEST_F(ReferenceTest, PointerCloneSharesTheTargetAndDuplicateCopiesIt) {
  KSObject* pointer = ctx->NewPointer(ctx->NewInteger(4, kIntegerInt64), nullptr);
  KSObject* clone = pointer->Clone(ctx);
  KSObject* duplicate = pointer->Duplicate(ctx);
  // Clone is compared by address and so is the duplicate; the duplicate also needs the text check,
  // since a different address alone would not show that the value 4 was copied.
  EXPECT_EQ(clone->GetObject(), pointer->GetObject());
  EXPECT_NE(duplicate->GetObject(), pointer->GetObject());
  EXPECT_EQ(ObjectText(duplicate), u"4");
  for (KSObject* o : {pointer, clone, duplicate}) ctx->ReleaseObject(o);
}

TEST_F(ReferenceTest, TheDumpOfTwoObjectsThatReferToEachOtherEnds) {
  auto* first = new KSGenericObject(nullptr, kKindGenericObject, 0);
  auto* second = new KSGenericObject(nullptr, kKindGenericObject, 0);
  ctx->ReleaseObject(first->CreateMember(ctx, u"next", ctx->NewReference(KSObject::AddRef(second))));
  ctx->ReleaseObject(second->CreateMember(ctx, u"next", ctx->NewReference(KSObject::AddRef(first))));
  TextSink sink;
  first->AppendText(&sink, 3, MSystem::SString());
  std::u16string text = sink.Text();
  char address[32];
  // The pattern repeats the dump's address form, upper-case hexadecimal padded to eight digits, so
  // that the second object can be found by its own address.
  std::snprintf(address, sizeof address, "(#%08llX)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(second)));
  std::u16string wide(address, address + std::char_traits<char>::length(address));
  EXPECT_NE(text.find(u"next =  : --> "), std::u16string::npos);
  EXPECT_NE(text.find(wide), std::u16string::npos) << std::string(address);
  // Break the cycle before releasing.
  ctx->ReleaseObject(first->DeleteMember(ctx, u"next"));
  // With first's member gone, second still holds a count on first through its own member.
  // Releasing second below gives that one back; with the cycle whole, neither count would reach
  // zero.
  ctx->ReleaseObject(first);
  ctx->ReleaseObject(second);
}

TEST(AddressText, PrintsEveryDigitAndAtLeastEight) {
  const struct {
    uintptr_t address;
    const char16_t* text;
  } rows[] = {
      {0, u"00000000"},
      {0xABC, u"00000ABC"},
      {0x12345678, u"12345678"},
      {0x7FC6D51D0810, u"7FC6D51D0810"},
      {~uintptr_t{0}, u"FFFFFFFFFFFFFFFF"},
  };
  for (const auto& row : rows) {
    // Starting from "#" shows that the address is appended to the text and does not replace it.
    // 0xABC is padded to 00000ABC, while a twelve-digit address keeps its full length.
    MSystem::SString text(u"#");
    AppendAddressText(text, reinterpret_cast<const void*>(row.address));
    EXPECT_EQ(kavren_test::Text(text), std::u16string(u"#") + row.text);
  }
}

TEST_F(ReferenceTest, PlaceholdersWithoutTheirObjectRefuseAssignment) {
  KSReferenceMember member(nullptr, u"x", nullptr);
  KSReferenceElement element(nullptr, 3, nullptr);
  KSObject* value = ctx->NewInteger(1, kIntegerInt64);
  EXPECT_EQ(member.OpAssign(ctx, value), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"null メンバへの代入を実行しようとしています");
  ctx->ClearException();
  EXPECT_EQ(element.OpAssign(ctx, value), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"null 要素への代入を実行しようとしています");
  ctx->ClearException();
  EXPECT_FALSE(member.AsBoolean());
  EXPECT_EQ(ObjectText(&element), u"undefined");
  KSObject* notEqual = member.OpNotEqual(ctx, value);
  EXPECT_TRUE(notEqual->AsBoolean());
  ctx->ReleaseObject(notEqual);
  // A count of 1 shows that neither the refused assignments nor the comparison kept hold of the
  // value.
  EXPECT_EQ(value->GetRefCount(), 1);
  ctx->ReleaseObject(value);
}

TEST_F(ReferenceTest, ReleaseObjectRefHandsOverAndResolves) {
  KSObject* target = ctx->NewString(u"t");
  {
    ReleaseObjectRef holder(ctx->NewReference(KSObject::AddRef(target)), ctx);
    ReleaseObjectRef resolved;
    ReleaseObjectRef::GetObjectRef(holder, resolved);
    EXPECT_EQ(resolved.Get(), target);
    EXPECT_EQ(resolved.GetContext(), ctx);
    // One count is the test's, one belongs to the reference inside holder, and one was added for
    // resolved. Resolving an empty holder gives the last back, leaving 2, and the end of the block
    // destroys holder and leaves 1.
    EXPECT_EQ(target->GetRefCount(), 3);
    ReleaseObjectRef empty(nullptr, ctx);
    ReleaseObjectRef::GetObjectRef(empty, resolved);
    EXPECT_EQ(resolved.Get(), nullptr);
    EXPECT_EQ(target->GetRefCount(), 2);
  }
  EXPECT_EQ(target->GetRefCount(), 1);
  ctx->ReleaseObject(target);
}

}  // namespace
