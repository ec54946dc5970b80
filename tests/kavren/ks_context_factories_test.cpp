/*
 * Checks the objects a context makes: that each value is cut to its type, gets the right class,
 * and is set up afresh when it comes from a cache. Released values go into a cache for their kind
 * and are handed out again in last in, first out order, so several tests depend on the order of
 * their releases. Objects made here belong to the test until they are given back with
 * ReleaseObject or taken over by another object.
 */
#include <gtest/gtest.h>

#include "kavren/ks_context.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "kavren_test_support.h"


namespace ks_context_factories_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;

using Factories = MachineTest;

// The low bits are kept and read with the type's sign: 300 is 256 + 44 and gives 44, 0x18000 keeps
// 0x8000, which is -32768 as a signed 16-bit value, and a lone set bit reads as -1.
TEST_F(Factories, IntegersAreCutToTheirType) {
  const struct {
    int64_t value;
    int32_t type;
    const char16_t* text;
  } rows[] = {
      {300, kIntegerInt8, u"44"},
      {300, kIntegerUint8, u"44"},
      {-1, kIntegerUint16, u"65535"},
      {0x18000, kIntegerInt16, u"-32768"},
      {1, kIntegerBit, u"-1"},
      {2, kIntegerBit, u"0"},
      {-1, kIntegerUint32, u"4294967295"},
      {INT64_MIN, kIntegerInt64, u"-9223372036854775808"},
      {5, 99, u"5"},  // an index outside the table counts as 64-bit
  };
  for (const auto& row : rows) {
    KSObject* value = ctx->NewInteger(row.value, row.type);
    EXPECT_EQ(ObjectText(value), row.text) << row.value << " type " << row.type;
    // The class is the same for every width; the type only affects the value.
    EXPECT_EQ(value->GetClass(), ctx->GetIntegerClass());
    ctx->ReleaseObject(value);  // the next row takes it from the cache
  }
}

TEST_F(Factories, WithOptionBitZeroIntegersBecomeNumbers) {
  // The first argument holds bits to set and the second bits to clear. With bit 0 set, NewInteger
  // returns a KSNumber.
  ctx->ModifyOptions(1, 0);
  const struct {
    int64_t value;
    bool integerMode;
  } rows[] = {
      {5, true}, {2147483647, true}, {-2147483647, true}, {-2147483648LL, false}, {2147483648LL, false},
  };
  // Integer mode covers -2147483647 to 2147483647. The lowest 32-bit value, -2147483648, is
  // already kept as a double, and reading any of the rows as a double loses nothing.
  for (const auto& row : rows) {
    KSObject* value = ctx->NewInteger(row.value, kIntegerInt32);
    auto* number = ks_cast<KSNumber>(value);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->IsIntegerMode(), row.integerMode) << row.value;
    double real = 0;
    number->AsDouble(real);
    EXPECT_EQ(real, static_cast<double>(row.value));
    ctx->ReleaseObject(value);
  }
}

TEST_F(Factories, ValuesCarryTheirClassesAndComeBackFromTheCaches) {
  // Any non-zero argument would print as true only if it is normalised; 7 must not show through.
  KSObject* truth = ctx->NewBoolean(7);
  KSObject* half = ctx->NewNumber(0.5);
  KSObject* three = ctx->NewNumber(int32_t{3});
  KSObject* text = ctx->NewString(nullptr);
  EXPECT_EQ(truth->GetClass(), ctx->GetBooleanClass());
  EXPECT_EQ(ObjectText(truth), u"true");
  EXPECT_EQ(half->GetClass(), ctx->GetNumberClass());
  EXPECT_EQ(ObjectText(half), u"0.5");
  EXPECT_EQ(ObjectText(three), u"3");
  EXPECT_EQ(text->GetClass(), ctx->GetStringClass());
  EXPECT_EQ(ObjectText(text), u"");
  // half enters the number cache before three, so three lies on top and is the one the next
  // NewNumber returns. The string has a cache of its own and is not affected.
  for (KSObject* o : {truth, half, three, text}) ctx->ReleaseObject(o);
  KSObject* again = ctx->NewNumber(int32_t{-4});
  EXPECT_EQ(again, three);  // last in, first out
  EXPECT_EQ(ObjectText(again), u"-4");
  KSObject* word = ctx->NewString(u"w");
  EXPECT_EQ(word, text);
  EXPECT_EQ(ObjectText(word), u"w");
  ctx->ReleaseObject(again);
  ctx->ReleaseObject(word);
}

TEST_F(Factories, ANewNamespaceLinkRecordsItsAccessButARecycledOneDoesNot) {
  KSObject* scope = ctx->NewObject();
  KSObject* link = ctx->NewNamespace(scope, 2, nullptr);
  EXPECT_EQ(link->GetAttributes(), 2u);
  EXPECT_EQ(static_cast<KSNamespace*>(link)->GetWithObject(), scope);
  ctx->ReleaseObject(link);
  KSObject* recycled = ctx->NewNamespace(scope, 2, nullptr);
  EXPECT_EQ(recycled, link);
  // Only the access word is right on both paths. Code that reads the attributes of a recycled link
  // sees 0 instead of 2.
  EXPECT_EQ(recycled->GetAttributes(), 0u);
  EXPECT_EQ(static_cast<KSNamespace*>(recycled)->GetAccessWord(), 2u);
  // Outer scopes are taken over and released with the link.
  KSObject* chained = ctx->NewNamespace(nullptr, 0, recycled);
  ctx->ReleaseObject(chained);
  // With both links gone, what remains is the test's own reference.
  EXPECT_EQ(scope->GetRefCount(), 1);
  ctx->ReleaseObject(scope);
}

TEST_F(Factories, ARecycledScopeIsNoLongerReachedByEngineReferences) {
  KSObject* scope = ctx->NewObject();
  MSystem::SSyncReference engineReference(scope);
  // The object is cached here rather than deleted, but engine references must be cleared all the
  // same, or they would reach whatever the object is reused for.
  ctx->ReleaseObject(scope);
  EXPECT_EQ(ctx->GetCachedCount(kKindNamespace), 1);
  EXPECT_EQ(engineReference.GetTarget(), nullptr);
}

TEST_F(Factories, ExceptionsAreOfTheClassAsked) {
  KSObject* plain = ctx->NewException(u"m");
  EXPECT_EQ(plain->GetClass(), ctx->GetExceptionClass());
  EXPECT_EQ(ObjectText(plain), u"m");
  // An exception has no kind of its own; it is told apart by its class.
  EXPECT_EQ(plain->GetKind(), kKindGenericObject);
  KSClass* io = vm->FindClass(u"IOException");
  KSObject* named = ctx->NewException(u"n", u"IOException");
  EXPECT_EQ(named->GetClass(), io);
  KSObject* byClass = ctx->NewException(nullptr, io);
  EXPECT_EQ(ObjectText(byClass), u"");
  // The cast picks the overload that takes a class name, as a bare nullptr would also fit the
  // class pointer. A null name falls back to the general exception class.
  KSObject* fallback = ctx->NewException(u"f", static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(fallback->GetClass(), ctx->GetExceptionClass());
  for (KSObject* o : {plain, named, byClass, fallback}) ctx->ReleaseObject(o);
}

TEST_F(Factories, InstancesAndPointersByClassName) {
  KSObject* map = ctx->CreateInstance(ctx->GetHashMapClass());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetKind(), kKindDynamicObject);
  ctx->ReleaseObject(map);
  EXPECT_EQ(ctx->CreateInstance(nullptr), nullptr);

  KSObject* pointer = ctx->NewPointerByClassName(u"HashMap");
  ASSERT_NE(ks_cast<KSPointer>(pointer), nullptr);
  EXPECT_EQ(static_cast<KSPointer*>(pointer)->GetType(), ctx->GetHashMapClass());
  // The pointer comes with a new instance of the class, not just its type.
  EXPECT_EQ(pointer->GetObject()->GetClass(), ctx->GetHashMapClass());
  ctx->ReleaseObject(pointer);
  // An unknown name gives null and leaves an exception pending, which has to be cleared before the
  // context is used further.
  EXPECT_EQ(ctx->NewPointerByClassName(u"Nowhere"), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Nowhere クラスは未定義です");
  ctx->ClearException();
}

}  // namespace
