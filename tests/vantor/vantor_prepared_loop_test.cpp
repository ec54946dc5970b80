// Loops made of fused steps, which the instruction run decodes once and
// runs by a loop of their own, against the one-handler loop: random loops
// compared after every instruction run (so the run's bound falls at every
// point of their turns), code changed between two runs of one execution,
// a debugger taking over a loop that ran prepared, and breaks and aborts
// posted from another thread into an endless one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"

namespace VantorTest {
namespace vantor_prepared_loop_test {

constexpr uint8_t kLong = typeInt64;

// The registers and the words in use, with the two above the top the
// fused steps write.
struct Outcome {
  int32_t state = 0;
  int32_t ip = 0;
  int32_t sp = 0, fp = 0, lp = 0;
  uint64_t rval = 0;
  uint64_t eximm = 0;
  bool raised = false;
  std::vector<uint64_t> words;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string text = "state " + std::to_string(o.state) + " ip " + std::to_string(o.ip) + " sp " +
                     std::to_string(o.sp) + " fp " + std::to_string(o.fp) + " lp " + std::to_string(o.lp) +
                     " rval " + std::to_string(o.rval) + " eximm " + std::to_string(o.eximm) +
                     (o.raised ? " raised" : "") + " words";
  for (uint64_t w : o.words) text += " " + std::to_string(w);
  return text;
}

class VantorPreparedLoop : public MachineFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    MachineFixture::TearDown();
  }
  void UseHandlers(LDebugger* debugger) {
    m_vm->SetDebugger(debugger);
    m_context->m_pfnStep = debugger ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  }
  Outcome Take() {
    Outcome o;
    LStackBuffer& stack = *m_context->m_stack;
    o.state = m_context->GetState();
    o.ip = m_context->m_ip;
    o.sp = stack.m_sp;
    o.fp = stack.m_fp;
    o.lp = stack.m_lp;
    o.rval = m_context->rval.m_slot;
    o.eximm = m_context->eximm;
    o.raised = m_context->except != nullptr;
    for (int32_t i = 0; i < stack.m_sp + 2 && i < int32_t(stack.m_capacity); ++i)
      o.words.push_back(stack.m_words[i].bits);
    return o;
  }
  void FreeAll() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    for (uint32_t i = 0; i < stack.m_capacity; ++i) stack.m_words[i].bits = 0;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = LValue();
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_state = LContext::stateFinished;
    m_context->eximm = 0;
  }
  // The state after each instruction run, up to runs of them; between
  // runs, change (when given) may alter the code.
  std::vector<Outcome> Runs(LDebugger* debugger, LFunctionObj* function, int32_t runs,
                            const std::function<void(int32_t)>& change = {}) {
    UseHandlers(debugger);
    // The extended immediate is set by no word of these programs; its
    // low half is cleared by each operator.
    m_context->eximm = 0xFFFFFFFF0000ABCDull;
    Start(function);
    std::vector<Outcome> outcomes;
    for (int32_t i = 0; i < runs && m_context->GetState() == LContext::stateRunning; ++i) {
      m_context->Step();
      outcomes.push_back(Take());
      if (change) change(i);
    }
    FreeAll();
    return outcomes;
  }
  // The first run where the two lists differ, described; empty when none.
  static std::string Differ(const std::vector<Outcome>& inlined, const std::vector<Outcome>& handlers) {
    for (size_t i = 0; i < inlined.size() || i < handlers.size(); ++i) {
      if (i >= inlined.size() || i >= handlers.size())
        return "run " + std::to_string(i) + ": one loop ended first";
      if (!(inlined[i] == handlers[i]))
        return "run " + std::to_string(i) + "\ninline:   " + Describe(inlined[i]) +
               "\nhandlers: " + Describe(handlers[i]);
    }
    return "";
  }

  LDebugger m_quiet;
};

const LBinaryOperatorRoutine kBinaries[] = {OpIntAdd,          OpIntSub,   OpIntMul,      OpIntLess, OpIntLessEqual,
                                            OpIntGreater,      OpIntGreaterEqual, OpIntEqual, OpIntNotEqual,
                                            // not worked out inline: the step goes to its handler
                                            OpIntXor};
const LUnaryOperatorRoutine kUnaries[] = {OpIntIncrement, OpIntDecrement, OpIntNegate, OpIntLogicalNot};
const int64_t kValues[] = {0, 1, -1, 2, 7, INT64_MIN, INT64_MAX, 0x7FFFFFFF, -0x80000000ll, 0x100000000ll};
// Mostly longs; every primitive, an object code and codes past the last
// one a slot takes now and then.
const uint8_t kTypes[] = {kLong, kLong, kLong, kLong, kLong, kLong, 0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 22, 23};

// A frame of seven locals: slot 0 counts the turns, 1-5 hold random
// values, 6 the bound.
// The loop is either closed by a conditional jump back (its test at the
// end) or tests at its start and jumps back at the end. Its steps: slot
// op slot or immediate stored into a slot, a unary operator stored, a
// conditional jump out; now and then a word off the shape (a nop inside,
// a slot out of the frame, a type a slot cannot have, a routine not worked
// out inline), so some loops are prepared only in part or not at all and
// some steps go to their handlers. Slot 0 is written only by the count.
void EmitRandomLoop(CodeBuilder& b, std::mt19937& random, int64_t turns) {
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  auto type = [&] { return pick(0, 5) ? kLong : kTypes[size_t(pick(0, int32_t(std::size(kTypes)) - 1))]; };
  auto slot = [&] { return pick(0, 15) ? pick(1, 5) : pick(-6, 9); };
  auto store = [&] { return pick(0, 15) ? pick(1, 5) : (pick(0, 1) ? 8 : -3); };
  auto value = [&] { return kValues[size_t(pick(0, int32_t(std::size(kValues)) - 1))]; };
  auto binary = [&] {
    return pick(0, 11) ? kBinaries[size_t(pick(0, 8))] : kBinaries[size_t(pick(0, int32_t(std::size(kBinaries)) - 1))];
  };
  auto body = b.NewLabel(), out = b.NewLabel();
  b.FncEnter(7);
  // Enough nops first that the run's bound falls anywhere in the turns.
  for (int32_t i = pick(0, 12); i > 0; --i) b.Nop();
  for (int32_t s = 1; s <= 5; ++s) b.StoreSlotImm(s, kLong, uint64_t(value()));
  b.StoreSlotImm(6, kLong, uint64_t(turns));
  const bool testFirst = pick(0, 2) == 0;
  // The bound as an immediate or in slot 6 (never stored by the steps).
  auto bound = [&] {
    if (pick(0, 1))
      b.PushInt(turns);
    else
      b.PushSlot(6, kLong);
  };
  b.Bind(body);
  if (testFirst) {
    b.PushSlot(0, kLong);
    bound();
    b.Op2(OpIntGreaterEqual, 1, 0, 2);
    b.JumpNz(0, out, 1);
  }
  for (int32_t steps = pick(1, 6); steps > 0; --steps) {
    const int32_t kind = pick(0, 9);
    if (pick(0, 30) == 0) b.Nop();
    b.PushSlot(slot(), type());
    if (kind <= 4) {
      if (pick(0, 1))
        b.PushInt(value());
      else
        b.PushSlot(slot(), type());
      b.Op2(binary(), 1, 0, 2);
      b.StoreSlot(store(), type(), 0, 1);
    } else if (kind <= 7) {
      b.Op1(kUnaries[size_t(pick(0, 3))], 0, 1);
      b.StoreSlot(store(), type(), 0, 1);
    } else {
      // A way out in the middle of the loop, taken now and then.
      b.PushInt(value());
      b.Op2(binary(), 1, 0, 2);
      if (pick(0, 1))
        b.JumpNz(0, out, 1);
      else
        b.JumpZ(0, out, 1);
    }
  }
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  if (testFirst) {
    b.Jump(body);
  } else {
    b.PushSlot(0, kLong);
    bound();
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
  }
  b.Bind(out);
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
}

// Random loops, compared after every instruction run: most run a few
// turns, one in six long enough to span several runs.
TEST_F(VantorPreparedLoop, RandomLoopsEndEveryRunAsOnTheHandlers) {
  std::mt19937 random(20261231);
  int32_t failures = 0;
  for (int32_t program = 0; program < 600 && failures < 3; ++program) {
    const int64_t turns = program % 6 == 0 ? 9000 + program : program % 40;
    CodeBuilder b;
    EmitRandomLoop(b, random, turns);
    LFunctionObj* function = Function(b);
    const std::vector<Outcome> onHandlers = Runs(&m_quiet, function, 64);
    const std::vector<Outcome> inlined = Runs(nullptr, function, 64);
    const std::string differ = Differ(inlined, onHandlers);
    if (!differ.empty()) {
      ++failures;
      ADD_FAILURE() << "program " << program << " (" << turns << " turns): " << differ;
    }
  }
}

// long i = 0; while (true) i++;  (test-less, closed by a plain jump)
// and a loop of one jump to itself: the jump bound ends their runs.
TEST_F(VantorPreparedLoop, EndlessLoopsEndTheirRunsAsOnTheHandlers) {
  struct Case {
    const char* name;
    std::function<void(CodeBuilder&)> emit;
  };
  const Case cases[] = {
      {"a count closed by a jump",
       [](CodeBuilder& b) {
         auto body = b.NewLabel();
         b.FncEnter(1);
         b.StoreSlotImm(0, kLong, 0);
         b.Bind(body);
         b.PushSlot(0, kLong);
         b.Op1(OpIntIncrement, 0, 1);
         b.StoreSlot(0, kLong, 0, 1);
         b.Jump(body);
       }},
      {"a jump to itself",
       [](CodeBuilder& b) {
         auto self = b.NewLabel();
         b.FncEnter(1);
         b.Bind(self);
         b.Jump(self);
       }},
      {"a frame of zeroed words charged before the loop",
       [](CodeBuilder& b) {
         auto body = b.NewLabel();
         b.FncEnter(200);
         b.Bind(body);
         b.PushSlot(3, kLong);
         b.PushInt(3);
         b.Op2(OpIntAdd, 1, 0, 2);
         b.StoreSlot(3, kLong, 0, 1);
         b.Jump(body);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    c.emit(b);
    LFunctionObj* function = Function(b);
    const std::vector<Outcome> onHandlers = Runs(&m_quiet, function, 4);
    const std::vector<Outcome> inlined = Runs(nullptr, function, 4);
    EXPECT_EQ(inlined.size(), 4u);
    EXPECT_EQ(Differ(inlined, onHandlers), "");
  }
}

// long s = 0; for (long i = 0; i < n; i++) s += i; return s * 16 + i;
// with n far past one instruction run.
constexpr int64_t kTurns = 30000;
constexpr size_t kAddLoad = 4, kAddOperator = 6, kAddStore = 7, kIncrement = 9, kBound = 12, kLess = 13, kJump = 14;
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
  b.Op2(OpIntAdd, 1, 0, 2);  // kAddOperator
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

// The code changed after the first instruction run of an execution, with
// its loop running prepared: each following run goes as the changed code
// says, on both loops.
TEST_F(VantorPreparedLoop, CodeChangedBetweenTwoRunsOfAPreparedLoopRunsAsChanged) {
  using Word = LCodeBuffer::Word;
  struct Change {
    const char* name;
    std::function<void(LFunctionObj&)> change;
  };
  auto word = [](LFunctionObj& f, size_t at) -> Word& { return f.m_code->m_code[at]; };
  Word nop{};
  const Change changes[] = {
      {"the operator's routine",
       [&](LFunctionObj& f) { word(f, kAddOperator).imop.pointer = reinterpret_cast<void*>(&OpIntSub); }},
      {"a routine not worked out inline",
       [&](LFunctionObj& f) { word(f, kAddOperator).imop.pointer = reinterpret_cast<void*>(&OpIntXor); }},
      {"the stored slot", [&](LFunctionObj& f) { word(f, kAddStore).imop.integer = 1; }},
      {"the stored type", [&](LFunctionObj& f) { word(f, kAddStore).op3 = typeInt8; }},
      {"the increment", [&](LFunctionObj& f) {
         word(f, kIncrement).imop.pointer = reinterpret_cast<void*>(&OpIntDecrement);
       }},
      {"the bound", [&](LFunctionObj& f) { word(f, kBound).imop.integer = kTurns / 2 + 7; }},
      {"the comparison",
       [&](LFunctionObj& f) { word(f, kLess).imop.pointer = reinterpret_cast<void*>(&OpIntLessEqual); }},
      {"the jump's sense", [&](LFunctionObj& f) { word(f, kJump).code = 62; }},
      {"a word inserted inside the loop", [&](LFunctionObj& f) { f.m_code->InsertCode(uint32_t(kIncrement), nop); }},
      {"a word appended", [&](LFunctionObj& f) { f.m_code->AddCode(nop); }},
      {"the code cut inside the loop", [](LFunctionObj& f) { f.m_code->m_code.resize(kLess + 1); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    std::vector<Outcome> results[2];
    for (int32_t handlers = 0; handlers < 2; ++handlers) {
      LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(kTurns)));
      results[handlers] = Runs(handlers ? &m_quiet : nullptr, function, 64, [&](int32_t run) {
        if (run == 0) c.change(*function);
      });
    }
    EXPECT_EQ(Differ(results[0], results[1]), "");
    ASSERT_FALSE(results[0].empty());
    EXPECT_GT(results[0].size(), 1u);
  }
  // Unchanged, the sum is whole.
  LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(kTurns)));
  const std::vector<Outcome> whole = Runs(nullptr, function, 64);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole.back().rval, uint64_t(kTurns * (kTurns - 1) / 2 * 16 + kTurns));
}

// One loop reading a slot below its frame (a word of its caller), run
// first over a stack where that word exists and then, already prepared,
// over one where it lies before the stack's first word: the second run
// raises at the read, on both loops.
TEST_F(VantorPreparedLoop, APreparedLoopIsCheckedAgainstTheFrameItRunsOver) {
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 0);
  b.Jump(test);
  b.Bind(body);
  b.PushSlot(-5, kLong);
  b.PushSlot(0, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(100);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  LFunctionObj* function = Function(b);
  std::vector<Outcome> results[2];
  for (int32_t handlers = 0; handlers < 2; ++handlers) {
    for (int32_t below : {1, 0}) {
      LStackWord word{};
      word.bits = 3;
      for (int32_t i = 0; i < below; ++i) m_context->m_stack->PushWord(word);
      const std::vector<Outcome> runs = Runs(handlers ? &m_quiet : nullptr, function, 4);
      ASSERT_FALSE(runs.empty());
      results[handlers].push_back(runs.back());
    }
  }
  EXPECT_EQ(Differ(results[0], results[1]), "");
  // The first run's loop ran whole (its return over the extra word is
  // the same on both loops); the second raised inside it.
  EXPECT_EQ(results[0][0].rval, 300u) << Describe(results[0][0]);
  EXPECT_TRUE(results[0][1].raised);
  EXPECT_EQ(results[0][1].rval, 0u) << Describe(results[0][1]);
}

// A debugger attached after the loop ran prepared for one instruction run
// stops at its break point once a turn for every turn left.
class BreakCounter : public LDebugger {
 public:
  void OnBreak(LContext& context, int32_t reason) override {
    if (reason == 0) m_at.push_back(context.m_ip);
  }
  std::vector<int32_t> m_at;
};

TEST_F(VantorPreparedLoop, ABreakPointSetDuringAPreparedLoopStopsEveryTurnLeft) {
  for (size_t at : {kAddLoad, kIncrement, kJump}) {
    SCOPED_TRACE(at);
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumCode(kTurns)));
    UseHandlers(nullptr);
    Start(function);
    m_context->Step();
    ASSERT_EQ(m_context->GetState(), LContext::stateRunning);
    const int64_t done = int64_t(m_context->m_stack->m_words[m_context->m_stack->m_fp + 1].bits);
    EXPECT_GT(done, 1000);
    BreakCounter client;
    client.AddBreakPoint(std::make_shared<LDebugger::BreakPoint>(function->m_code.get(), int32_t(at), int32_t(at)));
    UseHandlers(&client);
    const int32_t ip = m_context->m_ip;
    for (int i = 0; i < 200 && m_context->GetState() == LContext::stateRunning; ++i) m_context->Run(-1);
    EXPECT_EQ(m_context->rval.m_slot, uint64_t(kTurns * (kTurns - 1) / 2 * 16 + kTurns));
    // The run stopped at a turn's start or inside one: the first turn
    // left may already be past the break point.
    const int64_t left = kTurns - done;
    const int64_t stops = int64_t(client.m_at.size());
    const int64_t extra = at == kJump ? 1 : 0;
    EXPECT_GE(stops, left - 1 + extra) << "stopped at " << ip;
    EXPECT_LE(stops, left + extra) << "stopped at " << ip;
    for (int32_t stop : client.m_at) EXPECT_EQ(stop, int32_t(at));
    FreeAll();
    m_vm->SetDebugger(nullptr);
  }
}

// An endless prepared loop counting in slot 0: a break posted from
// another thread ends a run and the loop goes on when run again; an abort
// ends the execution; a throw ends it with the exception.
TEST_F(VantorPreparedLoop, BreaksThrowsAndAbortsPostedFromAnotherThreadEndAPreparedLoop) {
  for (int32_t last : {int32_t(LContext::interruptAbort), int32_t(LContext::interruptThrow)}) {
    SCOPED_TRACE(last);
    UseHandlers(nullptr);
    CodeBuilder b;
    auto body = b.NewLabel();
    b.FncEnter(1);
    b.StoreSlotImm(0, kLong, 0);
    b.Bind(body);
    b.PushSlot(0, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(0, kLong, 0, 1);
    b.PushSlot(0, kLong);
    b.PushInt(0);
    b.Op2(OpIntNotEqual, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.FncLeave();
    b.Return();
    LFunctionObj* loop = Function(b);
    Start(loop);
    const int32_t fp = 4;  // above the two return words and the saved lp and fp
    uint64_t* count = &m_context->m_stack->m_words[fp].bits;
    auto turns = [&] { return __atomic_load_n(count, __ATOMIC_RELAXED); };
    std::atomic<int32_t> runs{0};
    std::atomic<int32_t> state{LContext::stateRunning};
    std::thread runner([&] {
      m_vm->SetCurrent();
      for (;;) {
        const int32_t now = m_context->Run(-1);
        runs.fetch_add(1);
        if (now != LContext::stateRunning) {
          state = now;
          return;
        }
      }
    });
    EXPECT_TRUE(test_support::Eventually("the loop to count", [&] { return turns() >= 100000; }));
    m_context->PostInterrupt(LContext::interruptBreak, nullptr);
    EXPECT_TRUE(test_support::Eventually("the break to end a run", [&] { return runs.load() >= 1; }));
    const uint64_t atBreak = turns();
    EXPECT_TRUE(test_support::Eventually("the loop to go on", [&] { return turns() >= atBreak + 100000; }));
    LObject* exception = last == LContext::interruptThrow ? m_context->NewRuntimeException(3) : nullptr;
    m_context->PostInterrupt(last, exception);
    if (exception) LPtr<LObject>::Release(exception);
    runner.join();
    EXPECT_NE(state.load(), int32_t(LContext::stateRunning));
    if (last == LContext::interruptThrow) {
      EXPECT_NE(m_context->except, nullptr);
    }
    FreeAll();
  }
}

}  // namespace vantor_prepared_loop_test
}  // namespace VantorTest
