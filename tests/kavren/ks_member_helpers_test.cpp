// Native access to members that hold constants, texts, raw buffers and
// outside memory, and the removal of every member.
#include <gtest/gtest.h>

#include <string>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_generic_object.h"
#include "kavren_test_support.h"

namespace ks_member_helpers_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;

// Fixture for the native member helpers, which report by return value: 0 for done, 1 for refused.
// Each object a test makes is handed back through ReleaseObject before the test ends.
class MemberHelperTest : public MachineTest {
 protected:
  // A generic object (fixed members) and a dynamic one (HashMap).
  KSObject* NewGeneric() { return new KSGenericObject(ctx->GetObjectClass(), kKindGenericObject, 0); }
  KSObject* NewDynamic() { return ctx->CreateInstance(ctx->GetHashMapClass()); }
  // Gives the attribute word of the named member, or all bits set when the lookup gives none. The
  // closing ClearException drops whatever the lookup raised, so a later HasException check speaks
  // only of the helpers under test.
  uint32_t AttributesOf(KSObject* object, const char16_t* name) {
    KSObject* member = object->GetMember(ctx, name);
    uint32_t attributes = member ? member->GetAttributes() : 0xFFFFFFFF;
    ctx->ReleaseObject(member);
    ctx->ClearException();
    return attributes;
  }
};

TEST_F(MemberHelperTest, CreatedMembersCarryTheirAttributeWord) {
  for (KSObject* object : {NewGeneric(), NewDynamic()}) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ctx->CreateIntegerMember(object, u"K", 5, kAttributeConst), 0);
    EXPECT_EQ(ctx->CreateNumberMember(object, u"N", 0.5, 0), 0);
    EXPECT_EQ(ctx->CreateStringMember(object, u"S", u"text", 0), 0);
    EXPECT_EQ(AttributesOf(object, u"K") & kAttributeConst, kAttributeConst);
    EXPECT_EQ(AttributesOf(object, u"N") & kAttributeConst, 0u);
    // Starts as true so that the EXPECT_FALSE below proves the read itself wrote the flag.
    bool failed = true;
    EXPECT_EQ(ctx->GetIntegerMember(object, u"K", 0, &failed), 5);
    EXPECT_FALSE(failed);
    MSystem::SString text;
    EXPECT_EQ(kavren_test::Text(ctx->GetStringMember(text, object, u"S", nullptr, &failed)), u"text");
    KSObject* member = object->GetMember(ctx, u"S");
    ASSERT_NE(member, nullptr);
    // GetMember hands out the holder, not the text inside it, hence the pointer kind; the holder
    // is a reference of its own to release.
    EXPECT_EQ(member->GetKind(), kKindPointer);
    ctx->ReleaseObject(member);
    EXPECT_FALSE(ctx->HasException());
    ctx->ReleaseObject(object);
  }
  // A generic object refuses a second member of one name: 1, nothing left pending.
  KSObject* generic = NewGeneric();
  EXPECT_EQ(ctx->CreateIntegerMember(generic, u"K", 5, kAttributeConst), 0);
  EXPECT_EQ(ctx->CreateIntegerMember(generic, u"K", 6, kAttributeConst), 1);
  EXPECT_FALSE(ctx->HasException());
  // The refused create left the first value, 5 and not 6, in place. The failure flag is optional
  // here: null is accepted.
  EXPECT_EQ(ctx->GetIntegerMember(generic, u"K", 0, nullptr), 5);
  EXPECT_EQ(ctx->CreateIntegerMember(nullptr, u"K", 5, 0), 1);
  ctx->ReleaseObject(generic);
}

TEST_F(MemberHelperTest, BufferMembers) {
  KSObject* object = NewDynamic();
  auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(48));
  // The view starts 16 bytes into the 48, so 48 - 16 = 32 bytes lie behind it: a request for 64
  // gives null, one for 32 gives the address at offset 16.
  KSObject* pointer = ctx->NewTypedArrayPointer(buffer, kElementUint8, 16, -1);
  ctx->ReleaseObject(object->SetMember(ctx, u"bytes", pointer));
  ASSERT_FALSE(ctx->HasException());
  EXPECT_EQ(ctx->GetBufferMember(object, u"bytes", 64), nullptr);
  EXPECT_EQ(ctx->GetBufferMember(object, u"bytes", 32), buffer->GetMemory() + 16);
  EXPECT_EQ(ctx->GetBufferMember(object, u"missing", 0), nullptr);
  EXPECT_FALSE(ctx->HasException());

  // The index list is a Uint32Pointer over the caller's memory.
  uint32_t indexes[3] = {7, 8, 0xFFFFFFFF};
  EXPECT_EQ(ctx->SetIndexListMember(object, reinterpret_cast<uint8_t*>(indexes), sizeof indexes), 0);
  KSObject* list = object->GetMember(ctx, u"pIndexedList");
  ASSERT_NE(list, nullptr);
  // Elements are read unsigned into 64 bits: 0xFFFFFFFF comes back as 4294967295, not -1.
  EXPECT_EQ(ctx->GetIntegerElement(list->GetObject(), 2, 0, nullptr), 4294967295LL);
  EXPECT_EQ(ctx->SetIntegerElement(list->GetObject(), 0, 9), 0);
  EXPECT_EQ(indexes[0], 9u);
  // Twelve bytes make three elements, so index 3 is one past the end: the write is refused with 1
  // and raises nothing.
  EXPECT_EQ(ctx->SetIntegerElement(list->GetObject(), 3, 9), 1);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ctx->GetBufferMember(object, u"pIndexedList", 12), reinterpret_cast<uint8_t*>(indexes));
  ctx->ReleaseObject(list);
  ctx->ReleaseObject(object);
}

TEST_F(MemberHelperTest, DeleteAllMembersEmptiesTheObject) {
  for (KSObject* object : {NewGeneric(), NewDynamic()}) {
    ASSERT_NE(object, nullptr);
    // The count is taken first, so the check of the three additions doesn't depend on a new object
    // being empty. After the deletion the count must be 0, not this earlier value.
    const int64_t before = object->GetElementCount();
    for (const char16_t* name : {u"a", u"b", u"c"}) EXPECT_EQ(ctx->CreateIntegerMember(object, name, 1, 0), 0);
    EXPECT_EQ(object->GetElementCount(), before + 3);
    EXPECT_EQ(ctx->DeleteAllMembers(object), 0);
    EXPECT_EQ(object->GetElementCount(), 0);
    EXPECT_FALSE(ctx->HasException());
    ctx->ReleaseObject(object);
  }
}

}  // namespace
