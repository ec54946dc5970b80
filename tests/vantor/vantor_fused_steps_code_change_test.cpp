// The instruction run's fused steps against what the code says when it
// runs: a word changed in place, code grown, cut or replaced after a run,
// a break point set inside a fused sequence afterwards, and two threads
// running one code at once all end as the one-handler loop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"

namespace VantorTest {
namespace vantor_fused_steps_code_change_test {

constexpr uint8_t kLong = typeInt64;

struct Outcome {
  int32_t state = 0;
  int32_t sp = 0;
  uint64_t value = 0;
  bool raised = false;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  return "state " + std::to_string(o.state) + " sp " + std::to_string(o.sp) + " value " + std::to_string(o.value) +
         (o.raised ? " raised" : "");
}

// Word positions in the loop below.
constexpr size_t kAddLoad = 4, kAddOperator = 6, kAddStore = 7, kIncrement = 9, kIncrementStore = 10,
                 kBound = 12, kLess = 13, kJump = 14;

// long s = 0; for (long i = 0; i < n; i++) s += i; return s * 16 + i;
std::shared_ptr<LCodeBuffer> SumCode(int64_t n) {
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 0);
  b.Jump(test);
  b.Bind(body);
  b.PushSlot(0, kLong);  // kAddLoad
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);  // kIncrement
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(n);  // kBound
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);  // kJump
  b.PushSlot(0, kLong);
  b.PushInt(16);
  b.Op2(OpIntMul, 1, 0, 2);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  return b.Finish();
}

class VantorFusedStepsAfterChange : public MachineFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    MachineFixture::TearDown();
  }
  void UseHandlers(LContext& context, LDebugger* debugger) {
    m_vm->SetDebugger(debugger);
    context.m_pfnStep = debugger ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  }
  Outcome RunOn(LContext& context, LDebugger* debugger, LFunctionObj* function) {
    UseHandlers(context, debugger);
    return Execute(context, function);
  }
  // The whole execution on the context's own loop.
  static Outcome Execute(LContext& context, LFunctionObj* function) {
    StartOutermost(context, function);
    for (int i = 0; i < 64 && context.GetState() == LContext::stateRunning; ++i) context.Run(-1);
    Outcome o;
    o.state = context.GetState();
    o.sp = context.m_stack->m_sp;
    o.value = context.rval.m_slot;
    o.raised = context.except != nullptr;
    context.ClearException();
    context.ReleaseStackTo(-1);
    LStackBuffer& stack = *context.m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    stack.m_chain = -1;
    context.rval = LValue();
    context.m_pCode = nullptr;
    context.m_ip = -1;
    context.m_state = LContext::stateFinished;
    return o;
  }
  Outcome Inline(LFunctionObj* function) { return RunOn(*m_context, nullptr, function); }
  Outcome Handlers(LFunctionObj* function) { return RunOn(*m_context, &m_quiet, function); }

  LDebugger m_quiet;
};

// Each change of a word inside a fused sequence, made after a run of the
// code: the next run computes what the changed code says.
TEST_F(VantorFusedStepsAfterChange, WordsChangedAfterARunRunAsChanged) {
  struct Change {
    const char* name;
    size_t at;
    std::function<void(LCodeBuffer::Word&)> change;
  };
  const Change changes[] = {
      {"the operator's routine", kAddOperator,
       [](LCodeBuffer::Word& w) { w.imop.pointer = reinterpret_cast<void*>(&OpIntSub); }},
      {"a routine that is not worked out inline", kAddOperator,
       [](LCodeBuffer::Word& w) { w.imop.pointer = reinterpret_cast<void*>(&OpIntXor); }},
      {"the loaded slot", kAddLoad, [](LCodeBuffer::Word& w) { w.imop.integer = 1; }},
      {"the stored slot", kAddStore, [](LCodeBuffer::Word& w) { w.imop.integer = 1; }},
      {"the load's type", kAddLoad, [](LCodeBuffer::Word& w) { w.op3 = typeInt8; }},
      // i = s + 1: the loop still ends, after fewer turns.
      {"the increment's operand", kIncrement - 1, [](LCodeBuffer::Word& w) { w.imop.integer = 0; }},
      {"the loop's bound", kBound, [](LCodeBuffer::Word& w) { w.imop.integer = 7; }},
      {"the comparison", kLess,
       [](LCodeBuffer::Word& w) { w.imop.pointer = reinterpret_cast<void*>(&OpIntLessEqual); }},
      {"the jump's sense", kJump, [](LCodeBuffer::Word& w) { w.code = 62; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(20)));
    const Outcome first = Inline(function);
    EXPECT_EQ(first.value, uint64_t(190 * 16 + 20));
    c.change(function->m_code->m_code[c.at]);
    const Outcome changed = Handlers(function);
    EXPECT_NE(changed, first);
    const Outcome again = Inline(function);
    EXPECT_EQ(again, changed) << "inline:   " << Describe(again) << "\nhandlers: " << Describe(changed);
  }
}

// Code grown in place (a word inserted before the loop or the bound),
// shortened, or replaced by a new buffer after a first run.
TEST_F(VantorFusedStepsAfterChange, CodeGrownShortenedOrReplacedAfterARunRunsAsItIsNow) {
  struct Case {
    const char* name;
    std::function<void(LFunctionObj&)> change;
    uint64_t value;  // what the changed code returns (0: it raises)
  };
  LCodeBuffer::Word nop{};
  nop.code = 0;
  const Case cases[] = {
      // Every position moves by one: the jumps now land one word early.
      {"a word inserted at the start", [nop](LFunctionObj& f) { f.m_code->InsertCode(0, nop); }, 0},
      {"a word inserted inside the add's sequence",
       [nop](LFunctionObj& f) {
         LCodeBuffer::Word push{};
         push.code = 27;  // push.imop
         push.imop.integer = 5;
         f.m_code->InsertCode(uint32_t(kAddOperator), push);
       },
       0},
      {"the code cut inside the loop", [](LFunctionObj& f) { f.m_code->m_code.resize(kLess + 1); }, 0},
      {"a new buffer with another bound", [](LFunctionObj& f) { f.SetCode(0, SumCode(9)); }, 36 * 16 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(20)));
    EXPECT_EQ(Inline(function).value, uint64_t(190 * 16 + 20));
    c.change(*function);
    const Outcome onHandlers = Handlers(function);
    const Outcome inlined = Inline(function);
    EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
    if (c.value)
      EXPECT_EQ(inlined.value, c.value);
    else
      EXPECT_NE(inlined.value, uint64_t(190 * 16 + 20));
  }
}

// Break points on each word of the fused sequences, set after an inline
// run of the code, each stop at their word once a turn.
class BreakCounter : public LDebugger {
 public:
  void OnBreak(LContext& context, int32_t reason) override {
    if (reason == 0) m_at.push_back(context.m_ip);
  }
  std::vector<int32_t> m_at;
};

TEST_F(VantorFusedStepsAfterChange, ABreakPointSetAfterAnInlineRunStopsInsideAFusedSequence) {
  constexpr int64_t kTurns = 12;
  LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(kTurns)));
  EXPECT_EQ(Inline(function).value, uint64_t(66 * 16 + kTurns));
  for (size_t at = kAddLoad; at <= kJump; ++at) {
    SCOPED_TRACE(at);
    BreakCounter client;
    client.AddBreakPoint(
        std::make_shared<LDebugger::BreakPoint>(function->m_code.get(), int32_t(at), int32_t(at)));
    const Outcome o = RunOn(*m_context, &client, function);
    EXPECT_EQ(o.value, uint64_t(66 * 16 + kTurns));
    // The loop's test runs once more than its body.
    const size_t turns = at >= size_t(kIncrementStore) + 1 ? kTurns + 1 : kTurns;
    EXPECT_EQ(client.m_at, std::vector<int32_t>(turns, int32_t(at)));
    m_vm->SetDebugger(nullptr);
  }
  EXPECT_EQ(Inline(function).value, uint64_t(66 * 16 + kTurns));
}

// Two threads, each with its own context, run one code at once from its
// first run, over many fresh codes.
TEST_F(VantorFusedStepsAfterChange, TwoThreadsRunOneCodeAtOnce) {
  constexpr int32_t kRounds = 40;
  constexpr int64_t kTurns = 5000;
  const uint64_t expected = uint64_t(kTurns * (kTurns - 1) / 2 * 16 + kTurns);
  m_vm->SetDebugger(nullptr);
  LContext* contexts[2] = {new LContext(m_vm), new LContext(m_vm)};
  for (LContext* context : contexts) context->m_pfnStep = &LContext::StepInstructions;
  std::atomic<int32_t> wrong{0};
  for (int32_t round = 0; round < kRounds; ++round) {
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(kTurns)));
    std::atomic<int32_t> ready{0};
    auto run = [&](LContext* context) {
      m_vm->SetCurrent();
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int32_t i = 0; i < 3; ++i)
        if (Execute(*context, function).value != expected) wrong.fetch_add(1);
    };
    std::thread first(run, contexts[0]);
    std::thread second(run, contexts[1]);
    first.join();
    second.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  delete contexts[0];
  delete contexts[1];
}

}  // namespace vantor_fused_steps_code_change_test
}  // namespace VantorTest
