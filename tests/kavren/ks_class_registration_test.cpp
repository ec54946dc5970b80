/*
 * Checks which built-in classes a machine registers for a given mask, and at which numbered step
 * each class is registered and has its members defined. Tests install process-wide hooks or a
 * render device provider that create StepProbeClass objects, and Initialize then runs them. Each
 * probe writes the step of its construction and of its definition into a shared static log, which
 * the tests read afterwards. HookGuard clears the hooks before a test and puts the former ones
 * back after it, while the fixture resets the log and owns the machine.
 */
#include "kavren/ks_class_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_virtual_machine.h"
#include "support/heap_balance.h"
#include "system/s_string.h"


namespace ks_class_registration_test {
using namespace Kavren;

// A class that records the machine's step when its members are defined and
// whether the classes it expects from earlier groups were defined by then.
class StepProbeClass : public KSClass {
 public:
  // m_nRecord takes the log's size before the push in the body, so it is the index of this probe's
  // own record. An index stays valid when the vector grows, but not after a clear, so the log may
  // be cleared only when no living probe is still to be defined.
  StepProbeClass(KSClass* cls, const char16_t* name, KSVirtualMachine* vm, std::vector<const char16_t*> earlier)
      : KSClass(cls, name, 0), m_pMachine(vm), m_earlier(std::move(earlier)), m_nRecord(s_log.size()) {
    s_log.push_back({name, vm->GetInitializationStep()});
  }
  ~StepProbeClass() override { ++s_destroyed; }
  void DefineMembers(KSContext* context) override {
    KSClass::DefineMembers(context);
    Record& record = s_log[m_nRecord];
    // Counting the calls, and not just setting a flag, lets the tests catch a class that is
    // defined twice.
    ++record.defines;
    record.step = m_pMachine->GetInitializationStep();
    // The lookup happens at the moment of definition. One class that is absent or still undefined
    // turns the flag to false, and nothing sets it back.
    for (const char16_t* name : m_earlier) {
      KSClass* cls = m_pMachine->FindClass(name);
      if (!cls || !cls->IsDefined()) record.earlierDefined = false;
    }
  }
  struct Record {
    std::u16string name;
    int32_t registeredAt = 0;
    int32_t step = 0;
    int defines = 0;
    bool earlierDefined = true;
  };
  static inline std::vector<Record> s_log;
  static inline int s_destroyed = 0;

 private:
  KSVirtualMachine* m_pMachine;
  std::vector<const char16_t*> m_earlier;
  size_t m_nRecord;
};

void RegisterProbe(KSVirtualMachine* vm, KSClass* classClass, const char16_t* name,
                   std::vector<const char16_t*> earlier) {
  // The new probe is handed to the machine and no reference to it is kept or released here.
  vm->RegisterClass(new StepProbeClass(classClass, name, vm, std::move(earlier)), 0);
}

// Restores every hook and the provider when the test ends (they are
// process-wide).
class HookGuard {
 public:
  HookGuard() {
    // Setting a hook returns the one it replaces, so this single call both saves the old hook and
    // leaves the step empty for the test.
    for (int32_t i = 0; i < kRegistrarStepCount; ++i) m_saved[i] = SetClassRegistrar(KSRegistrarStep(i), nullptr);
    m_provider = SetRenderDeviceProvider(nullptr);
  }
  ~HookGuard() {
    for (int32_t i = 0; i < kRegistrarStepCount; ++i) SetClassRegistrar(KSRegistrarStep(i), m_saved[i]);
    SetRenderDeviceProvider(m_provider);
  }

 private:
  KSClassRegistrar m_saved[kRegistrarStepCount];
  KSRenderDeviceProvider m_provider;
};

class ClassRegistration : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    StepProbeClass::s_log.clear();
    StepProbeClass::s_destroyed = 0;
    vm = new KSVirtualMachine;
  }
  // Undoes SetUp in reverse: the machine is emptied and released, and the log cleared, before the
  // base fixture's own TearDown runs.
  void TearDown() override {
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    StepProbeClass::s_log.clear();
    HeapBalancedTest::TearDown();
  }
  // A null class and a class without documentation both give an empty string, so a test that must
  // tell them apart checks the class first.
  static std::u16string Doc(KSClass* cls) {
    auto* text = static_cast<const MSystem::SString*>(cls ? cls->GetDocumentation() : nullptr);
    return text ? std::u16string(text->GetString()) : std::u16string();
  }
  // Empty slots in the class table are passed over. The result is -1 when no class has the name.
  int32_t TableIndex(const char16_t* name) {
    for (int32_t i = 0; i < vm->GetClassCount(); ++i)
      if (KSClass* cls = vm->GetClassAt(i); cls && cls->GetName() == name) return i;
    return -1;
  }

  // Built before SetUp and destroyed after TearDown, so the former hooks return only once the
  // test's machine has been released.
  HookGuard hooks;
  KSVirtualMachine* vm = nullptr;
};

TEST_F(ClassRegistration, MaskZeroGivesTheCoreAndTheExceptionsWithCoreDescriptionsOnly) {
  vm->Initialize(0);
  // The first four characters are enough to tell these six names apart in a failure message, and
  // each name is at least that long.
  for (const char16_t* name : {u"Console", u"Thread", u"StringParser", u"System", u"UsageMatcher", u"RenderDevice"})
    EXPECT_EQ(vm->FindClass(name), nullptr) << std::string(name, name + 4);
  KSClass* exception = vm->FindClass(u"Exception");
  const char16_t* exceptions[] = {
      u"ArrayIndexOutOfBoundsException", u"IndexOutOfBoundsException", u"NullPointerException",
      u"FileNotFoundException",          u"IOException",               u"IllegalArgumentException",
      u"IllegalMonitorStateException",
  };
  for (const char16_t* name : exceptions) {
    KSClass* cls = vm->FindClass(name);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetBaseClass(), exception);
    EXPECT_TRUE(cls->IsDefined());
    EXPECT_EQ(vm->GetExceptionClass(name), cls);  // a taken name gives the class in place
  }
  EXPECT_EQ(Doc(vm->FindClass(u"Object")), u"　すべてのクラスの基底クラスです。");
  EXPECT_EQ(Doc(exception),
            u"　Exception は標準的な例外の基底クラスです。\n"
            u"　構築関数に渡した文字列は、(String）キャストか、toString 関数で取り出すことが出来ます。");
  EXPECT_EQ(Doc(vm->FindClass(u"Integer")), u"　Integer クラスは64ビット整数オブジェクトを実装します。");
  // Only registered classes carry a text; every text's lines begin with
  // an ideographic space.
  int attached = 0;
  // The table ends with a row whose name is null. Rows for classes this mask did not register are
  // skipped, so the count covers only texts that were really attached.
  for (const KSClassDescription* row = GetClassDescriptions(); row->name; ++row) {
    KSClass* cls = vm->FindClass(row->name);
    if (!cls) continue;
    ++attached;
    std::u16string text = Doc(cls);
    ASSERT_FALSE(text.empty());
    // Starts at index 0 and then moves to the character after each LF. The comparison adds 1 only
    // when an LF was found, so npos stays npos and ends the loop.
    for (size_t at = 0; at != std::u16string::npos; at = text.find(u'\n', at), at += at != std::u16string::npos)
      EXPECT_EQ(text[at], u'\u3000');
  }
  EXPECT_EQ(attached, 11);  // Object ... Exception and NativeObject
  // The class exists under this mask, as checked above, so the empty text here means it has no
  // description.
  EXPECT_EQ(Doc(vm->FindClass(u"IOException")), u"");
}

TEST_F(ClassRegistration, DescriptionTableHasEightyTwoRowsWithWellFormedTexts) {
  int rows = 0;
  for (const KSClassDescription* row = GetClassDescriptions(); row->name; ++row) {
    ++rows;
    std::u16string text = row->text;
    ASSERT_FALSE(text.empty());
    int lines = 1;
    EXPECT_EQ(text[0], u'\u3000');
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == u'\n') {
        ++lines;
        // A text must not end in an LF, since the next line has to begin with its ideographic
        // space. The fatal check stops before a character past the end is compared.
        ASSERT_LT(i + 1, text.size());
        EXPECT_EQ(text[i + 1], u'\u3000');
      }
    EXPECT_LE(lines, 4);
  }
  EXPECT_EQ(rows, 82);
  // Index 11 is the twelfth row, which ties the test to the order of the table as well as to its
  // size.
  EXPECT_EQ(std::u16string(GetClassDescriptions()[11].text), u"　Thread はスレッドを提供します。");
}

TEST_F(ClassRegistration, LowGroupsWithoutHooksGiveTheCoreMembersDefinedAndDescribed) {
  SetClassRegistrar(kRegistrarSystem, [](KSVirtualMachine* machine, KSClass* classClass) {
    RegisterProbe(machine, classClass, u"ProbeAfterDate", {u"Date", u"StringParser"});
  });
  vm->Initialize(0x07);
  for (const char16_t* name : {u"System", u"Console", u"Math", u"Date", u"StringParser", u"UsageMatcher"}) {
    KSClass* cls = vm->FindClass(name);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->IsDefined());
    EXPECT_FALSE(Doc(cls).empty());
  }
  EXPECT_EQ(vm->FindClass(u"Thread"), nullptr);  // the hook's, and it registered none
  ASSERT_EQ(StepProbeClass::s_log.size(), 1u);
  // The hook runs at step 10 but the probe's members are defined only at step 12, and by then Date
  // and StringParser are defined.
  EXPECT_EQ(StepProbeClass::s_log[0].registeredAt, 10);
  EXPECT_EQ(StepProbeClass::s_log[0].step, 12);
  EXPECT_EQ(StepProbeClass::s_log[0].defines, 1);
  EXPECT_TRUE(StepProbeClass::s_log[0].earlierDefined);
  EXPECT_GT(TableIndex(u"ProbeAfterDate"), -1);
  // The step counter returns to 0 once Initialize is done.
  EXPECT_EQ(vm->GetInitializationStep(), 0);

  // Again after a reset, and again without one: each time a whole machine.
  vm->Reset();
  // Reset empties the machine but not the hook, which is process-wide, so the probe is registered
  // afresh.
  vm->Initialize(0x07);
  EXPECT_NE(vm->FindClass(u"Console"), nullptr);
  EXPECT_TRUE(vm->FindClass(u"ProbeAfterDate")->IsDefined());
  vm->Initialize(0x07);
  EXPECT_TRUE(vm->FindClass(u"Math")->IsDefined());
  // The log was not cleared in between, so it holds one record for each of the three Initialize
  // calls, each defined exactly once.
  EXPECT_EQ(StepProbeClass::s_log.size(), 3u);
  for (const auto& record : StepProbeClass::s_log) EXPECT_EQ(record.defines, 1);
}

TEST_F(ClassRegistration, HookClassesAreDefinedAtTheNextSettleAfterEarlierGroups) {
  SetClassRegistrar(kRegistrarGraphics, [](KSVirtualMachine* m, KSClass* c) {
    RegisterProbe(m, c, u"P15", {u"StringParser", u"Console"});
  });
  SetClassRegistrar(kRegistrarMedia, [](KSVirtualMachine* m, KSClass* c) {
    RegisterProbe(m, c, u"P16", {u"StringParser", u"Console"});
  });
  SetClassRegistrar(kRegistrar3D, [](KSVirtualMachine* m, KSClass* c) { RegisterProbe(m, c, u"P18", {u"P15", u"P16"}); });
  SetClassRegistrar(kRegistrarSpriteParts,
                    [](KSVirtualMachine* m, KSClass* c) { RegisterProbe(m, c, u"P20", {u"P15", u"P16"}); });
  SetClassRegistrar(kRegistrarForms, [](KSVirtualMachine* m, KSClass* c) { RegisterProbe(m, c, u"P22", {u"P18", u"P20"}); });
  SetClassRegistrar(kRegistrarScenes, [](KSVirtualMachine* m, KSClass* c) { RegisterProbe(m, c, u"P24", {u"P22"}); });
  // -1 has every bit set, so it selects all groups.
  vm->Initialize(-1);
  ASSERT_EQ(StepProbeClass::s_log.size(), 6u);
  for (const char16_t* name : {u"P15", u"P16", u"P18", u"P20", u"P22", u"P24"}) {
    KSClass* cls = vm->FindClass(name);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->IsDefined());
  }
  // Read the two arrays in pairs: the classes of steps 15 and 16 are defined together at 17, those
  // of 18 and 20 at 21, that of 22 at 23 and that of 24 at 25. Each probe names only classes from
  // an earlier settle, so earlierDefined must hold.
  const int32_t registered[] = {15, 16, 18, 20, 22, 24};
  const int32_t defined[] = {17, 17, 21, 21, 23, 25};
  for (size_t i = 0; i < 6; ++i) {
    const auto& record = StepProbeClass::s_log[i];
    EXPECT_EQ(record.registeredAt, registered[i]);
    EXPECT_EQ(record.step, defined[i]);
    EXPECT_EQ(record.defines, 1);
    EXPECT_TRUE(record.earlierDefined);
  }
}

TEST_F(ClassRegistration, HooksOfUnselectedGroupsDoNotRun) {
  // Every step gets a hook, so a log with a single record proves that the other hooks stayed idle.
  for (int32_t i = 0; i < kRegistrarStepCount; ++i)
    SetClassRegistrar(KSRegistrarStep(i), [](KSVirtualMachine* m, KSClass* c) { RegisterProbe(m, c, u"Any", {}); });
  // 0x10 without 0x20 or 0x40: only the graphics hook; bits beyond 0x80
  // select nothing.
  vm->Initialize(0x10 | 0x7fff0000);
  ASSERT_EQ(StepProbeClass::s_log.size(), 1u);
  EXPECT_EQ(StepProbeClass::s_log[0].registeredAt, 15);
  // Steps just past the end and just before the start are both out of range, and setting or
  // reading a hook there gives null.
  EXPECT_EQ(SetClassRegistrar(KSRegistrarStep(kRegistrarStepCount), nullptr), nullptr);
  EXPECT_EQ(GetClassRegistrar(KSRegistrarStep(-1)), nullptr);
}

// Unlike RegisterProbe, this only creates the class and returns it, so whether it enters the class
// table is up to the machine.
KSClass* ProvideRenderDevice(KSVirtualMachine* vm, KSClass* classClass) {
  return new StepProbeClass(classClass, u"RenderDevice", vm, {});
}

TEST_F(ClassRegistration, RenderDeviceFollowsTheTextAnd3DGroups) {
  SetRenderDeviceProvider(ProvideRenderDevice);
  struct Case {
    int32_t mask;
    bool inTable;
    int32_t definedAt;  // 0: never defined
  };
  // Mask 0x02 makes the class findable by name. Mask 0x30 has it defined at the same step but
  // keeps it out of the table. With 0x10 or 0 it is created and then dropped.
  const Case cases[] = {{0x02, true, 21}, {0x30, false, 21}, {0x10, false, 0}, {0, false, 0}, {-1, true, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    StepProbeClass::s_log.clear();
    StepProbeClass::s_destroyed = 0;
    vm->Initialize(c.mask);
    ASSERT_EQ(StepProbeClass::s_log.size(), 1u);
    // The provider is asked at step 8 whatever the mask is. A probe that is never defined keeps
    // step 0, which matches definedAt in those rows.
    EXPECT_EQ(StepProbeClass::s_log[0].registeredAt, 8);
    EXPECT_EQ(StepProbeClass::s_log[0].step, c.definedAt);
    EXPECT_EQ(StepProbeClass::s_log[0].defines, c.definedAt ? 1 : 0);
    EXPECT_EQ(vm->FindClass(u"RenderDevice") != nullptr, c.inTable);
    // Unused, it is gone at once; taken, it lives until the reset.
    EXPECT_EQ(StepProbeClass::s_destroyed, c.definedAt ? 0 : 1);
    if (c.inTable) { EXPECT_EQ(Doc(vm->FindClass(u"RenderDevice")), u"　RenderDevice は描画デバイスを表現します。"); }
    vm->Reset();
    // After the reset the count is 1 in every case: a class that was dropped early is not
    // destroyed again, and one that was taken is gone now.
    EXPECT_EQ(StepProbeClass::s_destroyed, 1);
  }
}

}  // namespace
