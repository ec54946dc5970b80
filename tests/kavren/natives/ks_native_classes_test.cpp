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

int32_t NonArrayClassCount(KSVirtualMachine* machine) {
  int32_t count = 0;
  for (int32_t k = 0; k < machine->GetClassCount(); ++k) {
    const MSystem::SString& name = machine->GetClassAt(k)->GetName();
    if (name.GetLength() < 2 || name.GetString()[name.GetLength() - 1] != u']') ++count;
  }
  return count;
}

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
    const int32_t plainBefore = NonArrayClassCount(bare);
    int32_t expected = 0;
    for (size_t i = 0; i < count; ++i) {
      if (rows[i].step != step) continue;
      EXPECT_EQ(bare->FindClass(rows[i].name), nullptr) << i;
      ++expected;
    }
    auto* context = new KSContext(bare, nullptr);
    GetClassRegistrar(KSRegistrarStep(step))(bare, context->GetClassClass());
    bare->InitializePendingClasses();
    // Array classes a member's type text names ("File[]") come with their
    // element class; every other new class is one of the step's rows.
    EXPECT_EQ(NonArrayClassCount(bare) - plainBefore, expected) << step;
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
