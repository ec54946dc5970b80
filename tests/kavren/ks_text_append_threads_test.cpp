// Compiled appends to a local whose text others may hold: two script
// threads at once taking the local's text from one shared member and
// putting it back, and a parser given the text. A text grown in place is
// one nobody else holds, so every text read elsewhere is whole and stays
// what it was, and the heap is as it was afterwards.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_string.h"
#include "kavren/ks_virtual_machine.h"
#include "ks_script_lookup.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace ks_text_append_threads_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using kavren_corpus::Ascii;

class TextAppendThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    // With the text classes' group (StringParser).
    kvm->Initialize(0x02);
    kvm->SetCompileEveryFunction(true);
    ks = new Kavren::KSContext(kvm, nullptr);
    vm = new ZCSMirel2::StandardVM;
  }
  void TearDown() override {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::StandardVM* vm = nullptr;
  uint32_t m_blocks = 0;
};

// Each pass appends twice and puts the text back in the member: the first
// append makes a new text while the member shares the old one, the second
// grows that new one in place. Both threads' results and the member's last text
// hold only the two threads' units, and each result ends with its own run.
TEST_F(TextAppendThreadsTest, TwoThreadsAppendingToLocalsTakenFromOneMemberKeepEveryTextWhole) {
  ASSERT_NE(kvm->CompileScript(ks,
                               u"class T {\n"
                               u"  static function box() { var b = new HashMap(); b.m = \"\"; return b; }\n"
                               u"  static function grow(Object box, String unit, int n) {\n"
                               u"    var s = box.m;\n"
                               u"    for (int i = 0; i < n; i++) {\n"
                               u"      s += unit;\n"
                               u"      s += unit;\n"
                               u"      box.m = s;\n"
                               u"    }\n"
                               u"    return s;\n"
                               u"  }\n"
                               u"}\n",
                               u"t.ks"),
            nullptr);
  ASSERT_FALSE(ks->HasException());
  kvm->AttachBytecodeMachine(vm);
  auto logger = std::make_unique<MSystem::SParserErrorLogger>();
  ASSERT_EQ(kvm->TranslateToModule(0, 0, logger.get()), 0);
  Kavren::KSClass* cls = kavren_lookup::ClassNamed(kvm, ks, u"T");
  KSFunctionObject* grow = kavren_lookup::MethodOf(ks, cls, u"grow");
  KSFunctionObject* make = kavren_lookup::MethodOf(ks, cls, u"box");
  ASSERT_NE(grow, nullptr);
  ASSERT_NE(make, nullptr);
  ASSERT_NE(grow->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  KSObject* box = ks->InvokeFunction(make, nullptr, nullptr, 0, 0, nullptr);
  ASSERT_NE(box, nullptr);

  constexpr int kRounds = 200;
  constexpr int kPasses = 20;
  auto* other = new Kavren::KSContext(kvm, nullptr);
  // Each result's fault, empty when it is whole.
  auto run = [&](Kavren::KSContext* context, char16_t unit, std::vector<std::string>& faults) {
    const char16_t text[2] = {unit, 0};
    for (int round = 0; round < kRounds; ++round) {
      KSObject* arguments[] = {KSObject::AddRef(box), context->NewString(text), context->NewInteger(kPasses, 5)};
      KSObject* result = context->InvokeFunction(grow, nullptr, arguments, 3, 0, nullptr);
      MSystem::SString value;
      std::string fault;
      if (!result || !result->ToString(value)) {
        fault = "no text: " + Ascii(kavren_lookup::PendingMessage(context));
      } else {
        const std::u16string units(value.GetString(), value.GetTextLength());
        if (units.size() < 2 * kPasses || units.find_first_not_of(u"ab") != std::u16string::npos ||
            units.substr(units.size() - 2 * kPasses) != std::u16string(2 * kPasses, unit))
          fault = Ascii(units);
      }
      faults.push_back(fault);
      context->ClearException();
      context->ReleaseObject(result);
      for (KSObject* a : arguments) context->ReleaseObject(a);
    }
  };
  const uint64_t inPlaceBefore = KavrenAppendsInPlaceForTests();
  std::vector<std::string> mine, theirs;
  std::thread second([&] { run(other, u'b', theirs); });
  run(ks, u'a', mine);
  second.join();
  delete other;
  EXPECT_EQ(mine, std::vector<std::string>(kRounds, ""));
  EXPECT_EQ(theirs, std::vector<std::string>(kRounds, ""));
  // The second append of every pass grew its text in place; the first one
  // only when the other thread had replaced the member meanwhile.
  const uint64_t inPlace = KavrenAppendsInPlaceForTests() - inPlaceBefore;
  EXPECT_GE(inPlace, uint64_t{2 * kRounds * kPasses});
  EXPECT_LE(inPlace, uint64_t{4 * kRounds * kPasses});
  MSystem::SString last;
  KSObject* member = box->GetMember(ks, u"m");
  ASSERT_NE(member, nullptr);
  ASSERT_TRUE(member->ToString(last));
  const std::u16string units(last.GetString(), last.GetTextLength());
  EXPECT_EQ(units.find_first_not_of(u"ab"), std::u16string::npos);
  EXPECT_GE(units.size(), size_t{2 * kPasses});
  ks->ReleaseObject(member);
  ks->ReleaseObject(box);
}


// A parser given the local's text holds it: the appends after make new
// texts and the parser reads what it was given; once it lets go, the local
// alone holds its text again and grows it in place. A text a callee grew
// and returned is the caller's alone and grows on in place. Interpreted
// and translated alike, three runs each.
TEST_F(TextAppendThreadsTest, ATextAParserHoldsIsNotGrownUnderItAndAReturnedOneGrowsOn) {
  ASSERT_NE(kvm->CompileScript(ks,
                               u"class T {\n"
                               u"  static function held(int n) {\n"
                               u"    var s = \"abc\"; var p = new StringParser(\"\"); p.attachString(s);\n"
                               u"    for (int i = 0; i < n; i++) s += \"x\";\n"
                               u"    return p.getLength() + \"|\" + p.getString() + \"|\" + s;\n"
                               u"  }\n"
                               u"  static function released(int n) {\n"
                               u"    var s = \"abc\"; var p = new StringParser(\"\"); p.attachString(s); p.releaseString();\n"
                               u"    for (int i = 0; i < n; i++) s += \"x\";\n"
                               u"    return p.getLength() + \"|\" + s;\n"
                               u"  }\n"
                               u"  static function made(int n) { var s = \"ab\"; for (int i = 0; i < n; i++) s += \"c\"; return s; }\n"
                               u"  static function caller(int n) { var s = T::made(n); s += \"z\"; return s + T::made(n); }\n"
                               u"}\n",
                               u"t.ks"),
            nullptr);
  ASSERT_FALSE(ks->HasException()) << Ascii(kavren_lookup::PendingMessage(ks));
  struct Row {
    const char16_t* name;
    const char* value;
    uint64_t inPlace;  // appends grown in place in a translated run
  };
  const Row rows[] = {{u"held", "s3|abc|abcxxx", 2},
                      {u"released", "s0|abcxxx", 3},
                      {u"made", "sabccc", 3},
                      {u"caller", "sabccczabccc", 7}};
  Kavren::KSClass* cls = kavren_lookup::ClassNamed(kvm, ks, u"T");
  auto run = [&](const Row& row, bool translated) {
    KSFunctionObject* fn = kavren_lookup::MethodOf(ks, cls, row.name);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->GetPrototype(0)->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode, translated);
    for (int r = 0; r < 3; ++r) {
      KSObject* arguments[] = {ks->NewInteger(3, 5)};
      const uint64_t before = KavrenAppendsInPlaceForTests();
      KSObject* result = ks->InvokeFunction(fn, nullptr, arguments, 1, 0, nullptr);
      EXPECT_EQ(kavren_corpus::Describe(result), row.value) << Ascii(kavren_lookup::PendingMessage(ks));
      if (translated) {
        EXPECT_EQ(KavrenAppendsInPlaceForTests() - before, row.inPlace) << Ascii(row.name);
      }
      ks->ClearException();
      ks->ReleaseObject(result);
      ks->ReleaseObject(arguments[0]);
    }
  };
  for (const Row& row : rows) run(row, false);
  kvm->AttachBytecodeMachine(vm);
  auto logger = std::make_unique<MSystem::SParserErrorLogger>();
  ASSERT_EQ(kvm->TranslateToModule(0, 0, logger.get()), 0);
  for (const Row& row : rows) run(row, true);
}

}  // namespace ks_text_append_threads_test
