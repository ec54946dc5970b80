// Two script threads at once joining numbers to a text taken from one
// shared member, growing the joined text in place and putting it back:
// every text read stays whole and the heap is as it was afterwards.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../ks_script_lookup.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace qlncs_kavren_join_threads_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using kavren_corpus::Ascii;

// Both threads run the compiled grow on one box, and each checks only what it can know: its own
// call's text must end with its own twelve passes. The head is whatever the member held when the
// call read it, so it may mix both threads' units.
TEST(JoinThreadsTest, TwoThreadsJoiningIntoOneMemberKeepEveryTextWhole) {
  // Taken before the first engine object exists, so the count at the end matches only if
  // everything made in the inner block is given back.
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    auto* kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    kvm->SetCompileEveryFunction(true);
    auto* ks = new Kavren::KSContext(kvm, nullptr);
    auto* vm = new ZCSMirel2::StandardVM;
    // Each call grows its own s from the member's current text, and the last store wins. A pass of
    // one thread can thus be lost from the member but never from that call's result. The text
    // carries over between rounds, up to 300 calls of 26 characters, 7800.
    ASSERT_NE(kvm->CompileScript(ks,
                                 u"class T {\n"
                                 u"  static function box() { var b = {}; b.m = \"\"; return b; }\n"
                                 u"  static function grow(Object box, String unit, int n) {\n"
                                 u"    String s = box.m;\n"
                                 u"    for (int i = 0; i < n; i++) {\n"
                                 u"      s = s + i;\n"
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
    MSystem::SParserErrorLogger logger;
    ASSERT_EQ(kvm->TranslateToModule(0, 1, &logger), 0);
    Kavren::KSClass* cls = kavren_lookup::ClassNamed(kvm, ks, u"T");
    KSFunctionObject* grow = kavren_lookup::MethodOf(ks, cls, u"grow");
    KSFunctionObject* make = kavren_lookup::MethodOf(ks, cls, u"box");
    ASSERT_NE(grow, nullptr);
    ASSERT_NE(make, nullptr);
    // Without compiled code for both functions the run would not exercise the compiled join at
    // all.
    ASSERT_NE(grow->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    ASSERT_NE(make->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    KSObject* box = ks->InvokeFunction(make, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(box, nullptr);

    constexpr int kRounds = 150;
    constexpr int kPasses = 12;
    auto* other = new Kavren::KSContext(kvm, nullptr);
    auto run = [&](Kavren::KSContext* context, char16_t unit, std::vector<std::string>& faults) {
      const char16_t text[2] = {unit, 0};
      std::u16string tail;
      // For unit a the tail is 0a1a2a and so on to 10a11a: 14 digits and 12 units, 26 characters.
      for (int i = 0; i < kPasses; ++i) {
        for (char c : std::to_string(i)) tail += static_cast<char16_t>(c);
        tail += unit;
      }
      for (int round = 0; round < kRounds; ++round) {
        // The extra reference on box pays for the release of every argument at the round's end;
        // the test's own reference lasts until both threads are done.
        KSObject* arguments[] = {KSObject::AddRef(box), context->NewString(text), context->NewInteger(kPasses, 5)};
        KSObject* result = context->InvokeFunction(grow, nullptr, arguments, 3, 0, nullptr);
        MSystem::SString value;
        std::string fault;
        if (!result || !result->ToString(value)) {
          fault = "no text: " + Ascii(kavren_lookup::PendingMessage(context));
        } else {
          // Built from the stored length, so a zero character inside the text is kept and fails
          // the character check.
          const std::u16string units(value.GetString(), value.GetTextLength());
          // The length test must come first: on a shorter text the subtraction below would wrap
          // and substr would throw.
          if (units.size() < tail.size() || units.find_first_not_of(u"ab0123456789") != std::u16string::npos ||
              units.substr(units.size() - tail.size()) != tail)
            fault = Ascii(units);
        }
        // One entry a round, empty when it passed, so comparing with 150 empty strings checks the
        // number of rounds too.
        faults.push_back(fault);
        context->ClearException();
        context->ReleaseObject(result);
        for (KSObject* a : arguments) context->ReleaseObject(a);
      }
    };
    const uint64_t joins = KavrenTextJoinsForTests();
    std::vector<std::string> mine, theirs;
    std::thread second([&] { run(other, u'b', theirs); });
    run(ks, u'a', mine);
    // theirs and the other context may be touched only after this join.
    second.join();
    delete other;
    EXPECT_EQ(mine, std::vector<std::string>(kRounds, ""));
    EXPECT_EQ(theirs, std::vector<std::string>(kRounds, ""));
    // Every pass of both threads joined without boxing its number.
    EXPECT_GE(KavrenTextJoinsForTests() - joins, uint64_t{2 * kRounds * kPasses});
    ks->ReleaseObject(box);
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

}  // namespace qlncs_kavren_join_threads_test
