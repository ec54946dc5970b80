#include "kavren/natives/ks_native_classes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "natives_test_support.h"
#include "support/debug_capture.h"
#include "support/utf8.h"


namespace ks_native_classes_test {
using namespace Kavren;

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

// Every declaration of every group parses on every machine, whichever groups
// it was made with: a type of a group the machine lacks ("InputStream"
// without the files) is declared untyped, never read as a parameter name
// (the other reports of results naming absent classes are the machine's
// own).
TEST(NativeGroupMasks, EveryMachineParsesEveryParameterList) {
  const int32_t masks[] = {0x10, 0x30, 0x50, 0x70, 0x18, 0x12, 0xF0, 0xFE, 0x11, -1};
  InstallNativeClasses();
  for (int32_t mask : masks) {
    DebugCapture capture;
    auto* machine = new KSVirtualMachine;
    machine->Initialize(mask);
    auto* context = new KSContext(machine, nullptr);
    if (mask == 0x10) {
      // The stream forms are declared: an object that is no stream is
      // their null argument.
      EXPECT_EQ(kavren_test::RunScript(context, u"return new Image().readImage(new Object());"),
                u"!Image.readImage の引数が null です");
      EXPECT_EQ(kavren_test::RunScript(context, u"return new Image().writeImage(new Object());"),
                u"!Image.writeImage の引数が null です");
      // The image benchmark's set-up on such a machine.
      EXPECT_EQ(kavren_test::RunScript(context, u"var i = new Image(); i.createImage(8, 4, Image.formatARGB); "
                                                u"i.fillImage(0x40404040); i.halfBlendImage(i); return i.getImageSize().w;"),
                u"8");
    }
    // A parameter type read as a name, a device member dropped for its
    // result of the 3D group.
    for (const char8_t* text : {u8"引数が ',' で区切られていません", u8"CustomShader クラスは未定義です"})
      EXPECT_EQ(capture.Text().find(U8(text)), std::string::npos) << std::hex << mask << "\n" << capture.Text();
    delete context;
    machine->Reset();
    KSObject::ReleaseWithoutContext(machine);
  }
}

}  // namespace
