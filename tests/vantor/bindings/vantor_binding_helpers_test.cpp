// The small runtime helpers the bindings rely on: type-code predicates,
// and owned attachment of an engine object to a reference.
#include <gtest/gtest.h>

#include "tests/vantor/bindings/binding_test_engine.h"
#include "zsl/zsl_heap.h"

namespace BindingTest {
namespace vantor_binding_helpers_test {

// Each code is asked through the member and, where there is one, the static form, which must
// agree. A boolean does not count as an integer, floating types are neither integer nor unsigned,
// and the unknown code -1 answers false to everything.
TEST(BindingTypePredicates, FollowTheTypeCodes) {
  const struct {
    int32_t code;
    bool boolean, integer, isUnsigned;
  } codes[] = {
      {typeBoolean, true, false, false}, {typeInt8, false, true, false},   {typeUint8, false, true, true},
      {typeInt16, false, true, false},   {typeUint16, false, true, true},  {typeInt32, false, true, false},
      {typeUint32, false, true, true},   {typeInt64, false, true, false},  {typeUint64, false, true, true},
      {typeFloat, false, false, false},  {typeDouble, false, false, false}, {typeObject, false, false, false},
      {typeStructure, false, false, false}, {-1, false, false, false},
  };
  for (const auto& c : codes) {
    const LType type(c.code);
    EXPECT_EQ(type.IsBoolean(), c.boolean) << c.code;
    EXPECT_EQ(type.IsInteger(), c.integer) << c.code;
    EXPECT_EQ(LType::IsInteger(c.code), c.integer) << c.code;
    EXPECT_EQ(type.IsUnsigned(), c.isUnsigned) << c.code;
    EXPECT_EQ(LType::IsUnsigned(c.code), c.isUnsigned) << c.code;
  }
  // The access part is the low three bits: 7 stays 7, 8 has none of them set and gives 0, and the
  // static, const and native flags drop out.
  const struct {
    uint32_t modifiers, access;
  } words[] = {{0, 0}, {1, 1}, {7, 7}, {modifierStatic | 2, 2}, {modifierConst | modifierNative | 5, 5}, {8, 0}};
  for (const auto& w : words) EXPECT_EQ(LType(typeInt32, w.modifiers).GetAccessModifier(), w.access) << w.modifiers;
}

TEST(BindingReferenceOwned, AnOwnedObjectDiesWithItsLastReference) {
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  Count() = Counters();
  {
    std::shared_ptr<LReference> empty = MakeReference();
    EXPECT_EQ(empty->GetTarget(), nullptr);
    // Attaching null reports false and leaves the reference empty.
    EXPECT_FALSE(empty->AttachOwned(nullptr));
    EXPECT_EQ(empty->GetTarget(), nullptr);

    std::shared_ptr<LReference> owner = MakeReference();
    auto* probe = new Probe;
    ASSERT_TRUE(owner->AttachOwned(probe));
    EXPECT_EQ(owner->GetObjectAs<Probe>(), probe);
    // A live target asked for as the wrong class gives null, not a miscast pointer.
    EXPECT_EQ(owner->GetObjectAs<Other>(), nullptr);
    // A second reference to the holder keeps it after the first goes.
    std::shared_ptr<LReference> second = MakeReference(owner->GetTarget());
    owner.reset();
    EXPECT_EQ(Count().destroyed, 0);
    EXPECT_EQ(second->GetObjectAs<Probe>(), probe);
    // Attaching another owned object lets the first holder go.
    ASSERT_TRUE(second->AttachOwned(new Probe));
    EXPECT_EQ(Count().destroyed, 1);
  }
  // Leaving the block drops second and with it the other Probe, so the count goes from 1 to 2. The
  // heap is compared only now, when no reference is left.
  EXPECT_EQ(Count().destroyed, 2);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

TEST(BindingHandles, ScriptNumbersNameOnlyLiveObjectsOfTheirClass) {
  auto* shared = new Shared;
  const int64_t handle = Binding::HandleOf(shared);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Binding::HandleOf(nullptr), 0);
  // The whole 64-bit number has to match. Adding or subtracting 1 << 32 keeps the low 32 bits, so
  // a lookup that narrowed the number would wrongly accept those rows.
  const struct {
    int64_t number;
    bool resolves;
  } numbers[] = {
      {handle, true},
      {handle + (int64_t(1) << 32), false},  // the same low 32 bits
      {handle - (int64_t(1) << 32), false},
      {0, false},
      {-handle, false},
      {reinterpret_cast<intptr_t>(shared), false},  // an address is no handle
  };
  for (const auto& n : numbers) EXPECT_EQ(Binding::ResolveHandle<Shared>(n.number) != nullptr, n.resolves) << n.number;
  EXPECT_EQ(Binding::ResolveHandle<Probe>(handle), nullptr);
  delete shared;
  // The number that resolved before the deletion now gives null, so a script may keep a handle
  // longer than its object lives.
  EXPECT_EQ(Binding::ResolveHandle<Shared>(handle), nullptr);
}

}  // namespace
}  // namespace BindingTest
