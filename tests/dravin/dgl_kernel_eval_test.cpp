// Script evaluation for threads: expressions of both languages, texts with
// embedded expressions, exception reports and the threads' evaluator
// caches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dravin/dgl_kernel.h"
#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_context.h"
#include "support/debug_capture.h"
#include "kavren/ks_virtual_machine.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"

namespace dgl_kernel_eval_test {

using DravinGL::DGLThread;
using DravinGL::ScriptValue;
using dravin_test::Narrow;

// A kernel with one thread, on a Kavren (language 0) or Vantor (1) machine.
class Evaluation : public dravin_test::KernelTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The baseline is taken before a Vantor machine exists, so blocks that the machine allocates
    // and does not give back show up in TearDown.
    m_live = Vantor::Object::LiveBlocks();
    m_processor = AddProcessor("p");
    if (GetParam() == 0) {
      m_kvm = new Kavren::KSVirtualMachine;
      m_kvm->Initialize(0);
      m_kernel->AttachKavren(m_kvm);
    } else {
      m_vvm = new Vantor::LVirtualMachine();
      m_vvm->Initialize();
      m_vvm->SetCurrent();
      m_kernel->AttachVantor(m_vvm);
      // A Vantor default instance (without object) makes threads use Vantor.
      m_kernel->SetDefaultInstance(ScriptValue(Vantor::LValue()));
    }
    AddModule(u"m", "<hold/>");
    // Created last, because the default instance set above decides which language a thread uses.
    // No test here runs a frame; the thread only supplies the context and the caches for
    // evaluations.
    m_thread = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  }
  void TearDown() override {
    // The fixture's own reference goes first, then the kernel is closed, and only then is the
    // machine it was attached to destroyed. The block count is compared last, when all of them are
    // gone.
    m_thread = nullptr;
    m_kernel->Close();
    if (m_vvm) Vantor::LPtr<Vantor::LVirtualMachine>::Release(m_vvm);
    if (m_kvm) {
      m_kvm->Reset();
      delete m_kvm;
    }
    KernelTest::TearDown();
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_live);
  }
  std::string Expand(const char16_t* text) { return Narrow(m_kernel->ExpandText(text, ScriptValue())); }

  // Just one of the two machines is set in a test, and TearDown uses the null pointer to tell
  // which one to destroy.
  Kavren::KSVirtualMachine* m_kvm = nullptr;
  Vantor::LVirtualMachine* m_vvm = nullptr;
  dravin_test::TestProcessor* m_processor = nullptr;
  MSystem::SSmartRef<DGLThread> m_thread;
  int64_t m_live = 0;
};

TEST_P(Evaluation, EmbeddedExpressionsAndPercentSignsExpand) {
  // "%(...)" is replaced by its value and "%%" by one percent sign, while a lone "%" is dropped
  // and the text after it kept ("a%bc" gives "abc"). The closing parenthesis is found by nesting,
  // as in "6 * (3 + 4)", and one inside a string literal does not count.
  const struct {
    const char16_t* text;
    const char* expanded;
  } cases[] = {
      {u"Score: %(40+2)", "Score: 42"}, {u"100%%", "100%"},        {u"a%bc", "abc"},
      {u"end%", "end"},                 {u"%( 6 * (3 + 4) )!", "42!"}, {u"[%()]", "[]"},
      {u"%(\"a)b\")", "a)b"},           {u"plain", "plain"},      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.expanded;
  EXPECT_EQ(Expand(nullptr), "");
  EXPECT_EQ(Narrow(m_processor->ExpandText(m_thread.Get(), u"x%(1+1)")), "x2");
}

TEST_P(Evaluation, ValuesAndTypedReadsOfAttributes) {
  ScriptValue value = m_kernel->EvaluateValue(u"6 * 7", ScriptValue());
  // The kinds match the test parameter: 0 for a Kavren value, 1 for a Vantor one. A result without
  // a value has kind -1.
  EXPECT_EQ(value.GetKind(), GetParam());
  EXPECT_EQ(value.AsInteger(), 42);
  DGLThread* t = m_thread.Get();
  // Each default passed here differs from the expected result, so falling back to it would fail
  // the check.
  EXPECT_EQ(m_processor->EvaluateInteger(t, u"40 + 2", -1), 42);
  EXPECT_DOUBLE_EQ(m_processor->EvaluateReal(t, u"1.5 * 2", -1), 3.0);
  EXPECT_TRUE(m_processor->EvaluateBoolean(t, u"3 > 2", false));
  EXPECT_EQ(Narrow(m_processor->EvaluateString(t, u"\"ab\" + \"c\"", u"none")), "abc");
  EXPECT_EQ(m_processor->EvaluateValue(t, u"5 + 5").AsInteger(), 10);
  DravinGL::DGLCode element;
  EXPECT_TRUE(m_processor->EvaluateCondition(t, &element, u"1 < 2", false));
  // Kavren compiles once per element; Vantor caches by text in the thread.
  EXPECT_EQ(m_processor->EvaluateCondition(t, &element, u"1 < 2 - 5", true), GetParam() == 0);
}

TEST_P(Evaluation, TextsThatDoNotCompileOrThrowGiveTheDefaultAndAReport) {
  DGLThread* t = m_thread.Get();
  {
    DebugCapture capture;
    EXPECT_EQ(m_processor->EvaluateInteger(t, u"1 +", -7), -7);
    // A report may reach either the kernel's listener or the debug output, so one of the two is
    // enough.
    EXPECT_TRUE(!m_listener.m_texts.empty() || !capture.Text().empty()) << "the failure is reported";
  }
  m_listener.m_texts.clear();
  // For a text that does not compile, Vantor gives no value at all, while Kavren still gives a
  // value of its own kind.
  EXPECT_EQ(m_kernel->EvaluateValue(u"(", ScriptValue()).GetKind(), GetParam() == 1 ? -1 : 0);
  m_listener.m_texts.clear();
  const char16_t* throwing = GetParam() == 0 ? u"throw \"boom\"" : u"throw \"boom\";";
  DravinGL::DGLCode element;
  m_processor->ExecuteScript(t, &element, throwing);
  std::string all;
  // The pieces are joined because the report may be spread over several trace texts.
  for (const auto& text : m_listener.m_texts) all += text;
  EXPECT_NE(all.find("boom"), std::string::npos) << all;
  if (GetParam() == 1) {
    EXPECT_EQ(all.rfind("exception: ", 0), 0u) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Evaluation, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Kavren" : "Vantor"; });

using VantorThreadCaches = Evaluation;

TEST_P(VantorThreadCaches, OneEvaluatorPerTextWhateverBufferItComesFrom) {
  DGLThread* t = m_thread.Get();
  std::u16string first = u"2 + 3";
  std::u16string second = first;  // the same text in another buffer
  Vantor::LInstantEvaluator* a = t->GetExpressionEvaluator(first.c_str());
  Vantor::LInstantEvaluator* b = t->GetExpressionEvaluator(second.c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(t->GetEvaluatorCount(false), 1u);
  Vantor::LInstantEvaluator* f = t->GetFunctionEvaluator(first.c_str());
  // The buffer now reads "4 + 3" at an unchanged address. A cache keyed by address would hand back
  // the function compiled for "2 + 3".
  first[0] = u'4';  // the old buffer now holds another text
  Vantor::LInstantEvaluator* g = t->GetFunctionEvaluator(first.c_str());
  EXPECT_NE(f, g) << "a new text at a reused address gets its own function";
  EXPECT_EQ(t->GetFunctionEvaluator(second.c_str()), f);
  // Two function texts, "2 + 3" and "4 + 3". The expression evaluator made earlier for "2 + 3" is
  // not among them, so the flag selects between two separate caches.
  EXPECT_EQ(t->GetEvaluatorCount(true), 2u);
  // A failure is compiled and reported once.
  m_listener.m_texts.clear();
  EXPECT_EQ(m_processor->EvaluateInteger(t, u"1 +", 5), 5);
  // The failed compile is remembered but the default is not: the second call returns its own 6,
  // and still only one report has arrived.
  EXPECT_EQ(m_processor->EvaluateInteger(t, u"1 +", 6), 6);
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
}

TEST_P(VantorThreadCaches, AsReferenceCompilesAPrimitiveResultAgainAsAPointer) {
  ScriptValue text = m_kernel->EvaluateValue(u"\"ab\"", ScriptValue(), true);
  EXPECT_EQ(text.GetKind(), 1) << "an object result is run as it is";
  EXPECT_EQ(Narrow(text.AsString()), "ab");
  m_listener.m_texts.clear();
  ScriptValue number = m_kernel->EvaluateValue(u"1 + 1", ScriptValue(), true);
  // A sum is no place a pointer can refer to: no value, and the failure traced.
  EXPECT_EQ(number.GetKind(), -1);
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
  // The same text gives 2 when no reference is asked for, so the failure above comes from the
  // reference request and not from the expression.
  EXPECT_EQ(m_kernel->EvaluateValue(u"1 + 1", ScriptValue(), false).AsInteger(), 2);
}

// Only parameter 1 is used, since these tests call the Vantor evaluators directly and would have
// no Vantor machine under 0.
INSTANTIATE_TEST_SUITE_P(Vantor, VantorThreadCaches, ::testing::Values(1));

}  // namespace
