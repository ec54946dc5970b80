#include "kavren/natives/ks_native_classes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "natives_test_support.h"

using namespace Kavren;

namespace {

class AllGroups : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
};

TEST_F(AllGroups, InstallingTwiceRegistersEachClassOnceInItsStep) {
  KSClassRegistrar first[kRegistrarStepCount];
  for (int32_t i = 0; i < kRegistrarStepCount; ++i) {
    first[i] = GetClassRegistrar(KSRegistrarStep(i));
    EXPECT_NE(first[i], nullptr) << i;
  }
  InstallNativeClasses();
  for (int32_t i = 0; i < kRegistrarStepCount; ++i) EXPECT_EQ(GetClassRegistrar(KSRegistrarStep(i)), first[i]) << i;

  size_t count = 0;
  const KSNativeClassRow* rows = GetNativeClassRows(count);
  ASSERT_GT(count, 0u);
  std::map<std::u16string, int> seen;
  for (int32_t i = 0; i < vm->GetClassCount(); ++i) {
    KSClass* cls = vm->GetClassAt(i);
    if (cls) ++seen[std::u16string(cls->GetName().GetString())];
  }
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(seen[rows[i].name], 1) << i;
    KSClass* cls = vm->FindClass(rows[i].name);
    ASSERT_NE(cls, nullptr) << i;
    EXPECT_TRUE(cls->IsDefined()) << i;
  }

  // Each step's hook registers exactly its own rows: run alone on a
  // machine of the core classes, it adds those and nothing else.
  for (int32_t step = 0; step < kRegistrarStepCount; ++step) {
    auto* bare = new KSVirtualMachine;
    bare->Initialize(0);
    const int32_t before = bare->GetClassCount();
    int32_t expected = 0;
    for (size_t i = 0; i < count; ++i) {
      if (rows[i].step != step) continue;
      EXPECT_EQ(bare->FindClass(rows[i].name), nullptr) << i;
      ++expected;
    }
    auto* context = new KSContext(bare, nullptr);
    GetClassRegistrar(KSRegistrarStep(step))(bare, context->GetClassClass());
    bare->InitializePendingClasses();
    // Array classes ("int[]") that the members' type texts make are the
    // core's, not rows of the step.
    int32_t added = 0;
    for (int32_t k = before; k < bare->GetClassCount(); ++k) {
      const std::u16string name = kavren_test::Text(bare->GetClassAt(k)->GetName());
      if (name.size() < 2 || name.compare(name.size() - 2, 2, u"[]") != 0) ++added;
    }
    EXPECT_EQ(added, expected) << step;
    for (size_t i = 0; i < count; ++i) {
      if (rows[i].step == step) {
        EXPECT_NE(bare->FindClass(rows[i].name), nullptr) << i;
      }
    }
    delete context;
    bare->Reset();
    KSObject::ReleaseWithoutContext(bare);
  }
}

// Without the graphics bit no class of that step exists.
class CoreOnly : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01; }
};

TEST_F(CoreOnly, TheGraphicsStepNeedsItsGroupBit) {
  EXPECT_EQ(vm->FindClass(u"Point"), nullptr);
  EXPECT_EQ(vm->FindClass(u"RGBColor"), nullptr);
}

}  // namespace
