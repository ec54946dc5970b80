// The instant evaluator's record and the scene layers' value record: what
// construction sets and the order in which teardown lets go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_object.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace vantor_instant_evaluator_test {

using namespace Vantor;
using VantorTest::CodeBuilder;
using VantorTest::EmitSumOneTo;
using VantorTest::MachineFixture;

std::vector<std::string> g_order;

// Script objects that note their deletion, and whether the evaluator they
// were held by was still referenced then.
MSystem::SSyncReference* g_watch = nullptr;
std::string Noted(const char* what) {
  return std::string(what) + (g_watch && g_watch->GetTarget() ? " (referenced)" : "");
}

class NotingObject : public LObject {
 public:
  explicit NotingObject(const char* what) : LObject(nullptr), m_what(what) {}
  ~NotingObject() override { g_order.push_back(Noted(m_what)); }
  const char* m_what;
};

class NotingFunction : public LFunctionObj {
 public:
  NotingFunction(LClass* cls) : LFunctionObj(cls, std::make_shared<LPrototype>()) {}
  ~NotingFunction() override { g_order.push_back(Noted("function")); }
};

class NotingKavrenObject : public Kavren::KSObject {
 public:
  NotingKavrenObject() : KSObject(nullptr, 0, 0) {}
  ~NotingKavrenObject() override { g_order.push_back("kavren"); }
};

using VantorInstantEvaluator = MachineFixture;

TEST_F(VantorInstantEvaluator, AnEvaluatorWithoutMachineKeepsItsFieldsAsMade) {
  LInstantEvaluator evaluator(nullptr);
  EXPECT_EQ(evaluator.m_vm, nullptr);
  EXPECT_FALSE(evaluator.m_function);
  EXPECT_EQ(evaluator.m_messages.GetLength(), 0u);
  EXPECT_FALSE(evaluator.m_lastException);
  EXPECT_EQ(evaluator.GetFirstReference(), nullptr);
  LInstantEvaluator onMachine(m_vm);
  EXPECT_EQ(onMachine.m_vm, m_vm);
  EXPECT_FALSE(onMachine.m_function);
}

TEST_F(VantorInstantEvaluator, TeardownReleasesExceptionThenMessagesThenFunctionThenReferences) {
  // Destruction runs against the field order: function, messages, exception.
  LInstantEvaluator probe(nullptr);
  EXPECT_LT(static_cast<const void*>(&probe.m_function), static_cast<const void*>(&probe.m_messages));
  EXPECT_LT(static_cast<const void*>(&probe.m_messages), static_cast<const void*>(&probe.m_lastException));
  g_order.clear();
  auto* evaluator = new LInstantEvaluator(m_vm);
  evaluator->m_function = LPtr<LFunctionObj>(new NotingFunction(m_vm->GetFunctionClass()));
  evaluator->m_messages = u"error 1: message";
  evaluator->m_lastException = LPtr<LObject>(new NotingObject("exception"));
  MSystem::SSyncReference reference(evaluator);
  g_watch = &reference;
  delete evaluator;
  g_watch = nullptr;
  EXPECT_EQ(g_order, (std::vector<std::string>{"exception (referenced)", "function (referenced)"}));
  EXPECT_EQ(reference.GetTarget(), nullptr);  // cleared by the base, last
  EXPECT_EQ(m_vm->m_refCount.load(), 1);       // the machine is not touched
}

TEST_F(VantorInstantEvaluator, AnExceptionHeldElsewhereOutlivesTheEvaluator) {
  g_order.clear();
  LPtr<LObject> kept(new NotingObject("exception"));
  {
    LInstantEvaluator evaluator(m_vm);
    LPtr<LObject>::AddRef(kept.Ptr());
    evaluator.m_lastException = LPtr<LObject>(kept.Ptr());
    EXPECT_EQ(kept->m_refCount.load(), 2);
  }
  EXPECT_TRUE(g_order.empty());
  EXPECT_EQ(kept->m_refCount.load(), 1);
  kept = nullptr;
  EXPECT_EQ(g_order, std::vector<std::string>{"exception"});
}

TEST_F(VantorInstantEvaluator, ResultsReleaseWhatTheirKindHolds) {
  g_order.clear();
  {
    LInstantEvaluator::Result empty;
    EXPECT_EQ(empty.m_kind, -1);
    EXPECT_EQ(empty.m_engineRef.Get(), nullptr);
    EXPECT_EQ(empty.m_engineRef.GetContext(), nullptr);
    EXPECT_TRUE(empty.m_value.IsNullObject());
  }
  EXPECT_TRUE(g_order.empty());
  // Kind 0: the Kavren object loses exactly the one reference held.
  auto* shared = new NotingKavrenObject();
  Kavren::KSObject::AddRef(shared);
  {
    LInstantEvaluator::Result engine;
    engine.m_kind = LInstantEvaluator::Result::kindEngineRef;
    engine.m_engineRef = shared;
  }
  EXPECT_TRUE(g_order.empty());
  EXPECT_EQ(shared->GetRefCount(), 1);
  Kavren::KSObject::ReleaseWithoutContext(shared);
  EXPECT_EQ(g_order, std::vector<std::string>{"kavren"});
  // Kind 1: the value's object.
  g_order.clear();
  {
    LInstantEvaluator::Result value;
    value.m_kind = LInstantEvaluator::Result::kindValue;
    value.m_value = LValue(new NotingObject("value"));
  }
  EXPECT_EQ(g_order, std::vector<std::string>{"value"});
  // Both held: the value goes first, then the Kavren reference.
  g_order.clear();
  {
    LInstantEvaluator::Result both;
    both.m_engineRef = new NotingKavrenObject();
    both.m_value = LValue(new NotingObject("value"));
  }
  EXPECT_EQ(g_order, (std::vector<std::string>{"value", "kavren"}));
}

}  // namespace

namespace vantor_instant_evaluator_test {

// A function that loops for ever: the time limit ends it on a context and
// on a task alike, as raising; without a limit the same evaluator runs a
// call that ends to its value.
TEST_F(VantorInstantEvaluator, ATimeLimitAbortsACallThatNeverEnds) {
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.FncEnter(0);
  endless.Bind(loop);
  endless.Jump(loop);
  CodeBuilder sum;
  EmitSumOneTo(sum, 10);
  LPtr<LTaskObj> task(m_vm->NewTask());
  for (bool onTask : {false, true}) {
    LInstantEvaluator evaluator(m_vm);
    evaluator.m_timeLimitMs = 20;
    evaluator.m_function = LPtr<LFunctionObj>(Function(endless));
    LPtr<LFunctionObj>::AddRef(evaluator.m_function.Ptr());
    const LValue value = onTask ? evaluator.Evaluate(task.Ptr()) : evaluator.Evaluate(m_context);
    EXPECT_TRUE(value.IsNullObject()) << onTask;
    ASSERT_TRUE(evaluator.m_lastException) << onTask;
    evaluator.m_lastException.Reset();
    evaluator.m_function = LPtr<LFunctionObj>(Function(sum));
    LPtr<LFunctionObj>::AddRef(evaluator.m_function.Ptr());
    const LValue done = onTask ? evaluator.Evaluate(task.Ptr()) : evaluator.Evaluate(m_context);
    EXPECT_EQ(done.AsInteger(), 55) << "the context or task aborted goes on";
    EXPECT_FALSE(evaluator.m_lastException);
  }
}

}  // namespace
