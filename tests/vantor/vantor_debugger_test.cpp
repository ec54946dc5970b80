// The debugger on running contexts: break points with conditions, single
// stepping, stepping in and over, exceptions passing the client, and a
// break-point list changed while several contexts run under it.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_debugger_fixture.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"

namespace VantorTest {
namespace vantor_debugger_test {

constexpr uint8_t kLong = typeInt64;
constexpr int64_t kNoValue = INT64_MIN;

struct BreakRecord {
  int32_t reason;
  const LCodeBuffer* code;
  int32_t index;
  int64_t x;  // the local x at the break, kNoValue when none
  bool operator==(const BreakRecord&) const = default;
};

class RecordingClient : public LDebugger {
 public:
  std::shared_ptr<Instance> NewInstance() override {
    m_instances++;
    return LDebugger::NewInstance();
  }
  void OnInstruction(LContext& context, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word) override {
    m_instructions.fetch_add(1, std::memory_order_relaxed);
    LDebugger::OnInstruction(context, code, index, word);
  }
  void OnBreak(LContext& context, int32_t reason) override {
    const EvalValue x = GetLocalVarAs(context, u"x", false);
    m_breaks.push_back({reason, context.m_pCode, context.m_ip, x.IsNull() ? kNoValue : x.AsInteger()});
    if (m_onBreak) m_onBreak(context, reason);
  }
  std::vector<BreakRecord> m_breaks;
  std::function<void(LContext&, int32_t)> m_onBreak;
  std::atomic<int64_t> m_instructions{0};
  int32_t m_instances = 0;
};

class VantorDebugger : public StoppedContextFixture {
 protected:
  void SetUp() override {
    StoppedContextFixture::SetUp();
    m_old = m_context;
    m_vm->SetDebugger(&m_client);
    m_context = new LContext(m_vm);
  }
  void TearDown() override {
    m_client.ClearBreakPoints();
    m_client.m_onBreak = nullptr;
    delete m_old;
    StoppedContextFixture::TearDown();
    m_vm = nullptr;
  }
  void Run(LContext& context, LFunctionObj* function) {
    StartOutermost(context, function);
    EXPECT_EQ(context.Run(-1), LContext::stateFinished);
  }
  // for (x = 0; x < n; x++) { nop }: the nop is at m_body.
  LFunctionObj* CountingLoop(int64_t n) {
    CodeBuilder b;
    auto loop = b.NewLabel(), done = b.NewLabel();
    b.FncEnter(1);
    b.StoreSlotImm(0, kLong, 0);
    b.Bind(loop);
    b.PushSlot(0, kLong);
    b.PushInt(n);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpZ(0, done, 1);
    m_body = b.Here();
    b.Nop();
    b.PushSlot(0, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(0, kLong, 0, 1);
    b.Jump(loop);
    b.Bind(done);
    b.PushSlot(0, kLong);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    std::shared_ptr<LCodeBuffer> code = b.Finish();
    auto scope = std::make_shared<LLocalVarArray>();
    scope->AddLocalVar(u"x", LType(typeInt64));
    code->AddLocalScope(scope, 0, int32_t(code->m_code.size()));
    return Keep(MakeScriptFunction(m_vm, code));
  }
  LDebugger::BreakPointPtr BreakAt(LFunctionObj* function, int32_t first, int32_t last,
                                   const char16_t* condition = nullptr) {
    return std::make_shared<LDebugger::BreakPoint>(function->m_code.get(), first, last, condition);
  }

  RecordingClient m_client;
  LContext* m_old = nullptr;
  int32_t m_body = 0;
};

TEST_F(VantorDebugger, BreakPointConditionsDecideEachHit) {
  struct Case {
    const char16_t* condition;
    std::vector<int64_t> xs;  // x at each break
  };
  const Case cases[] = {
      {nullptr, {0, 1, 2, 3, 4, 5}},
      {u"", {0, 1, 2, 3, 4, 5}},
      {u"x > 3", {4, 5}},
      {u"x % 2 == 1 && x != 3", {1, 5}},
      {u"nothing", {}},
      {u"nothing > 3", {}},
      {u"x >", {}},
      {u"(x == 2", {2}},
      {u"'\\x02' == x", {2}},
  };
  LFunctionObj* loop = CountingLoop(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition ? std::string(c.condition, c.condition + std::char_traits<char16_t>::length(c.condition))
                             : "null");
    m_client.m_breaks.clear();
    LDebugger::BreakPointPtr point = BreakAt(loop, m_body, m_body, c.condition);
    m_client.AddBreakPoint(point);
    Run(*m_context, loop);
    EXPECT_EQ(m_context->rval.m_slot, 6u);
    std::vector<int64_t> xs;
    for (const BreakRecord& record : m_client.m_breaks) {
      EXPECT_EQ(record.reason, 0);
      EXPECT_EQ(record.index, m_body);
      EXPECT_EQ(record.code, loop->m_code.get());
      xs.push_back(record.x);
    }
    EXPECT_EQ(xs, c.xs);
    m_client.RemoveBreakPoint(point);
    EXPECT_TRUE(m_client.GetBreakPoints()->empty());
  }
  // A hit changes no stepping state; nothing stepped, so no Instance.
  EXPECT_EQ(m_client.m_instances, 0);
  EXPECT_EQ(m_context->GetDebuggerState(), nullptr);
}

// A condition whose number literal is malformed reports it as a script
// exception in the running context; the run goes to the exception, not on
// with the instruction it was about to execute.
TEST_F(VantorDebugger, AConditionThatThrowsEndsTheRunCleanly) {
  LFunctionObj* loop = CountingLoop(4);
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body, u"x == 09"));
  Run(*m_context, loop);
  ASSERT_NE(m_context->except, nullptr);
  LString text;
  m_context->except->AsString(text);
  EXPECT_NE(text.find(LCompiler::GetMessageText(91)), std::u16string::npos);
  EXPECT_TRUE(m_client.m_breaks.empty());
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  m_context->ClearException();
}

TEST_F(VantorDebugger, OneBreakPerInstructionWhateverCoversIt) {
  LFunctionObj* loop = CountingLoop(3);
  LFunctionObj* other = CountingLoop(1);
  // Loop layout: 2 push x, 3 push n, 4 lt, 5 jump.z, 6 nop (body), 7 push x,
  // 8 inc, 9 store x, 10 jump.
  ASSERT_EQ(m_body, 6);
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body));
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body, u""));
  m_client.AddBreakPoint(BreakAt(loop, 0, 1000, u"x == 1"));
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body + 1, u"x == 2"));
  // Same indices, another code buffer: never hit.
  m_client.AddBreakPoint(BreakAt(other, 0, 1000));
  Run(*m_context, loop);
  std::vector<std::pair<int32_t, int64_t>> got;
  for (const BreakRecord& record : m_client.m_breaks) {
    EXPECT_EQ(record.reason, 0);
    got.emplace_back(record.index, record.x);
  }
  // x == 1 from the jump after the store that made it 1 to the store that
  // makes it 2; the body once per pass however many points cover it.
  const std::vector<std::pair<int32_t, int64_t>> expected{
      {6, 0}, {10, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {6, 2}, {7, 2}};
  EXPECT_EQ(got, expected);
}

TEST_F(VantorDebugger, ContinueMakesNoInstanceAndStepInstructionDoes) {
  m_client.Continue(*m_context);
  EXPECT_EQ(m_context->GetDebuggerState(), nullptr);
  EXPECT_EQ(m_client.m_instances, 0);
  m_context->m_ip = 4;
  m_client.StepInstruction(*m_context);
  ASSERT_NE(m_context->GetDebuggerState(), nullptr);
  EXPECT_EQ(m_client.m_instances, 1);
  const LDebugger::Instance& instance = *m_context->GetDebuggerState();
  EXPECT_EQ(instance.m_state, LDebugger::Instance::stateStepping);
  EXPECT_EQ(instance.m_stepRange.m_first, 4);
  EXPECT_EQ(instance.m_stepRange.m_last, 4);
  m_client.StepOver(*m_context, 1, 2, 0, 9);
  EXPECT_EQ(m_client.m_instances, 1);
  EXPECT_EQ(instance.m_state, LDebugger::Instance::stateSteppingOver);
  EXPECT_EQ(instance.m_outerRange.m_last, 9);
  m_client.Continue(*m_context);
  EXPECT_EQ(instance.m_state, LDebugger::Instance::stateRunning);
  m_context->m_ip = -1;
}

// Single steps break on each following instruction until the client
// continues.
TEST_F(VantorDebugger, SteppingBreaksOnEveryInstructionUntilContinued) {
  LFunctionObj* loop = CountingLoop(2);
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body, u"x == 1"));
  int32_t steps = 0;
  m_client.m_onBreak = [&](LContext& context, int32_t reason) {
    if (reason == 0 || ++steps < 3) {
      m_client.StepInstruction(context);
    } else {
      m_client.Continue(context);
    }
  };
  Run(*m_context, loop);
  const LCodeBuffer* code = loop->m_code.get();
  const std::vector<BreakRecord> expected{
      {0, code, m_body, 1}, {1, code, m_body + 1, 1}, {1, code, m_body + 2, 1}, {1, code, m_body + 3, 1}};
  EXPECT_EQ(m_client.m_breaks, expected);
  EXPECT_EQ(m_context->rval.m_slot, 2u);
}

class VantorDebuggerCalls : public VantorDebugger {
 protected:
  // callee: 0 fnc.enter, 1 nop, 2 nop, 3 fnc.leave, 4 return.
  // main: 0 fnc.enter, 1 nop, 2 call callee (the line [1, 2]), 3 nop,
  // 4 nop, 5 fnc.leave, 6 return.
  void SetUp() override {
    VantorDebugger::SetUp();
    CodeBuilder callee;
    callee.FncEnter(0);
    callee.Nop();
    callee.Nop();
    callee.FncLeave();
    callee.Return();
    m_callee = Function(callee);
    CodeBuilder main;
    main.FncEnter(0);
    main.Nop();
    main.Call(m_callee);
    main.Nop();
    main.Nop();
    main.FncLeave();
    main.Return();
    m_main = Function(main);
  }
  LFunctionObj* m_callee = nullptr;
  LFunctionObj* m_main = nullptr;
};

TEST_F(VantorDebuggerCalls, StepRequestsEndWhereTheyShould) {
  enum Kind { stepOverCall, stepInCall, stepOverReturn, stepInstruction };
  struct Case {
    const char* name;
    Kind kind;
    bool inCallee;  // where the break point is: callee index 1, else main 1
    bool breakInCallee;
    int32_t index;
  };
  const Case cases[] = {
      // The call runs through; the first instruction after the line.
      {"step over a call", stepOverCall, false, false, 3},
      // Into the callee's first instruction.
      {"step in at a call", stepInCall, false, true, 0},
      // A line ending in return: the caller's next instruction.
      {"step over a return", stepOverReturn, true, false, 3},
      {"single instruction", stepInstruction, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_client.m_breaks.clear();
    LFunctionObj* where = c.inCallee ? m_callee : m_main;
    LDebugger::BreakPointPtr point = BreakAt(where, 1, 1);
    m_client.AddBreakPoint(point);
    m_client.m_onBreak = [&](LContext& context, int32_t reason) {
      if (reason == 1) {
        m_client.Continue(context);
        return;
      }
      switch (c.kind) {
        case stepOverCall: m_client.StepOver(context, 1, 2, 0, 6); break;
        case stepInCall: m_client.StepIn(context, 1, 2); break;
        case stepOverReturn: m_client.StepOver(context, 1, 4, 0, 4); break;
        case stepInstruction: m_client.StepInstruction(context); break;
      }
    };
    Run(*m_context, m_main);
    const LCodeBuffer* breakCode = (c.breakInCallee ? m_callee : m_main)->m_code.get();
    const std::vector<BreakRecord> expected{{0, where->m_code.get(), 1, kNoValue}, {1, breakCode, c.index, kNoValue}};
    EXPECT_EQ(m_client.m_breaks, expected);
    m_client.RemoveBreakPoint(point);
  }
}

TEST_F(VantorDebugger, BreakPointListEdits) {
  LFunctionObj* loop = CountingLoop(1);
  LDebugger::BreakPointPtr a = BreakAt(loop, 1, 1), b = BreakAt(loop, 2, 2), absent = BreakAt(loop, 1, 1);
  m_client.AddBreakPoint(a);
  m_client.AddBreakPoint(b);
  m_client.AddBreakPoint(a);
  std::shared_ptr<const LDebugger::BreakPointList> before = m_client.GetBreakPoints();
  m_client.RemoveBreakPoint(absent);
  m_client.RemoveBreakPoint(nullptr);
  EXPECT_EQ(m_client.GetBreakPoints(), before);
  m_client.RemoveBreakPoint(a);
  EXPECT_EQ(*m_client.GetBreakPoints(), (LDebugger::BreakPointList{b, a}));
  // A snapshot taken earlier is left as it was.
  EXPECT_EQ(*before, (LDebugger::BreakPointList{a, b, a}));
  m_client.ClearBreakPoints();
  EXPECT_TRUE(m_client.GetBreakPoints()->empty());
  // The points live as long as a list or the client holds them.
  EXPECT_EQ(a.use_count(), 3);
  before.reset();
  EXPECT_EQ(a.use_count(), 1);
}

TEST_F(VantorDebugger, AContextMadeBeforeTheDebuggerNeverCallsIt) {
  LFunctionObj* loop = CountingLoop(3);
  m_client.AddBreakPoint(BreakAt(loop, 0, 1000));
  Run(*m_old, loop);
  EXPECT_EQ(m_old->rval.m_slot, 3u);
  EXPECT_EQ(m_client.m_instructions.load(), 0);
  EXPECT_TRUE(m_client.m_breaks.empty());
  Run(*m_context, loop);
  EXPECT_GT(m_client.m_instructions.load(), 0);
  EXPECT_FALSE(m_client.m_breaks.empty());
}

// A context made under a debugger calls the one the machine has as it
// runs: a replacement set later, or none once it is detached.
TEST_F(VantorDebugger, ADebuggingContextCallsTheDebuggerTheMachineHasNow) {
  LFunctionObj* loop = CountingLoop(3);
  RecordingClient other;
  m_vm->SetDebugger(&other);
  Run(*m_context, loop);
  EXPECT_GT(other.m_instructions.load(), 0);
  EXPECT_EQ(m_client.m_instructions.load(), 0);
  const int64_t seen = other.m_instructions.load();
  m_vm->SetDebugger(nullptr);
  Run(*m_context, loop);
  EXPECT_EQ(m_context->rval.m_slot, 3u);
  EXPECT_EQ(other.m_instructions.load(), seen);
  EXPECT_EQ(m_client.m_instructions.load(), 0);
  m_vm->SetDebugger(&m_client);
}

class ReplacingClient : public RecordingClient {
 public:
  LPtr<LObject> OnThrowException(LContext&, LPtr<LObject> exception) override {
    m_seen = exception;
    return m_replacement;
  }
  LPtr<LObject> m_seen;
  LPtr<LObject> m_replacement;
};

// try { 1 / 0 } catch { rval = except }: the handler sees what the
// client returned.
TEST_F(VantorDebugger, TheHandlerCatchesTheClientsReplacement) {
  ReplacingClient client;
  m_vm->SetDebugger(&client);
  LContext* context = new LContext(m_vm);
  client.m_replacement = context->NewRuntimeException(9);
  CodeBuilder b;
  auto handler = b.NewLabel(), fin = b.NewLabel(), after = b.NewLabel();
  b.PushLabel(handler);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushInt(1);
  b.PushInt(0);
  b.Op2(OpIntDiv, 1, 0, 2);
  b.PopFree(1);
  b.Finally();
  b.Jump(after);
  b.Bind(handler);
  b.PushExcept();
  b.MoveRval(0, typeObject, 1);
  b.Finally();
  b.Jump(after);
  b.Bind(fin);
  b.FinallyRet();
  b.Bind(after);
  b.Return();
  Run(*context, Function(b));
  ASSERT_NE(client.m_seen.Ptr(), nullptr);
  EXPECT_EQ(client.m_seen->m_class->m_name, u"ArithmeticException");
  EXPECT_EQ(context->rval.m_object.Ptr(), client.m_replacement.Ptr());
  context->rval = LValue();
  context->ClearException();
  client.m_seen.Reset();
  client.m_replacement.Reset();
  delete context;
  m_vm->SetDebugger(&m_client);
}

// Four contexts run under the debugger while another thread adds and
// removes break points: the point that stays in the list breaks exactly
// where its condition holds, the others only where they lie, and nothing
// is lost or freed under a reader.
TEST_F(VantorDebugger, BreakPointsChangeWhileContextsRun) {
  constexpr int32_t kContexts = 4;
  constexpr int64_t kIterations = 3000;
  LFunctionObj* loop = CountingLoop(kIterations);
  const int32_t body = m_body;
  LDebugger::BreakPointPtr stays = BreakAt(loop, body, body, u"x == 7");
  m_client.AddBreakPoint(stays);
  std::atomic<int32_t> running{kContexts};
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  std::vector<int64_t> results(kContexts, -1);
  for (int32_t t = 0; t < kContexts; t++) {
    threads.emplace_back([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      while (!start.load()) std::this_thread::yield();
      LContext::CallResult result = context.SyncCallFunction(loop);
      results[t] = result.exception ? -2 : int64_t(result.value.m_slot);
      LContext::SetCurrent(nullptr);
      running--;
    });
  }
  std::thread writer([&] {
    while (!start.load()) std::this_thread::yield();
    int32_t round = 0;
    while (running.load() > 0) {
      LDebugger::BreakPointPtr toggled = BreakAt(loop, body + 1, body + 1, round % 2 ? u"x == 100" : nullptr);
      LDebugger::BreakPointPtr elsewhere = BreakAt(loop, body + 2, body + 2, u"x < 0");
      m_client.AddBreakPoint(toggled);
      m_client.AddBreakPoint(elsewhere);
      m_client.RemoveBreakPoint(toggled);
      m_client.RemoveBreakPoint(elsewhere);
      round++;
      std::this_thread::yield();
    }
  });
  start = true;
  for (std::thread& thread : threads) thread.join();
  writer.join();
  for (int64_t result : results) EXPECT_EQ(result, kIterations);
  int32_t staysHits = 0;
  for (const BreakRecord& record : m_client.m_breaks) {
    EXPECT_EQ(record.reason, 0);
    ASSERT_TRUE(record.index == body || record.index == body + 1) << record.index;
    if (record.index == body) {
      EXPECT_EQ(record.x, 7);
      staysHits++;
    }
  }
  // The point that stays is in every list published: one hit per context.
  EXPECT_EQ(staysHits, kContexts);
}

}  // namespace
}  // namespace VantorTest
